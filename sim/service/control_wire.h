// The wire format of the simulated service's control interface, shared by
// the control mode of operator-service and the remote client the Windows
// test programs use (standard C++ only).
//
// A call is one GET:
//     /call?m=<method>&o=<object>&a=<arg>&a=<arg>...
// Values are percent-encoded bytes.  Each argument starts with a kind byte:
// 'v' and the value itself, or 'b' and the number of a blob, a value too
// long for one request line that was sent before in pieces (blob.new,
// blob.append) and is used up by the call.
//
// The answer is 200 with text/plain lines, each line fields separated by one
// space, each field percent-encoded (so no field holds a space or a line
// end); anything else is a failed call whose body says why.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/service/operator_service.h"

namespace svcsim::wire {

// Longest encoded value sent in one request; longer ones go as a blob.
inline constexpr std::size_t kMaxInlineValue = 2048;
// Longest request target the control interface reads.
inline constexpr std::size_t kMaxTarget = 7000;
// Most arguments one call takes (a character's loadout: player, flag slot,
// eight weapons, eight colours, a count and 24 messages).
inline constexpr std::size_t kMaxArgs = 64;
// Largest value a blob may grow to, and how many may wait at once.
inline constexpr std::size_t kMaxBlob = 8u << 20;
inline constexpr std::size_t kMaxBlobs = 16;
// Largest answer a client accepts (4096 recorded requests with long
// queries fit).
inline constexpr std::size_t kMaxAnswer = 64u << 20;

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string encode(std::string_view bytes);
// The reverse, strictly: nullopt for any byte outside that set or a '%'
// without two hex digits.
std::optional<std::string> decode(std::string_view text);

// One answer line from fields, and back (nullopt when a field is malformed).
std::string join(const std::vector<std::string>& fields);
std::optional<std::vector<std::string>> split(std::string_view line);

// Lines of an answer body (each ended by LF; the last LF may be missing).
std::vector<std::string_view> lines(std::string_view body);

// Whole decimal numbers within [lo, hi]; nullopt otherwise.
std::optional<long long> to_number(std::string_view text, long long lo, long long hi);

// A recorded request as five fields: method, path, query, host, user agent.
std::vector<std::string> request_fields(const RecordedRequest& r);
std::optional<RecordedRequest> request_from(const std::vector<std::string>& fields);

// A fault as six fields: kind, delay_ms, location, code, size, path_prefix.
std::vector<std::string> fault_fields(const Fault& f);
std::optional<Fault> fault_from(const std::vector<std::string>& fields);

}  // namespace svcsim::wire
