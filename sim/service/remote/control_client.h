// The client side of the simulated service's control interface
// (control_service.h): one call per HTTP GET through the platform's HTTP
// seam.  The interface's address comes from the environment variable
// ZEF_SVCSIM_CONTROL ("127.0.0.1:PORT").
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace svcsim::remote {

inline constexpr const char* kControlVariable = "ZEF_SVCSIM_CONTROL";

// Calls method on object ("" for the interface itself) with args.  The
// answer's lines split into fields, or nullopt (with the reason on standard
// error) when the call could not be made or was refused.
std::optional<std::vector<std::vector<std::string>>> call(const std::string& method, const std::string& object,
                                                          const std::vector<std::string>& args = {});

// The first field of the first line of a call's answer; "" when it failed.
std::string call_value(const std::string& method, const std::string& object, const std::vector<std::string>& args = {});

// Why the interface cannot be reached ("" when its address is set).
std::string address_problem();

}  // namespace svcsim::remote
