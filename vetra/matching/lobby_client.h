// CLobbyClient: check-in of the cabinet with the lobby server's
// "ZEF/lobby.php", which names a game (battle) server and a team.
//
// One global object, constructed at load.  Requests are check-in (1),
// check-out (2) and lock (3); state 4 means the last request completed.
//
// Not yet in the library: the TCP exchange.  Until it is, a request fails
// as one whose lobby server cannot be reached, and its start reports that
// no request is under way: state stays at the request, error -1, false.
#pragma once

#include <cstdint>
#include <mutex>

class CLobbyClient {
 public:
  static constexpr int32_t kStateCheckin = 1;
  static constexpr int32_t kStateCheckout = 2;
  static constexpr int32_t kStateLock = 3;
  static constexpr int32_t kStateComplete = 4;

  CLobbyClient() = default;
  virtual ~CLobbyClient() = default;
  CLobbyClient(const CLobbyClient&) = delete;
  CLobbyClient& operator=(const CLobbyClient&) = delete;

  // Starts a request in state; true when it is under way.
  bool Start(int32_t state);
  bool IsComplete() const;
  int32_t GetError() const;

  // Game server of the last check-in answer.  The address stays valid for
  // the object's life.
  char* GameServerAddress() { return game_server_address_; }
  int32_t GameServerPort() const { return game_server_port_; }
  int32_t GameServerTeam() const { return game_server_team_; }

 private:
  mutable std::mutex mutex_;  // guards state and error
  int32_t state_ = 0;
  int32_t error_ = 0;
  char game_server_address_[32] = {};
  int32_t game_server_port_ = 0;
  int32_t game_server_team_ = 0;
};

extern CLobbyClient g_LobbyClient;
