// The simulated operator service with a stored lobby behind it, pointed to
// by the game state: for tests of the command flows end to end.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/gamecab.h"
#include "service_fixture.h"
#include "sim/service/lobby_store.h"
#include "vetra/core/vetra.h"

namespace vetratest {

// "LobbyCard check" for a request to .../LobbyCard.cgi?...cmd=check...
inline std::string call_name(const svcsim::RecordedRequest& r) {
  std::string program = r.path.substr(r.path.find_last_of('/') + 1);
  const size_t dot = program.find(".cgi");
  if (dot != std::string::npos) program.resize(dot);
  return program + " " + r.param("cmd").value_or("");
}

class LobbyTest : public ServiceTest {
 protected:
  // port 0: an ephemeral port (the lobby requests use the game's port).
  void StartLobby(const std::string& ip, int port = 0) {
    StartService(ip, port);
    ASSERT_TRUE(store_.ok()) << store_.error();
    store_.attach(service());
    std::snprintf(g_Global.lobby_host, sizeof g_Global.lobby_host, "%s", ip.c_str());
    g_Global.lobby_port = service().port();
  }

  // The lobby calls made since the last take, in order.
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> calls;
    for (const auto& r : service().take_requests()) calls.push_back(call_name(r));
    return calls;
  }

  // The last recorded request of a call, or nullptr.
  static const svcsim::RecordedRequest* Find(const std::vector<svcsim::RecordedRequest>& reqs,
                                             const std::string& call) {
    for (auto it = reqs.rbegin(); it != reqs.rend(); ++it) {
      if (call_name(*it) == call) return &*it;
    }
    return nullptr;
  }

  // Waits for the running command and gives its end: state, or 7 with its
  // error.
  static void WaitIdle() { g_Vetra.WaitUntilIdle(); }

  svcsim::LobbyStore store_;
};

}  // namespace vetratest
