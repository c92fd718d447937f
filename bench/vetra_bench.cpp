// The lobby request path on loopback, against a plain libcurl GET of the same
// URL; the answer reader's cost per value lookup; the whole read of a
// player's data (card, character and the profile load, a dozen requests)
// and one ranking fill (one request, its 30 rows read) on the stored simulated
// lobby, each against the same number of plain GETs.  Each of the three
// runs in turns with its plain GETs and compares medians (the machine's
// load moves); prints a table of ratios measured in this run.  On a machine
// shared with other work the times also hold what the threads of a flow
// (the service's worker, the simulated server's) wait for a processor,
// which varies widely from run to run; run under "chrt -f 10" there to
// compare the code alone.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

namespace {

using Clock = std::chrono::steady_clock;

double us_since(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// Time of plain libcurl GETs of the requests one run of a flow made (a
// fresh handle each time): what the flow costs beyond the server's own work
// and the wire.
double replay_us(const std::string& base, const std::vector<svcsim::RecordedRequest>& run) {
  const auto t0 = Clock::now();
  for (const auto& r : run) {
    const std::string url = base + r.path + "?" + r.query;
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
  }
  return us_since(t0);
}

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
  for (int i = 0; i <= runs; ++i) {
    service.clear_requests();
    const auto t0 = Clock::now();
    if (!flow()) return false;
    const double us = us_since(t0);
    const auto made = service.take_requests();
    const double base = replay_us(service.base_url(), made);
    if (i == 0) continue;
    flow_us.push_back(us);
    baseline_us.push_back(base);
    requests += made.size();
  }
  cost->flow_us = median(flow_us);
  cost->baseline_us = median(baseline_us);
  cost->requests = static_cast<double>(requests) / runs;
  return true;
}

// The read of a player's data and a battle ranking fill, through the
// exports, on a stored lobby of 30 ranked players.
bool measure_flows(FlowCost* read, FlowCost* ranking) {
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

  VETRA_USER_DATA out{};
  const bool read_ok = measure_flow(service, 40, read, [&] {
    Vetra_RequestUser("4410000000000001", &out);
    g_Vetra.WaitUntilIdle();
    return Vetra_GetState() == VETRA_STATE_SUCCEEDED;
  });
  if (!read_ok) return false;
  return measure_flow(service, 100, ranking, [] {
    Vetra_GetRankingBattle();
    g_Vetra.WaitUntilIdle();
    return Vetra_GetState() == VETRA_STATE_SUCCEEDED;
  });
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

}  // namespace

int main() {
  plat::AdapterInfo adapter;
  adapter.ipv4 = "192.0.2.1";
  plat::override_adapter(adapter);
  svcsim::OperatorService service;
  if (!service.start("127.0.0.9", 0)) {
    std::fprintf(stderr, "cannot start the simulated service\n");
    return 1;
  }
  service.set_lobby_answer("LobbyRanking", "getAll", ranking_answer(30));
  service.set_lobby_answer("LobbyCard", "check",
                           "<lobby><status>1</status><record id=\"1\"><card_status>1</card_status></record></lobby>");

  const int rounds = 300;
  // --- one lobby request (build, send, parse a small answer) against the
  // same URL with a plain libcurl GET, one handle per request too; taken in
  // turns, the medians compared (see measure_flow)
  auto lobby_request = [&service](std::string* url) {
    CLobbyRequest request("127.0.0.9", service.port(), "zeflobby");
    const char* args[] = {"card_id", "4410000000000001", nullptr};
    request.SendCommand("LobbyCard.cgi", "check", args);
    CLobbyXmlReader reader;
    reader.LoadAnswer(request.GetAnswer());
    request.SetStatus(reader.GetStatus());
    if (url != nullptr) *url = request.GetURL();
    return request.GetStatus() == 1;
  };
  std::string url;
  if (!lobby_request(&url)) return 1;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string full = url;
  full.replace(0, std::string("http://127.0.0.9").size(), "http://127.0.0.9:" + std::to_string(service.port()));
  std::vector<double> ours, plain;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    if (!lobby_request(nullptr)) return 1;
    ours.push_back(us_since(t0));
    t0 = Clock::now();
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, full.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
    plain.push_back(us_since(t0));
  }
  const double ours_us = median(ours);
  const double curl_us = median(plain);
  // --- value lookups in a 30-row ranking
  double lookup_us = 0;
  double load_us = 0;
  {
    CLobbyRequest request("127.0.0.9", service.port(), "zeflobby");
    request.SendCommand("LobbyRanking.cgi", "getAll");
    const int loads = 200;
    auto t0 = Clock::now();
    for (int i = 0; i < loads; ++i) {
      CLobbyXmlReader reader;
      reader.LoadAnswer(request.GetAnswer());
    }
    load_us = us_since(t0) / loads;
    CLobbyXmlReader reader;
    reader.LoadAnswer(request.GetAnswer());
    const char* names[] = {"rank", "player_id", "player_name", "class_id", "score"};
    int lookups = 0;
    t0 = Clock::now();
    for (int pass = 0; pass < 20; ++pass) {
      for (int row = 1; row <= 30; ++row) {
        const std::string id = std::to_string(row);
        for (const char* n : names) {
          if (reader.GetValue(id.c_str(), n) == nullptr) return 1;
          ++lookups;
        }
      }
    }
    lookup_us = us_since(t0) / lookups;
  }

  FlowCost read, ranking;
  if (!measure_flows(&read, &ranking)) {
    std::fprintf(stderr, "the flows did not run through\n");
    return 1;
  }

  std::printf("%-52s %12s %12s %8s\n", "measure", "value", "baseline", "ratio");
  std::printf("%-52s %9.1f us %9.1f us %8.2f\n", "lobby request round trip vs plain libcurl GET", ours_us, curl_us,
              ours_us / curl_us);
  std::printf("%-52s %9.2f us %9.1f us %8.3f\n", "value lookup in a 30-row ranking vs one parse", lookup_us, load_us,
              lookup_us / load_us);
  std::printf("%-52s %9.1f us %9.1f us %8.2f\n",
              ("read of a player's data (" + std::to_string(static_cast<int>(read.requests + 0.5)) +
               " requests) vs the same GETs")
                  .c_str(),
              read.flow_us, read.baseline_us, read.flow_us / read.baseline_us);
  std::printf("%-52s %9.1f us %9.1f us %8.2f\n", "battle ranking fill (1 request, 30 rows) vs its GET", ranking.flow_us,
              ranking.baseline_us, ranking.flow_us / ranking.baseline_us);
  return 0;
}
