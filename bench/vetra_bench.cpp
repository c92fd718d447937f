// The lobby request path on loopback, against a plain libcurl GET of the same
// URL; the answer reader's cost per value lookup; the whole read of a
// player's data (card, character and the profile load, a dozen requests)
// and one ranking fill (one request, 31 parses) on the stored simulated
// lobby, each against the same number of plain GETs.  Prints a table of
// ratios measured in this run.
#include <curl/curl.h>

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

// Mean time of plain libcurl GETs of the requests one run of a flow made
// (a fresh handle each time): what the flow costs beyond the server's own
// work and the wire.
double replay_us(const std::string& base, const std::vector<svcsim::RecordedRequest>& run, int rounds) {
  const auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    for (const auto& r : run) {
      const std::string url = base + r.path + "?" + r.query;
      CURL* h = curl_easy_init();
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      curl_easy_perform(h);
      curl_easy_cleanup(h);
    }
  }
  return us_since(t0) / rounds;
}

struct FlowCost {
  double flow_us = 0;
  double requests = 0;     // lobby requests per run of the flow
  double baseline_us = 0;  // as many plain GETs
};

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

  const int reads = 40;
  VETRA_USER_DATA out{};
  service.clear_requests();
  auto t0 = Clock::now();
  for (int i = 0; i < reads; ++i) {
    Vetra_RequestUser("4410000000000001", &out);
    g_Vetra.WaitUntilIdle();
    if (Vetra_GetState() != VETRA_STATE_SUCCEEDED) return false;
  }
  read->flow_us = us_since(t0) / reads;
  auto made = service.take_requests();
  read->requests = static_cast<double>(made.size()) / reads;
  made.resize(made.size() / reads);
  read->baseline_us = replay_us(service.base_url(), made, reads);
  service.clear_requests();

  const int fills = 100;
  t0 = Clock::now();
  for (int i = 0; i < fills; ++i) {
    Vetra_GetRankingBattle();
    g_Vetra.WaitUntilIdle();
    if (Vetra_GetState() != VETRA_STATE_SUCCEEDED) return false;
  }
  ranking->flow_us = us_since(t0) / fills;
  made = service.take_requests();
  ranking->requests = static_cast<double>(made.size()) / fills;
  made.resize(made.size() / fills);
  ranking->baseline_us = replay_us(service.base_url(), made, fills);
  return true;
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
  // --- one lobby request: build, send, parse a small answer
  double ours_us = 0;
  std::string url;
  {
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
      CLobbyRequest request("127.0.0.9", service.port(), "zeflobby");
      const char* args[] = {"card_id", "4410000000000001", nullptr};
      request.SendCommand("LobbyCard.cgi", "check", args);
      CLobbyXmlReader reader;
      reader.LoadAnswer(request.GetAnswer());
      request.SetStatus(reader.GetStatus());
      if (request.GetStatus() != 1) return 1;
      url = request.GetURL();
    }
    ours_us = us_since(t0) / rounds;
  }
  // --- the same URL with a plain libcurl GET, one handle per request too
  double curl_us = 0;
  {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::string full = url;
    full.replace(0, std::string("http://127.0.0.9").size(), "http://127.0.0.9:" + std::to_string(service.port()));
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
      CURL* h = curl_easy_init();
      curl_easy_setopt(h, CURLOPT_URL, full.c_str());
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      curl_easy_perform(h);
      curl_easy_cleanup(h);
    }
    curl_us = us_since(t0) / rounds;
  }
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
  std::printf("%-52s %9.1f us %9.1f us %8.2f\n", "battle ranking fill (1 request, 31 parses) vs its GET",
              ranking.flow_us, ranking.baseline_us, ranking.flow_us / ranking.baseline_us);
  return 0;
}
