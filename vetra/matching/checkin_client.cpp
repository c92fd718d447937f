#include "vetra/matching/checkin_client.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "game/platstr.h"
#include "platform/debug.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "vetra/matching/convar.h"

namespace {

// The receive waits in slices this long, so that the library's unload
// does not wait for a silent server.
constexpr int kWaitSliceMs = 100;

// A decimal number as the C library reads one (leading white space, an
// optional sign, digits up to the first other character; 0 when there are
// none), held at the ends of int32's range rather than overflowing.
int32_t read_decimal(const char* text) {
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

CLobbyClient::CLobbyClient() {
  Q_strncpy(lobby_address_, kLobbyServerDefaultAddress, sizeof lobby_address_);
  Q_strncpy(cgi_path_, "ZEF/lobby.php", sizeof cgi_path_);
}

CLobbyClient::~CLobbyClient() {
  if (thread_.ReleaseAtExit()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  thread_.Join(mutex_);
}

const char* CLobbyClient::CountryCode(int32_t number) {
  switch (number) {
    case 2: return "HK";
    case 3: return "US";
    default: return "JP";
  }
}

void CLobbyClient::SetServer(const char* address, int32_t port, const char* cgi_path) {
  std::lock_guard<std::mutex> lock(mutex_);
  Q_strncpy(lobby_address_, address != nullptr ? address : "", sizeof lobby_address_);
  lobby_port_ = port;
  Q_strncpy(cgi_path_, cgi_path != nullptr ? cgi_path : "", sizeof cgi_path_);
}

bool CLobbyClient::Checkin(int32_t player_count, int32_t rank) {
  ApplyConVarSettings();
  SetServer(vetra_lobby_address.GetString(), vetra_lobby_port.GetInt(), vetra_lobby_cgi.GetString());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Q_strncpy(country_, CountryCode(vetra_country.GetInt()), sizeof country_);
    version_ = vetra_version.GetInt();
    player_count_ = player_count;
    rank_ = rank;
  }
  return Start(kStateCheckin);
}

bool CLobbyClient::Start(int32_t state) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = state;
  if (running_ || stopping_) {
    // One exchange at a time: the running one goes on, and the game sees
    // this start as complete.
    state_ = kStateComplete;
    return false;
  }
  // What the request sends, as it stands now.
  Request r;
  r.state = state;
  std::memcpy(r.address, lobby_address_, sizeof r.address);
  std::memcpy(r.cgi, cgi_path_, sizeof r.cgi);
  std::memcpy(r.country, country_, sizeof r.country);
  std::memcpy(r.server, game_server_address_, sizeof r.server);
  r.port = lobby_port_;
  r.version = version_;
  r.players = player_count_;
  r.rank = rank_;
  r.server_port = game_server_port_.load();
  running_ = true;
  if (!thread_.Start([this, r] { Exchange(r); })) {
    running_ = false;
    state_ = kStateComplete;
    return false;
  }
  return true;
}

bool CLobbyClient::IsComplete() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == kStateComplete;
}

int32_t CLobbyClient::GetError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

int32_t CLobbyClient::GetState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void CLobbyClient::WaitUntilIdle() { thread_.Join(mutex_); }

bool CLobbyClient::ParseCheckinAnswer(const char* answer, char (&address)[32], int32_t& port, int32_t& team) {
  if (answer == nullptr) return false;
  const char* colon = std::strchr(answer, ':');
  if (colon == nullptr) return false;
  const size_t length = std::min(static_cast<size_t>(colon - answer), sizeof address - 1);
  std::memcpy(address, answer, length);
  address[length] = '\0';
  const char* comma = std::strchr(colon + 1, ',');
  if (comma != nullptr) {
    port = read_decimal(colon + 1);
    team = read_decimal(comma + 1);
  }
  return true;
}

void CLobbyClient::Exchange(Request r) {
  plat::set_this_thread_name("vetra-lobby");
  const int32_t state = r.state;
  // A request started as complete does nothing.  A refused start that
  // showed the state complete while this thread was on its way does not
  // cancel it: the request was accepted, and it is carried out.
  const bool started = state != kStateComplete;
  char request[kBufferBytes] = {};
  char answer[kBufferBytes] = {};
  bool ok = false;
  if (started) {
    Q_snprintf(request, sizeof request, "GET http://%s/%s", r.address, r.cgi);
    const int length = static_cast<int>(std::strlen(request));
    char* query = request + length;
    const int room = static_cast<int>(sizeof request) - length;
    switch (state) {
      case kStateCheckin:
        Q_snprintf(query, room, "?cmd=in&country=%s&ver=%d&num=%d&rank=%d\n", r.country, r.version, r.players, r.rank);
        break;
      case kStateCheckout: Q_snprintf(query, room, "?cmd=out&addr=%s&port=%d\n", r.server, r.server_port); break;
      case kStateLock: Q_snprintf(query, room, "?cmd=lock&addr=%s&port=%d\n", r.server, r.server_port); break;
      default: break;
    }
    ok = ExchangeLine(r.address, r.port, request, answer, sizeof answer);
  }

  std::lock_guard<std::mutex> lock(mutex_);
  if (started) {
    if (ok) {
      // The fields first: the game reads them once it sees state 4.
      if (state == kStateCheckin) {
        int32_t new_port = game_server_port_.load();
        int32_t new_team = game_server_team_.load();
        ParseCheckinAnswer(answer, game_server_address_, new_port, new_team);
        game_server_port_.store(new_port);
        game_server_team_.store(new_team);
      }
      error_ = kErrorNone;
      state_ = kStateComplete;
    } else {
      error_ = kErrorFailed;
    }
  }
  running_ = false;
}

bool CLobbyClient::ExchangeLine(const char* address, int32_t port, const char* request, char* answer,
                                size_t answer_cap) {
  plat::Socket socket = plat::Socket::tcp();
  if (!socket.valid()) return false;
  const auto resolved = plat::resolve_ipv4(address);
  if (!resolved) {
    plat::debug_output(address);
    plat::debug_output("が見つかりません\n");
    return false;
  }
  if (port < 0 || port > 65535 || !socket.connect({*resolved, static_cast<uint16_t>(port)})) {
    plat::debug_output("ロビーサーバーに接続できません\n");
    return false;
  }
  plat::debug_output("ロビーへのリクエスト\n");
  plat::debug_output(request);
  plat::debug_output("\n");
  const size_t request_length = std::strlen(request);
  if (!socket.send_all(request, request_length)) {
    plat::debug_output("Sendエラー\n");
    return false;
  }

  // The answer: until the server closes, a receive fails or waits in vain,
  // or as many bytes as the request had have come (the line the server
  // sends is short); it always keeps its terminator.  An exchange that got
  // no byte of answer (silence until the time-out, a failed receive, a
  // close at once, the unload) failed: the server may never have seen the
  // request.  A partial answer is read as it came.
  std::memset(answer, 0, answer_cap);
  const size_t limit = std::min(request_length, answer_cap - 1);
  size_t have = 0;
  int waited_ms = 0;
  while (have < limit) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
    const plat::WaitResult wait = socket.wait_readable(kWaitSliceMs);
    if (wait == plat::WaitResult::timed_out) {
      waited_ms += kWaitSliceMs;
      if (waited_ms >= receive_timeout_ms_.load()) break;
      continue;
    }
    if (wait == plat::WaitResult::error) break;
    const int n = socket.recv(answer + have, limit - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    waited_ms = 0;
  }
  socket.shutdown_both();
  socket.close();
  if (have == 0) return false;
  plat::debug_output("ロビーからのレスポンス\n");
  plat::debug_output(answer);
  plat::debug_output("\n");
  return true;
}
