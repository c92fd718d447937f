// The ledger of a store's day: what the cabinets' journals, the service's
// request log and the lobby's database say, checked against each other,
// one line per check (expected, found, ok).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "day_plan.h"

namespace storesim {

struct LedgerLine {
  std::string check;
  std::string expected;
  std::string found;
  bool ok = false;
};

// What the conductor saw of each cabinet's processes.
struct CabinetRun {
  int cabinet = 0;
  std::string ip;
  std::string journal;  // path
  std::string log;      // its stdout and stderr (and its board's)
  int boots = 0;
  std::vector<int> exit_codes;  // one per boot; 128+signal, -1 when it had to be killed at the end
  std::vector<int> power_cut_boots;
};

struct DayRecords {
  DaySize size;
  std::vector<CabinetRun> cabinets;
  std::string service_log;   // path
  std::string service_err;   // path of the service's stderr
  std::string lobby_db;      // path
  int64_t day_start_ms = 0;  // steady clock, as the journals' times
  // What the conductor injected: (ms in the day, what).
  std::vector<std::pair<int64_t, std::string>> conductor_faults;
};

std::vector<LedgerLine> make_ledger(const DayRecords& day);
// The table a person reads; true when every line holds.
bool print_ledger(const std::vector<LedgerLine>& lines);

}  // namespace storesim
