/*
 * Collects raw CPU and memory readings while the day runs and turns them into averages and peaks
 * afterwards. DayMeter::sample only stores readings; print pairs each with the one before it from
 * the same cabinet, so samples must arrive in time order per cabinet. Whether an interval counts
 * as idle or as a visit comes from the journals, which is why print belongs after the day, when
 * the visit-end lines are written.
 */
#include "measure.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace storesim {

namespace {

// utime and stime, the 14th and 15th fields of /proc/PID/stat; the name in
// the second field may hold spaces, so the count starts after its ')'.
bool cpu_ticks_of(pid_t pid, long long* ticks) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  // The last ')' is taken because the name itself may contain one.
  const size_t close = all.rfind(')');
  // A process that is gone leaves nothing to read, and this is where that shows.
  if (close == std::string::npos) return false;
  std::istringstream s(all.substr(close + 1));
  std::string field;
  long long utime = 0, stime = 0;
  // The first word after the ')' is field 3, the state letter, so i starts there and words 12 and
  // 13 are the two times.
  for (int i = 3; i <= 15 && (s >> field); ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  *ticks = utime + stime;
  return true;
}

// Gives -1 when the process is gone or has no VmRSS line, as a zombie hasn't. atoll skips the
// blanks before the number.
long long rss_kb_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

// The cabinet's visits as (from, to) in the day, from its journal.
std::vector<std::pair<int64_t, int64_t>> visits_in(const CabinetRun& c, int64_t day_start) {
  std::vector<std::pair<int64_t, int64_t>> out;
  std::ifstream in(c.journal);
  std::string line;
  int64_t open = -1;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    long long ms = 0;
    int boot = 0;
    std::string verb;
    if (!(s >> ms >> boot >> verb)) continue;
    if (verb == "visit-start") open = ms - day_start;
    // Only closed visits are returned: one cut off by a power cut has no visit-end, and the next
    // visit-start overwrites its beginning. Resetting open keeps a stray second visit-end from
    // adding another.
    if (verb == "visit-end" && open >= 0) out.push_back({open, ms - day_start}), open = -1;
  }
  return out;
}

}  // namespace

// A cabinet with no running process adds no sample, which leaves a gap in its series and not a
// zero.
void DayMeter::sample(int k, pid_t pid, int64_t t_ms) {
  long long ticks = 0;
  if (pid <= 0 || !cpu_ticks_of(pid, &ticks)) return;
  samples_.push_back({k, pid, t_ms, ticks, rss_kb_of(pid)});
}

void DayMeter::print(const DayRecords& day) const {
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  // CPU share and memory, summed over the intervals between two samples of
  // one process, by whether a visit was open at the interval's start.
  double cpu_ms[2] = {0, 0}, wall_ms[2] = {0, 0};
  // Slot 0 is idle and slot 1 a visit, so the bool in_visit serves as the index.
  long long rss_max[2] = {0, 0};
  std::map<int, const Sample*> last;
  std::map<int, std::vector<std::pair<int64_t, int64_t>>> visits;
  for (const CabinetRun& c : day.cabinets) visits[c.cabinet] = visits_in(c, day.day_start_ms);
  for (const Sample& s : samples_) {
    const auto it = last.find(s.cabinet);
    // A new pid means a restarted cabinet whose tick counter began again, so the difference across
    // the restart would be meaningless; the new process's first sample only opens an interval.
    if (it != last.end() && it->second->pid == s.pid && s.t_ms > it->second->t_ms) {
      const Sample& a = *it->second;
      bool in_visit = false;
      // The whole interval goes to the side its start is on. With a visit from 2000 to 9000,
      // samples at 1500 and 2500 make an idle interval.
      for (const auto& [from, to] : visits[s.cabinet]) in_visit |= a.t_ms >= from && a.t_ms < to;
      cpu_ms[in_visit] += static_cast<double>(s.cpu_ticks - a.cpu_ticks) * tick_ms;
      wall_ms[in_visit] += static_cast<double>(s.t_ms - a.t_ms);
      rss_max[in_visit] = std::max(rss_max[in_visit], s.rss_kb);
    }
    // The pointer goes into samples_, which doesn't grow while print runs.
    last[s.cabinet] = &s;
  }
  // Lobby requests (not income reports) made during visits, per visit.
  long long during = 0, count = 0;
  {
    std::ifstream in(day.service_log);
    std::string line;
    std::map<std::string, const CabinetRun*> by_ip;
    for (const CabinetRun& c : day.cabinets) by_ip[c.ip] = &c;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string kind, ip, program;
      long long ms = 0;
      if (!(s >> kind >> ms >> ip >> program) || kind != "req" || program == "recorder") continue;
      const auto c = by_ip.find(ip);
      if (c == by_ip.end()) continue;
      for (const auto& [from, to] : visits[c->second->cabinet]) {
        if (ms - day.day_start_ms >= from && ms - day.day_start_ms <= to) {
          ++during;
          break;
        }
      }
    }
    // Visits without any request count too, so the average covers every closed visit.
    for (const auto& [k, v] : visits) count += static_cast<long long>(v.size());
  }
  std::printf("measured (one run, not a bound)            idle (attract)   during a visit\n");
  // CPU time over wall time: 300 ms used in 4000 ms is 7.5 %. With no interval on a side it gives
  // 0 rather than dividing by zero.
  const auto pct = [&](int i) { return wall_ms[i] > 0 ? 100.0 * cpu_ms[i] / wall_ms[i] : 0.0; };
  std::printf("CPU per cabinet process                    %6.1f %%         %6.1f %%\n", pct(0), pct(1));
  std::printf("resident memory per cabinet, largest       %6lld KiB       %6lld KiB\n", rss_max[0], rss_max[1]);
  std::printf("lobby requests per visit (with the attract loop's)      %.1f (%lld visits)\n",
              count > 0 ? static_cast<double>(during) / static_cast<double>(count) : 0.0, count);
}

}  // namespace storesim
