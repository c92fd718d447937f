// The lobby request path on loopback against the strongest plain client:
// one libcurl easy handle kept for every GET, so its connection stays open
// (HTTP/1.1 keep-alive), as a client written for speed would do it.  The
// rows: one lobby request (build, send, parse a small answer) against a GET
// of the same URL; the answer reader's cost per value lookup in a 30-row
// ranking against one parse; and two whole flows on the stored simulated
// lobby against plain GETs of exactly the requests they made: the read of a
// player's data (card, character and the profile load, ten requests) and
// one battle ranking fill (one request, its 30 rows read).  Each runs in
// turns with its plain GETs and the medians are compared (the machine's
// load moves); the simulated lobby's own work is part of both sides.
//
// Beside the wall times the table gives the instructions each side runs on
// its own thread (the lobby's, the server's threads not counted): the
// program runs itself once more under callgrind, counting inside the
// functions named below only (kCounted), and reads their inclusive costs.
// Wall time on a shared machine holds what the threads wait for a
// processor; the instruction counts do not.  "vetra_bench --no-callgrind"
// leaves them out; without valgrind on the PATH they are left out too.
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "game/gamecab.h"
#include "platform/adapters.h"
#include "sim/service/lobby_store.h"
#include "sim/service/operator_service.h"
#include "vetra.h"
#include "vetra/core/vetra.h"
#include "vetra/lobby/lobby_request.h"
#include "vetra/lobby/lobby_xml_reader.h"

extern char** environ;

#define BENCH_COUNTED extern "C" __attribute__((noinline))

namespace {

using Clock = std::chrono::steady_clock;

double us_since(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// The baseline client: one easy handle for every GET of the run, so curl
// keeps the connection and its own state between them.
CURL* plain_handle() {
  static CURL* h = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    return e;
  }();
  return h;
}

void plain_get(const char* url) {
  CURL* h = plain_handle();
  curl_easy_setopt(h, CURLOPT_URL, url);
  curl_easy_perform(h);
}

}  // namespace

// The functions whose instructions the callgrind run counts.  Plain C
// names, not inlined, so callgrind sees each call.
BENCH_COUNTED bool bench_lobby_request(int port) {
  CLobbyRequest request("127.0.0.9", port, "zeflobby");
  const char* args[] = {"card_id", "4410000000000001", nullptr};
  request.SendCommand("LobbyCard.cgi", "check", args);
  CLobbyXmlReader reader;
  reader.LoadAnswer(request.GetAnswer());
  request.SetStatus(reader.GetStatus());
  return request.GetStatus() == 1;
}

BENCH_COUNTED void bench_plain_get(const char* url) { plain_get(url); }

// Plain GETs of the requests one run of a flow made.
BENCH_COUNTED void bench_replay(const std::string* base, const std::vector<svcsim::RecordedRequest>* run) {
  std::string url;
  for (const auto& r : *run) {
    url.assign(*base).append(r.path).append("?").append(r.query);
    plain_get(url.c_str());
  }
}

BENCH_COUNTED bool bench_player_read() {
  static VETRA_USER_DATA out{};
  Vetra_RequestUser("4410000000000001", &out);
  g_Vetra.WaitUntilIdle();
  return Vetra_GetState() == VETRA_STATE_SUCCEEDED;
}

BENCH_COUNTED bool bench_ranking_fill() {
  Vetra_GetRankingBattle();
  g_Vetra.WaitUntilIdle();
  return Vetra_GetState() == VETRA_STATE_SUCCEEDED;
}

namespace {

// What callgrind counts: the bench's own functions on the main thread, and
// the flows' commands on the service's worker thread (the flow functions
// above only start them and wait).  No counted function calls another
// (callgrind would toggle counting off inside it).
struct Counted {
  const char* function;  // as callgrind_annotate names it
  const char* toggle;    // --toggle-collect pattern
};
constexpr Counted kCounted[] = {
    {"bench_lobby_request", "bench_lobby_request"},
    {"bench_plain_get", "bench_plain_get"},
    {"bench_replay", "bench_replay"},
    {"CVetra::ReadUser(", "CVetra::ReadUser*"},
    {"CVetra::Ranking(", "CVetra::Ranking*"},
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct FlowCost {
  double flow_us = 0;
  double requests = 0;     // lobby requests per run of the flow
  double baseline_us = 0;  // as many plain GETs
};

// Runs a flow `runs` times, each run followed at once by plain GETs of the
// requests it made, and takes the median of each: on a shared machine the
// load changes from one moment to the next, and a flow measured in one block
// and its baseline in another would compare two different machines.  The
// first run warms up and is not counted.
template <typename Flow>
bool measure_flow(svcsim::OperatorService& service, int runs, FlowCost* cost, Flow flow) {
  std::vector<double> flow_us, baseline_us;
  size_t requests = 0;
  const std::string base = service.base_url();
  for (int i = 0; i <= runs; ++i) {
    service.clear_requests();
    auto t0 = Clock::now();
    if (!flow()) return false;
    const double us = us_since(t0);
    const auto made = service.take_requests();
    t0 = Clock::now();
    bench_replay(&base, &made);
    const double replay = us_since(t0);
    if (i == 0) continue;
    flow_us.push_back(us);
    baseline_us.push_back(replay);
    requests += made.size();
  }
  cost->flow_us = median(flow_us);
  cost->baseline_us = median(baseline_us);
  cost->requests = static_cast<double>(requests) / runs;
  return true;
}

// The read of a player's data and a battle ranking fill, through the
// exports, on a stored lobby of 30 ranked players.
bool measure_flows(int read_runs, int ranking_runs, FlowCost* read, FlowCost* ranking) {
  svcsim::OperatorService service;
  svcsim::LobbyStore store;
  store.attach(service);
  if (!service.start("127.0.0.9", 0)) return false;
  std::snprintf(g_Global.lobby_host, sizeof g_Global.lobby_host, "127.0.0.9");
  g_Global.lobby_port = service.port();
  for (int i = 1; i <= 30; ++i) {
    svcsim::PlayerSeed seed;
    seed.name = "P" + std::to_string(i);
    seed.class_id = i % 10;
    if (i == 1) seed.card_id = "4410000000000001";
    svcsim::BattleTotals totals;
    totals.battle_point = 100 * i;
    store.set_battle_totals(store.add_player(seed), totals);
  }
  if (!measure_flow(service, read_runs, read, bench_player_read)) return false;
  return measure_flow(service, ranking_runs, ranking, bench_ranking_fill);
}

std::string ranking_answer(int rows) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><lobby><status>1</status>";
  for (int i = 1; i <= rows; ++i) {
    const std::string id = std::to_string(i);
    xml += "<record id=\"" + id + "\"><rank>" + id + "</rank><player_id>" + std::to_string(1000 + i) +
           "</player_id><player_name>プレイヤー" + id + "</player_name><class_id>3</class_id><score>" +
           std::to_string(100000 - i * 7) + "</score></record>";
  }
  return xml + "</lobby>";
}

struct Results {
  double ours_us = 0, plain_us = 0;
  double lookup_us = 0, load_us = 0;
  FlowCost read, ranking;
};

// The whole table's measurements; `rounds` and the flow runs are smaller
// for the callgrind run, whose counts do not depend on them beyond the
// first connection's share.
bool measure(int rounds, int read_runs, int ranking_runs, Results* out) {
  svcsim::OperatorService service;
  if (!service.start("127.0.0.9", 0)) {
    std::fprintf(stderr, "cannot start the simulated service\n");
    return false;
  }
  service.set_lobby_answer("LobbyRanking", "getAll", ranking_answer(30));
  service.set_lobby_answer("LobbyCard", "check",
                           "<lobby><status>1</status><record id=\"1\"><card_status>1</card_status></record></lobby>");
  const int port = service.port();
  // The URL the lobby request sends, as the plain client writes it.
  std::string url;
  {
    CLobbyRequest request("127.0.0.9", port, "zeflobby");
    const char* args[] = {"card_id", "4410000000000001", nullptr};
    request.SendCommand("LobbyCard.cgi", "check", args);
    url = request.GetURL();
    url.replace(0, std::string("http://127.0.0.9").size(), "http://127.0.0.9:" + std::to_string(port));
  }
  if (!bench_lobby_request(port)) return false;
  bench_plain_get(url.c_str());
  std::vector<double> ours, plain;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    if (!bench_lobby_request(port)) return false;
    ours.push_back(us_since(t0));
    t0 = Clock::now();
    bench_plain_get(url.c_str());
    plain.push_back(us_since(t0));
  }
  out->ours_us = median(ours);
  out->plain_us = median(plain);
  // --- value lookups in a 30-row ranking
  {
    CLobbyRequest request("127.0.0.9", port, "zeflobby");
    request.SendCommand("LobbyRanking.cgi", "getAll");
    const int loads = 200;
    auto t0 = Clock::now();
    for (int i = 0; i < loads; ++i) {
      CLobbyXmlReader reader;
      reader.LoadAnswer(request.GetAnswer());
    }
    out->load_us = us_since(t0) / loads;
    CLobbyXmlReader reader;
    reader.LoadAnswer(request.GetAnswer());
    const char* names[] = {"rank", "player_id", "player_name", "class_id", "score"};
    int lookups = 0;
    t0 = Clock::now();
    for (int pass = 0; pass < 20; ++pass) {
      for (int row = 1; row <= 30; ++row) {
        const std::string id = std::to_string(row);
        for (const char* n : names) {
          if (reader.GetValue(id.c_str(), n) == nullptr) return false;
          ++lookups;
        }
      }
    }
    out->lookup_us = us_since(t0) / lookups;
  }
  if (!measure_flows(read_runs, ranking_runs, &out->read, &out->ranking)) {
    std::fprintf(stderr, "the flows did not run through\n");
    return false;
  }
  return true;
}

// The callgrind run's counts: how often each counted function ran, written
// by the counted run, and the inclusive instructions callgrind_annotate
// reads for each.
constexpr int kCountRounds = 30;
constexpr int kCountReadRuns = 10;
constexpr int kCountRankingRuns = 10;

struct Instructions {
  bool have = false;
  double lobby_request = 0, plain_get = 0;  // per request
  double read = 0, read_plain = 0;          // per run of the flow
  double ranking = 0, ranking_plain = 0;
};

bool run_program(std::vector<std::string> argv, const char* out_path) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_file(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// The inclusive count callgrind_annotate gives a function: the number that
// leads its line ("1,234,567 (12.34%)  file:name(args) [object]").
double inclusive_of(const std::string& annotate, const char* function) {
  size_t at = 0;
  while ((at = annotate.find(function, at)) != std::string::npos) {
    const size_t line = annotate.rfind('\n', at) + 1;
    size_t i = line;
    while (i < at && annotate[i] == ' ') ++i;
    double value = 0;
    bool digits = false;
    for (; i < at && (std::isdigit(static_cast<unsigned char>(annotate[i])) || annotate[i] == ','); ++i) {
      if (annotate[i] == ',') continue;
      value = value * 10 + (annotate[i] - '0');
      digits = true;
    }
    // The name must follow the count's column, after "file:".
    if (digits && annotate[at - 1] == ':') return value;
    at += std::strlen(function);
  }
  return -1;
}

Instructions count_instructions(const char* self) {
  Instructions ins;
  char dir[] = "/tmp/vetra-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return ins;
  const std::string out = std::string(dir) + "/callgrind.out";
  const std::string log = std::string(dir) + "/run.txt";
  const std::string annotated = std::string(dir) + "/annotate.txt";
  std::vector<std::string> argv = {"valgrind", "--tool=callgrind", "--collect-atstart=no",
                                   "--callgrind-out-file=" + out};
  for (const Counted& c : kCounted) argv.push_back(std::string("--toggle-collect=") + c.toggle);
  argv.push_back(self);
  argv.push_back("--counted-run");
  if (run_program(argv, log.c_str()) &&
      run_program({"callgrind_annotate", "--inclusive=yes", "--threshold=100", out}, annotated.c_str())) {
    const std::string text = read_file(annotated);
    double v[std::size(kCounted)];
    bool all = true;
    for (size_t i = 0; i < std::size(kCounted); ++i) {
      v[i] = inclusive_of(text, kCounted[i].function);
      all = all && v[i] >= 0;
    }
    // The counted run prints how many requests its flows made.
    double read_requests = 0, ranking_requests = 0;
    const std::string ran = read_file(log);
    all = all && std::sscanf(ran.c_str(), "requests %lf %lf", &read_requests, &ranking_requests) == 2;
    if (all) {
      // Each counted function ran once before the rounds, a flow once
      // before its runs; the replays are shared out in the proportion of
      // their GETs.
      const double replay_gets = read_requests * (kCountReadRuns + 1) + ranking_requests * (kCountRankingRuns + 1);
      ins.lobby_request = v[0] / (kCountRounds + 1);
      ins.plain_get = v[1] / (kCountRounds + 1);
      const double replay_total = v[2];
      const double read_share = replay_total * (read_requests * (kCountReadRuns + 1)) / replay_gets;
      ins.read = v[3] / (kCountReadRuns + 1);
      ins.read_plain = read_share / (kCountReadRuns + 1);
      ins.ranking = v[4] / (kCountRankingRuns + 1);
      ins.ranking_plain = (replay_total - read_share) / (kCountRankingRuns + 1);
      ins.have = true;
    }
  }
  for (const std::string& p : {out, log, annotated}) std::remove(p.c_str());
  rmdir(dir);
  return ins;
}

bool have_program(const char* name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs = path;
  size_t from = 0;
  while (from <= dirs.size()) {
    const size_t colon = std::min(dirs.find(':', from), dirs.size());
    const std::string file = dirs.substr(from, colon - from) + "/" + name;
    if (access(file.c_str(), X_OK) == 0) return true;
    from = colon + 1;
  }
  return false;
}

void row(const char* name, double value_us, double base_us, double ins, double base_ins, bool have_ins) {
  std::printf("%-52s %9.1f us %9.1f us %6.2f", name, value_us, base_us, value_us / base_us);
  if (have_ins) std::printf("  %9.0fk %9.0fk %6.2f", ins / 1000, base_ins / 1000, ins / base_ins);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  plat::AdapterInfo adapter;
  adapter.ipv4 = "192.0.2.1";
  plat::override_adapter(adapter);
  const bool counted_run = argc > 1 && std::strcmp(argv[1], "--counted-run") == 0;
  const bool no_callgrind = argc > 1 && std::strcmp(argv[1], "--no-callgrind") == 0;
  if (counted_run) {
    Results r;
    if (!measure(kCountRounds, kCountReadRuns, kCountRankingRuns, &r)) return 1;
    std::printf("requests %.0f %.0f\n", r.read.requests, r.ranking.requests);
    return 0;
  }
  Results r;
  if (!measure(300, 40, 100, &r)) return 1;
  Instructions ins;
  if (!no_callgrind && have_program("valgrind") && have_program("callgrind_annotate")) {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) ins = count_instructions(self);
    if (!ins.have) std::fprintf(stderr, "the callgrind run gave no counts\n");
  }
  std::printf("%-52s %12s %12s %6s", "measure (baseline: one kept libcurl handle)", "wall", "baseline", "ratio");
  if (ins.have) std::printf("  %10s %10s %6s", "instr", "baseline", "ratio");
  std::printf("\n");
  row("lobby request round trip vs a keep-alive GET", r.ours_us, r.plain_us, ins.lobby_request, ins.plain_get,
      ins.have);
  std::printf("%-52s %9.2f us %9.1f us %6.3f\n", "value lookup in a 30-row ranking vs one parse", r.lookup_us,
              r.load_us, r.lookup_us / r.load_us);
  row(("read of a player's data (" + std::to_string(static_cast<int>(r.read.requests + 0.5)) +
       " requests) vs the same GETs")
          .c_str(),
      r.read.flow_us, r.read.baseline_us, ins.read, ins.read_plain, ins.have);
  row("battle ranking fill (1 request, 30 rows) vs its GET", r.ranking.flow_us, r.ranking.baseline_us, ins.ranking,
      ins.ranking_plain, ins.have);
  return 0;
}
