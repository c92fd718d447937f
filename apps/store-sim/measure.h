// What a day costs, measured, never asserted: each cabinet process's CPU
// and resident memory sampled from /proc once a second, split into the
// attract loop (idle) and visits by the cabinet's journal, and the lobby
// requests a visit makes (from the service's request log).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ledger.h"

namespace storesim {

class DayMeter {
 public:
  // One sample of cabinet k's process (its board not included).
  void sample(int k, pid_t pid, int64_t t_ms);
  // The table a person reads, after the day.
  void print(const DayRecords& day) const;

 private:
  struct Sample {
    int cabinet;
    pid_t pid;
    int64_t t_ms;         // in the day
    long long cpu_ticks;  // user + system, clock ticks
    long long rss_kb;
  };
  std::vector<Sample> samples_;
};

}  // namespace storesim
