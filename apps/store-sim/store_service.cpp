// store-service: the operator's service for a simulated store, one process
// on the store's network.  The simulated operator service (certify page,
// news images, configuration files, the rotating news pictures, the lobby
// programs answered from a SQLite lobby, the income server) on port 80 of
// the address the cabinets are configured with, seeded with the day's cards
// (day_plan.h), and a log of every lobby and income request with what the
// lobby answered, for the day's ledger.
//
//   store-service --ip A --lobby-db PATH --log FILE --seed S --cabinets N
//                 --visits V --minutes M [--again] [--inject free-play]
//
// --again starts the service on the lobby database of its earlier run (the
// operator's service restarted during the day): the day's players and cards
// are there already.
//
// --inject free-play (test only) gives the day's first stored play back
// its card's use, a lobby that stores a play without consuming it: the
// ledger's card-use line must then fail.
//
// Prints "ready" once it serves.  Then takes one command a line on standard
// input (the conductor's fault schedule), answering each with "ok" or
// "error ...":
//
//   slow MS N      the next N lobby requests answered after MS ms
//   status CODE N  the next N lobby requests answered with HTTP CODE
//   short N        the next N lobby answers cut short (half the body sent)
//   reset MS       the service stops (connections refused) for MS ms
//   quit
//
// Faults apply to the lobby programs only (/zeflobby/): an income report
// that failed keeps its coins for the next one, so a cut income answer
// would count its coins twice and the coin ledger would not close.
//
// Log lines (one write each, so a line is whole even when the process dies):
//   req <ms> <ip> <program> <cmd> <status> card=<id> player=<id> coins=<n>
//   fault <ms> <command>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "day_plan.h"
#include "sim/service/lobby_store.h"
#include "sim/service/operator_service.h"

namespace {

constexpr const char* kLobbyPrefix = "/zeflobby/";

class RequestLog {
 public:
  explicit RequestLog(const std::string& path) : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644)) {}
  ~RequestLog() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void line(const std::string& text) {
    const std::string l = text + "\n";
    const ssize_t n = write(fd_, l.data(), l.size());
    (void)n;
  }

 private:
  int fd_;
};

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The program's name from a request path: "/zeflobby/LobbyCard.cgi" ->
// "LobbyCard", "/zefincome/recorder.php" -> "recorder".
std::string program_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// The status an XML answer carries, -1 when it has none.
int status_of(const std::string& xml) {
  const size_t at = xml.find("<status>");
  if (at == std::string::npos) return -1;
  return std::atoi(xml.c_str() + at + 8);
}

// A field of the log: the value as sent, '-' when absent, never a space.
std::string field(const svcsim::RecordedRequest& r, const char* key) {
  const auto v = r.param(key);
  if (!v || v->empty()) return "-";
  std::string out;
  for (char c : *v) out += (c > 0x20 && c < 0x7F) ? c : '_';
  return out;
}

constexpr const char kRecorderOk[] = "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><lobby><status>1</status></lobby>";

void seed_day(svcsim::LobbyStore& store, const storesim::DaySize& size, const std::string& base_url, bool again) {
  for (int c = 1; !again && c <= size.cabinets; ++c) {
    for (int j = 0; j < storesim::kKnownCardsPerCabinet; ++j) {
      svcsim::PlayerSeed seed;
      char name[16];
      std::snprintf(name, sizeof name, "P%02d-%d", c, j + 1);
      seed.name = name;
      seed.character_id = 1 + (c + j) % 2;
      seed.job_id = 1 + j;
      seed.level_id = 5 + c;
      seed.card_id = storesim::known_card(c, j);
      store.add_player(seed);
    }
  }
  for (const storesim::Visit& v : storesim::plan_day(size)) {
    if (!again && v.kind == storesim::VisitKind::NewCard) store.add_card(v.card_id);
  }
  svcsim::EventSeed event;
  event.event_id = 1;
  event.name = svcsim::utf8_to_eucjp("店舗の一日").value_or("EVENT");
  event.image_url = base_url + "/news/event.jpeg";
  event.register_unixtime = 1765584000;
  store.set_event(event);
}

bool number(std::istringstream& in, int* out) { return static_cast<bool>(in >> *out); }

}  // namespace

int main(int argc, char** argv) {
  std::string ip, db, log_path;
  storesim::DaySize size;
  bool free_play = false;
  bool again = false;
  for (int i = 1; i < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--again") {
      again = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "store-service: %s needs a value\n", a.c_str());
      return 2;
    }
    const std::string v = argv[i + 1];
    if (a == "--ip")
      ip = v;
    else if (a == "--lobby-db")
      db = v;
    else if (a == "--log")
      log_path = v;
    else if (a == "--seed")
      size.seed = std::strtoull(v.c_str(), nullptr, 10);
    else if (a == "--cabinets")
      size.cabinets = std::atoi(v.c_str());
    else if (a == "--visits")
      size.visits = std::atoi(v.c_str());
    else if (a == "--minutes")
      size.minutes = std::atoi(v.c_str());
    else if (a == "--inject" && v == "free-play")
      free_play = true;
    else {
      std::fprintf(stderr, "store-service: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (ip.empty() || db.empty() || log_path.empty()) {
    std::fprintf(stderr, "usage: store-service --ip A --lobby-db PATH --log FILE [--seed S ...]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  RequestLog log(log_path);
  if (!log.ok()) {
    std::fprintf(stderr, "store-service: cannot write %s\n", log_path.c_str());
    return 1;
  }
  svcsim::OperatorService service;
  svcsim::LobbyStore store(db);
  if (!store.ok()) {
    std::fprintf(stderr, "store-service: lobby database %s: %s\n", db.c_str(), store.error().c_str());
    return 1;
  }
  if (!service.start(ip, 80)) {
    std::fprintf(stderr, "store-service: cannot listen on %s:80\n", ip.c_str());
    return 1;
  }
  service.set_store("ZEF STORE", "1-1 SIMULATED STREET");
  seed_day(store, size, service.base_url(), again);
  for (const char* file : {"/zef/cfg/config.cfg", "/zef/cfg/skill.cfg", "/zefmp/cfg/config.cfg",
                           "/zefmp/cfg/battle.cfg", "/zefmp/cfg/mission.cfg"}) {
    service.set_file(std::string("/zefconfig") + file, std::string("// the store's ") + file + "\n");
  }
  service.set_news_rotation({service.base_url() + "/news/news1.jpeg", service.base_url() + "/news/news2.jpeg",
                             service.base_url() + "/news/news3.jpeg"});
  // Every lobby and income request passes here: answered by the lobby (the
  // income server answers status 1) and logged with the answer's status.
  // The handler runs on the service's connection threads.
  std::atomic<bool> free_play_left{free_play};
  service.set_lobby_handler(
      [&store, &log, &free_play_left](const svcsim::RecordedRequest& r) -> std::optional<std::string> {
        const std::string program = program_of(r.path);
        const bool play_put = program == "LobbyCard" && field(r, "cmd") == "put";
        const auto before = play_put && free_play_left.load() ? store.card(field(r, "card_id")) : std::nullopt;
        std::optional<std::string> answer =
            program == "recorder" ? std::optional<std::string>(kRecorderOk) : store.answer(r);
        const int status = answer ? status_of(*answer) : -1;
        if (before && status == 1 && free_play_left.exchange(false))
          store.set_card_uses(before->card_id, before->limit_count);
        log.line("req " + std::to_string(now_ms()) + " " + field(r, "ip") + " " + program + " " + field(r, "cmd") +
                 " " + std::to_string(status) + " card=" + field(r, "card_id") + " player=" + field(r, "player_id") +
                 " coins=" + field(r, "coin_num"));
        return answer;
      });
  std::printf("ready\n");
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    int a = 0, b = 0;
    bool ok = true;
    if (verb == "slow" && number(in, &a) && number(in, &b)) {
      service.inject(svcsim::Fault::delay(a).for_path(kLobbyPrefix), b);
    } else if (verb == "status" && number(in, &a) && number(in, &b)) {
      service.inject(svcsim::Fault::status(a).for_path(kLobbyPrefix), b);
    } else if (verb == "short" && number(in, &a)) {
      service.inject(svcsim::Fault::short_body().for_path(kLobbyPrefix), a);
    } else if (verb == "reset" && number(in, &a)) {
      service.inject(svcsim::Fault::refuse());
      std::this_thread::sleep_for(std::chrono::milliseconds(a));
      ok = service.restart();
    } else if (verb == "quit") {
      break;
    } else {
      ok = false;
    }
    if (ok && !verb.empty()) log.line("fault " + std::to_string(now_ms()) + " " + line);
    std::printf(ok ? "ok\n" : "error %s\n", line.c_str());
    std::fflush(stdout);
  }
  service.set_lobby_handler(nullptr);
  service.stop();
  return 0;
}
