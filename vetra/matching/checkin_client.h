// CLobbyClient: check-in of the cabinet with the lobby server's check-in
// program (by default "ZEF/lobby.php"), which names a game (battle) server
// and a team for the cabinet; check-out and lock name that game server back
// to the lobby.
//
// Each request is one line over a TCP connection of its own, on a thread of
// its own so that the game's call returns at once:
//     GET http://<lobby address>/<cgi path>?cmd=in&country=JP&ver=0&num=2&rank=5\n
// with no protocol version and no header lines.  The answer to a check-in
// is "address:port,team" (for example "192.168.0.5:27015,1"), read until
// the server closes the connection.  An exchange in which no byte of answer
// came (a silent server, a failed receive, a close at once) failed, as one
// that could not connect or send does.  The game polls IsComplete().
//
// States: 0 before the first request, 1 check-in, 2 check-out, 3 lock
// under way (or failed: error -1), 4 complete.  A start while an exchange
// runs does not start another: it sets 4 and returns false, and the running
// exchange goes on.
//
// Threads: the game's thread starts requests and polls; the request thread
// writes the state, the error and the game server fields, the fields before
// the state becomes 4.  State and error are read and written under the
// client's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "vetra/core/worker_thread.h"

// The lobby server on the store network, unless the console variable (or
// the operator's setting for it) says otherwise.
inline constexpr const char* kLobbyServerDefaultAddress = "192.168.0.100";

class CLobbyClient {
 public:
  static constexpr int32_t kStateNone = 0;
  static constexpr int32_t kStateCheckin = 1;
  static constexpr int32_t kStateCheckout = 2;
  static constexpr int32_t kStateLock = 3;
  static constexpr int32_t kStateComplete = 4;
  static constexpr int32_t kErrorNone = 0;
  static constexpr int32_t kErrorFailed = -1;

  // The request line and the answer share one buffer of this size.
  static constexpr size_t kBufferBytes = 256;
  // How long the exchange waits for the server's next bytes before the
  // answer ends (failed when none came): a server that accepts and never
  // answers or closes must not hold the request (and the game polling it)
  // for ever.
  static constexpr int kDefaultReceiveTimeoutMs = 30000;

  CLobbyClient();
  virtual ~CLobbyClient();
  CLobbyClient(const CLobbyClient&) = delete;
  CLobbyClient& operator=(const CLobbyClient&) = delete;

  // Takes the lobby server, country and version from the console variables,
  // then starts a check-in for player_count players of the given rank.
  bool Checkin(int32_t player_count, int32_t rank);
  // Starts a request in state (check-out and lock name the game server of
  // the last check-in answer); true when it is under way.
  bool Start(int32_t state);
  bool IsComplete() const;
  int32_t GetError() const;
  int32_t GetState() const;

  // Game server of the last check-in answer.  The address stays valid for
  // the object's life; read it after IsComplete() has returned true.
  char* GameServerAddress() { return game_server_address_; }
  int32_t GameServerPort() const { return game_server_port_.load(); }
  int32_t GameServerTeam() const { return game_server_team_.load(); }

  // Where the requests go; Checkin sets these from the console variables.
  void SetServer(const char* address, int32_t port, const char* cgi_path);
  // The country code sent with a check-in for the console variable's
  // number: 2 "HK", 3 "US", anything else "JP".
  static const char* CountryCode(int32_t number);

  // Waits for a running exchange to end (tests, and the destructor).
  void WaitUntilIdle();
  // Test seam: how long a receive waits (milliseconds).
  void SetReceiveTimeoutMs(int ms) { receive_timeout_ms_.store(ms); }

  // Reads a check-in answer "address:port,team" into the three fields:
  // nothing without a colon, only the address without a comma after it.
  // The address keeps at most 31 characters.  Returns false when nothing
  // was stored.
  static bool ParseCheckinAnswer(const char* answer, char (&address)[32], int32_t& port, int32_t& team);

 private:
  // One request's texts and numbers, copied when it starts.
  struct Request {
    int32_t state = kStateNone;
    char address[32] = {};
    int32_t port = 0;
    char cgi[32] = {};
    char country[4] = {};
    int32_t version = 0;
    int32_t players = 0;
    int32_t rank = 0;
    char server[32] = {};
    int32_t server_port = 0;
  };

  void Exchange(Request r);
  bool ExchangeLine(const char* address, int32_t port, const char* request, char* answer, size_t answer_cap);

  mutable std::mutex mutex_;  // guards state_, error_, running_, thread_ and the request fields
  int32_t state_ = kStateNone;
  int32_t error_ = kErrorNone;
  bool running_ = false;
  bool stopping_ = false;
  CWorkerThread thread_;

  char lobby_address_[32] = {};
  int32_t lobby_port_ = 80;
  char cgi_path_[32] = {};
  char country_[4] = {};
  int32_t version_ = 0;
  int32_t player_count_ = 0;
  int32_t rank_ = 0;

  char game_server_address_[32] = {};
  std::atomic<int32_t> game_server_port_{0};
  std::atomic<int32_t> game_server_team_{0};
  std::atomic<int> receive_timeout_ms_{kDefaultReceiveTimeoutMs};
};

extern CLobbyClient g_LobbyClient;
