// The mission LAN: how fast a store of cabinets agrees on its sessions, what
// the controller's two hot calls cost, and what its threads cost a cabinet
// that idles in a session.  Prints one table, each value beside its goal:
//
//  1. Agreement, in virtual ticks on the simulated store LAN
//     (tests/vetra/lan/lan_cabinets.h: every cabinet steps once a tick and
//     each tick's datagrams arrive half a tick later).  Eight cabinets idle
//     on the LAN, each broadcasting at a phase of its own; then each enters
//     the mode at a tick of its own, within three broadcast intervals.
//     Counted: the ticks from the last entry until every cabinet is in a
//     session, every session has exactly one leader and no more members than
//     it takes, and every table lists all eight with the session, role and
//     kind each cabinet's own record holds.  In battle mode (eight to a
//     session) that is one session with one leader; a mission session takes
//     four, so eight mission cabinets end in two sessions (or more).  A run
//     still apart after kGiveUpTicks is counted, not waited for.  A run that
//     agreed is looked at again one broadcast interval later: it must still
//     agree with the same sessions and roles.
//  2. The cost of one HandleDatagram (a known member's periodic record) and
//     one Update (a card poll step without a broadcast) on a controller
//     whose table holds 32 members.
//  3. The CPU a cabinet's LAN threads (the receive thread and the 100 ms
//     tick timer) use per second of real time while idle in a session,
//     read from each thread's CPU clock; a card poll stand-in calls Update
//     every 16 ms, as the library's card poll thread does.  Twice: eight
//     cabinets on the simulated LAN with the real clock and the platform's
//     periodic timer (one host has one port 30001, so only a simulated
//     store lets eight cabinets hear each other in one process: each
//     receive thread takes seven others' broadcasts, as in a store), and
//     one cabinet on the OS's network (the shipping sockets and the OS's
//     timed receive; it hears only its own broadcasts).  The library's own
//     controller holds port 30001 from the library's load on and is closed
//     for the second.
//
// Arguments: the parts to run (agreement, calls, idle), all without any;
// "trace mission|battle LOSS SEED" prints one agreement run tick by tick.
// Exit status 1 when a measurement could not be set up.
#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/datagram.h"
#include "sim/lan/sim_lan.h"
#include "tests/vetra/lan/lan_cabinets.h"
#include "vetra/lan/mission_lan.h"

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kCabinets = 8;
constexpr int kRuns = 50;
constexpr uint32_t kFirstSeed = 1000;
constexpr int kGoalTicks = 22;  // two broadcast intervals
constexpr int kGiveUpTicks = 400;
constexpr int kStaggerTicks = 33;  // entries spread over three intervals
constexpr int kTableMembers = 32;
constexpr int kIdleSeconds = 5;
constexpr int kBindAttempts = 15;
constexpr double kGoalCpuShare = 0.002;  // 0.2 % of one core

// ---- 1. Agreement ------------------------------------------------------------

enum class Mode { kMission, kBattle };

struct RunResult {
  bool agreed = false;
  int ticks = 0;        // from the last entry to agreement
  bool stable = false;  // the same sessions and roles one interval later
  int sessions = 0;     // sessions at agreement
  // Never agreed, and at the end a session had more than one leader, every
  // one of them locked (FixLeaders passes locked leaders by).
  bool locked_leaders = false;
};

struct Role {
  int32_t session;
  uint32_t role;
  uint32_t kind;
  bool operator==(const Role& o) const { return session == o.session && role == o.role && kind == o.kind; }
  bool operator!=(const Role& o) const { return !(*this == o); }
};

Role RoleOf(const LAN_MEMBER& m) { return {m.session, m.role, m.session_kind}; }

// The own records' roles when the store agrees (see the head of this file),
// else an empty vector.
std::vector<Role> Agreement(lantest::Store& store, Mode mode) {
  const uint32_t kind = mode == Mode::kMission ? kLanKindMission : kLanKindBattle;
  const int capacity = mode == Mode::kMission ? CMissionLan::kMissionCapacity : CMissionLan::kBattleCapacity;
  std::vector<Role> own;
  std::map<int32_t, std::pair<int, int>> sessions;  // session -> leaders, members
  for (int n = 1; n <= kCabinets; ++n) {
    const Role r = RoleOf(store.Cab(n).lan.OwnRecord());
    if (r.session == kLanNoSession || r.kind != kind) return {};
    auto& s = sessions[r.session];
    if (r.role == kLanRoleLeader) ++s.first;
    ++s.second;
    own.push_back(r);
  }
  for (const auto& [session, s] : sessions) {
    if (s.first != 1 || s.second > capacity) return {};
  }
  for (int n = 1; n <= kCabinets; ++n) {
    const std::vector<LAN_MEMBER> table = store.Cab(n).lan.Members();
    if (table.size() != static_cast<size_t>(kCabinets)) return {};
    for (const LAN_MEMBER& m : table) {
      const int who = m.address.ipv4[3];  // cabinet n is 192.0.2.n
      if (who < 1 || who > kCabinets || RoleOf(m) != own[static_cast<size_t>(who - 1)]) return {};
    }
  }
  return own;
}

// One line per tick for a run's trace: each cabinet's own record (session,
// L leader / m member / - none) and how many entries of its table differ
// from the records the others hold (or are missing).
void TraceTick(lantest::Store& store, uint32_t tick, const std::vector<uint32_t>& entry) {
  std::vector<Role> own;
  for (int n = 1; n <= kCabinets; ++n) own.push_back(RoleOf(store.Cab(n).lan.OwnRecord()));
  std::printf("tick %4u", tick);
  for (int n = 1; n <= kCabinets; ++n) {
    const Role& r = own[static_cast<size_t>(n - 1)];
    const std::vector<LAN_MEMBER> table = store.Cab(n).lan.Members();
    int stale = kCabinets - static_cast<int>(table.size());
    for (const LAN_MEMBER& m : table) {
      const int who = m.address.ipv4[3];
      if (who < 1 || who > kCabinets || RoleOf(m) != own[static_cast<size_t>(who - 1)]) ++stale;
    }
    const char role = r.role == kLanRoleLeader ? 'L' : r.role == kLanRoleMember ? 'm' : '-';
    std::printf("  %d:%2d%c/%d%s", n, r.session, role, stale, entry[static_cast<size_t>(n - 1)] == tick ? "*" : " ");
  }
  std::printf("\n");
}

// One run: broadcast phases, entry ticks and losses drawn from the seed.
// trace: prints every tick from the first entry on (TraceTick; * marks an
// entry) and each cabinet's broadcast ticks.
RunResult AgreementRun(Mode mode, unsigned loss_percent, uint32_t seed, bool trace = false) {
  lantest::Store store;
  store.AddCabinets(kCabinets);
  if (loss_percent != 0) store.lan_.SetLoss(loss_percent, seed);
  std::mt19937 draw(seed);
  // A cabinet steps first at tick 11 + phase, so it broadcasts at that tick
  // and every 11 ticks after: the cabinets were switched on at different
  // times.
  std::vector<uint32_t> first_step;
  std::vector<uint32_t> entry;
  for (int n = 0; n < kCabinets; ++n) {
    first_step.push_back(11 + draw() % 11);
    store.Cab(n + 1).running = false;
  }
  // Entries once every table lists everyone (two broadcasts each).
  const uint32_t earliest = 11 + 10 + 2 * 11 + draw() % 11;
  for (int n = 0; n < kCabinets; ++n) entry.push_back(earliest + draw() % kStaggerTicks);
  const uint32_t last_entry = *std::max_element(entry.begin(), entry.end());
  const uint32_t first_entry = *std::min_element(entry.begin(), entry.end());
  if (trace) {
    for (int n = 0; n < kCabinets; ++n) {
      std::printf("cabinet %d: broadcasts at %u + 11k, enters at %u\n", n + 1, first_step[static_cast<size_t>(n)],
                  entry[static_cast<size_t>(n)]);
    }
  }

  RunResult result;
  for (uint32_t tick = 1; tick <= last_entry + kGiveUpTicks; ++tick) {
    for (int n = 0; n < kCabinets; ++n) store.Cab(n + 1).running = tick >= first_step[static_cast<size_t>(n)];
    store.Tick();
    for (int n = 0; n < kCabinets; ++n) {
      if (entry[static_cast<size_t>(n)] != tick) continue;
      if (mode == Mode::kMission) {
        store.Cab(n + 1).lan.InMissionMode();
      } else {
        store.Cab(n + 1).lan.InBattleMode();
      }
    }
    if (trace && tick >= first_entry) TraceTick(store, tick, entry);
    if (tick < last_entry) continue;
    const std::vector<Role> agreed = Agreement(store, mode);
    if (agreed.empty()) continue;
    result.agreed = true;
    result.ticks = static_cast<int>(tick - last_entry);
    std::set<int32_t> sessions;
    for (const Role& r : agreed) sessions.insert(r.session);
    result.sessions = static_cast<int>(sessions.size());
    // Later datagrams may still be lost; what must not change is the
    // sessions and roles the cabinets hold.
    store.Tick(kGoalTicks / 2);
    result.stable = true;
    for (int n = 1; n <= kCabinets; ++n) {
      if (RoleOf(store.Cab(n).lan.OwnRecord()) != agreed[static_cast<size_t>(n - 1)]) result.stable = false;
    }
    return result;
  }
  std::map<int32_t, std::pair<int, int>> leaders;  // session -> leaders, locked leaders
  for (int n = 1; n <= kCabinets; ++n) {
    const LAN_MEMBER own = store.Cab(n).lan.OwnRecord();
    if (own.session == kLanNoSession || own.role != kLanRoleLeader) continue;
    ++leaders[own.session].first;
    if (own.locked != 0) ++leaders[own.session].second;
  }
  for (const auto& [session, l] : leaders) {
    if (l.first > 1 && l.second == l.first) result.locked_leaders = true;
  }
  return result;
}

struct AgreementStats {
  std::vector<int> ticks;  // of the runs that agreed, sorted
  int within_goal = 0;     // agreed within the goal, in the fewest sessions
  int split = 0;           // agreed, in more sessions than eight cabinets need
  int never = 0;
  int never_locked_leaders = 0;
  int unstable = 0;
  std::map<int, int> sessions;  // sessions at agreement -> runs
  std::vector<uint32_t> slow;   // seeds of the runs over the goal or never agreed
};

AgreementStats AgreementSeries(Mode mode, unsigned loss_percent) {
  AgreementStats stats;
  for (int run = 0; run < kRuns; ++run) {
    const uint32_t seed = kFirstSeed + static_cast<uint32_t>(run);
    const RunResult r = AgreementRun(mode, loss_percent, seed);
    if (!r.agreed || r.ticks > kGoalTicks) stats.slow.push_back(seed);
    if (!r.agreed) {
      ++stats.never;
      if (r.locked_leaders) ++stats.never_locked_leaders;
      continue;
    }
    stats.ticks.push_back(r.ticks);
    const int fewest = mode == Mode::kMission ? kCabinets / CMissionLan::kMissionCapacity : 1;
    if (r.sessions > fewest) ++stats.split;
    if (r.ticks <= kGoalTicks && r.sessions == fewest) ++stats.within_goal;
    if (!r.stable) ++stats.unstable;
    ++stats.sessions[r.sessions];
  }
  std::sort(stats.ticks.begin(), stats.ticks.end());
  return stats;
}

// ---- 2. Cost per call -------------------------------------------------------

LAN_MEMBER PeerRecord(int n, int32_t session, uint32_t role, bool locked) {
  LAN_MEMBER m;
  ClearLanMember(m);
  m.in_use = 1;
  m.address = MakeLanAddress(plat::Ipv4Endpoint{lantest::CabinetAddress(n), 30001});
  m.player_id = CMissionLan::kNoCardPlayerId;
  std::snprintf(m.name, sizeof m.name, "PL %d", n);
  m.session = session;
  m.role = role;
  m.session_kind = session == kLanNoSession ? 0u : uint32_t{kLanKindMission};
  m.in_mission_mode = session == kLanNoSession ? 0 : 1;
  m.locked = locked ? 1 : 0;
  return m;
}

struct CallCost {
  bool ok = false;
  double handle_ns = 0;
  double update_ns = 0;
};

template <typename Fn>
double NsPerCall(int calls, Fn&& fn) {
  std::vector<double> rounds;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = Steady::now();
    for (int i = 0; i < calls; ++i) fn(i);
    rounds.push_back(std::chrono::duration<double, std::nano>(Steady::now() - t0).count() / calls);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

// Cabinet 1 and 31 others it has heard.  in_sessions: eight full mission
// sessions of four, cabinet 1 the leader of session 0; else nobody in a
// session (a store where nobody plays on the LAN).
CallCost MeasureCalls(bool in_sessions) {
  CallCost cost;
  lantest::Store store;
  store.AddCabinets(1);
  store.TickTo(23);
  CMissionLan& lan = store.Cab(1).lan;
  if (in_sessions) lan.InMissionMode();
  std::vector<LAN_MEMBER> peers;
  for (int n = 2; n <= kTableMembers; ++n) {
    const int index = n - 1;
    const int32_t session = in_sessions ? index / 4 : kLanNoSession;
    const uint32_t role = !in_sessions ? kLanRoleNone : index % 4 == 0 ? kLanRoleLeader : kLanRoleMember;
    peers.push_back(PeerRecord(n, session, role, in_sessions));
  }
  // Twice: a cabinet heard for the first time is listed without its session.
  for (int pass = 0; pass < 2; ++pass) {
    for (const LAN_MEMBER& p : peers) lan.HandleDatagram(p.address, reinterpret_cast<const uint8_t*>(&p), sizeof p);
  }
  lan.Update();  // a first step outside the measurement
  if (lan.MemberCount() != kTableMembers) return cost;
  cost.handle_ns = NsPerCall(200000, [&](int i) {
    const LAN_MEMBER& p = peers[static_cast<size_t>(i) % peers.size()];
    lan.HandleDatagram(p.address, reinterpret_cast<const uint8_t*>(&p), sizeof p);
  });
  // The LAN clock stands still here: no broadcast falls due and nobody
  // times out, as in 68 of a cabinet's 69 steps per broadcast interval.
  cost.update_ns = NsPerCall(200000, [&](int) { lan.Update(); });
  const LAN_MEMBER own = lan.OwnRecord();
  cost.ok = lan.MemberCount() == kTableMembers &&
            (!in_sessions || (own.session == 0 && own.role == kLanRoleLeader && lan.GetTeamPlayerNum() == 4));
  return cost;
}

// ---- 3. Idle CPU of the LAN threads ----------------------------------------

double ThreadCpuSeconds(long tid) {
  // A thread's CPU clock id encodes its kernel id (Linux: ~tid << 3 | 6).
  const auto id = static_cast<clockid_t>((~tid << 3) | 6);
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

long VoluntarySwitches(long tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::strtol(line.c_str() + 24, nullptr, 10);
  }
  return 0;
}

std::set<long> ThreadIds() {
  std::set<long> ids;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return ids;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ids.insert(std::strtol(e->d_name, nullptr, 10));
  }
  closedir(d);
  return ids;
}

// The threads that appeared since before.
std::vector<long> NewThreads(const std::set<long>& before) {
  std::vector<long> fresh;
  for (long id : ThreadIds()) {
    if (before.count(id) == 0) fresh.push_back(id);
  }
  return fresh;
}

struct ThreadGroup {
  std::vector<long> ids;
  double cpu0 = 0;
  long switches0 = 0;
  void Start() {
    cpu0 = 0;
    switches0 = 0;
    for (long id : ids) {
      cpu0 += ThreadCpuSeconds(id);
      switches0 += VoluntarySwitches(id);
    }
  }
  // CPU share of one core and wake-ups per second, per thread of the group.
  std::pair<double, double> Rate(double wall) const {
    double cpu = 0;
    long switches = 0;
    for (long id : ids) {
      cpu += ThreadCpuSeconds(id);
      switches += VoluntarySwitches(id);
    }
    const double n = ids.empty() ? 1.0 : static_cast<double>(ids.size());
    return {(cpu - cpu0) / wall / n, static_cast<double>(switches - switches0) / wall / n};
  }
};

struct IdleUse {
  bool ok = false;
  int cabinets = 0;
  std::pair<double, double> receive;  // per cabinet: share of a core, wake-ups/s
  std::pair<double, double> timer;
  std::pair<double, double> poll;  // the card poll stand-in's Update calls, per cabinet
  std::string note;
};

// Cabinets on the network, with the real clock and the periodic timer, a
// card poll stand-in calling Update every 16 ms, all in mission mode;
// measured once their sessions have settled.
IdleUse MeasureIdle(const std::vector<plat::DatagramNetwork*>& hosts) {
  IdleUse use;
  use.cabinets = static_cast<int>(hosts.size());
  std::vector<std::unique_ptr<lantest::Game>> games;
  std::vector<std::unique_ptr<CMissionLan>> cabinets;
  ThreadGroup receive, timer, poll;
  for (plat::DatagramNetwork* host : hosts) {
    games.push_back(std::make_unique<lantest::Game>());
    lantest::Game& game = *games.back();
    game.lan_switch = 1;
    game.player_data_mode = 1;
    game.recruiting_time_limit = 30;
    std::set<long> before = ThreadIds();
    cabinets.push_back(std::make_unique<CMissionLan>(*host, nullptr, LanGameFields::Of(game)));
    cabinets.back()->SetMissionRecordRequest([](int, MEMBER_RECORD_MISSION*) {});
    for (long id : NewThreads(before)) timer.ids.push_back(id);
    // The receive thread binds its port as it starts.  On the OS's network
    // another program of this system may hold port 30001 (every one that
    // loads the library does): wait a little for it to end.
    CMissionLan& lan = *cabinets.back();
    std::vector<long> fresh;
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
      if (attempt != 0) {
        lan.Close();
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      before = ThreadIds();
      lan.Open(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      fresh = NewThreads(before);
      if (lan.ThreadRunning()) break;
    }
    for (long id : fresh) receive.ids.push_back(id);
  }
  std::atomic<bool> stop{false};
  const std::set<long> before_poll = ThreadIds();
  std::thread poll_thread([&] {
    auto next = Steady::now();
    while (!stop.load()) {
      for (auto& c : cabinets) c->Update();
      next += std::chrono::milliseconds(16);
      std::this_thread::sleep_until(next);
    }
  });
  bool bound = true;
  for (auto& c : cabinets) bound = bound && c->ThreadRunning();
  if (!bound) {
    use.note = "port 30001 is in use on this host";
  } else {
    for (auto& c : cabinets) c->InMissionMode();
    // Three broadcast intervals: everyone heard, sessions settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(3300));
    poll.ids = NewThreads(before_poll);
    receive.Start();
    timer.Start();
    poll.Start();
    const auto w0 = Steady::now();
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    const double wall = std::chrono::duration<double>(Steady::now() - w0).count();
    use.receive = receive.Rate(wall);
    use.timer = timer.Rate(wall);
    use.poll = poll.Rate(wall);
    use.poll.first /= static_cast<double>(cabinets.size());
    int in_session = 0;
    for (auto& c : cabinets) {
      if (c->OwnRecord().session != kLanNoSession && c->MemberCount() == use.cabinets) ++in_session;
    }
    use.ok = in_session == use.cabinets && receive.ids.size() == cabinets.size() && timer.ids.size() == cabinets.size();
    if (!use.ok) {
      use.note = std::to_string(in_session) + " of " + std::to_string(use.cabinets) + " in a session, " +
                 std::to_string(receive.ids.size()) + " receive and " + std::to_string(timer.ids.size()) +
                 " timer threads found";
    }
  }
  stop.store(true);
  poll_thread.join();
  cabinets.clear();
  return use;
}

// ---- The table -----------------------------------------------------------------

void Row(const std::string& measure, const std::string& value, const std::string& goal) {
  std::printf("  %-58s %-30s %s\n", measure.c_str(), value.c_str(), goal.c_str());
}

std::string Format(const char* format, double a, double b = 0, double c = 0) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

void PrintAgreement(const char* what, const AgreementStats& s) {
  const std::string title = std::string(what);
  if (s.ticks.empty()) {
    Row(title + ": min / median / max ticks", "never agreed", "<= 22 ticks");
  } else {
    Row(title + ": min / median / max ticks",
        Format("%.0f / %.0f / %.0f", s.ticks.front(), s.ticks[s.ticks.size() / 2], s.ticks.back()), "<= 22 ticks");
  }
  Row("    runs agreed within 22 ticks in the fewest sessions", Format("%.0f of %.0f", s.within_goal, kRuns),
      Format("%.0f of %.0f", kRuns, kRuns));
  Row("    runs agreed in more sessions than needed", Format("%.0f", s.split), "0");
  Row("    runs not agreed within 400 ticks", Format("%.0f", s.never), "0");
  if (s.never_locked_leaders != 0) {
    Row("      of these, two locked leaders in one session", Format("%.0f", s.never_locked_leaders), "");
  }
  Row("    runs whose sessions or roles changed within 11 ticks", Format("%.0f", s.unstable), "0");
  std::string sessions;
  for (const auto& [count, runs] : s.sessions) {
    if (!sessions.empty()) sessions += ", ";
    sessions += Format("%.0f in %.0f runs", count, runs);
  }
  Row("    sessions at agreement", sessions.empty() ? "-" : sessions, "");
  std::string slow;
  for (size_t i = 0; i < s.slow.size() && i < 8; ++i) slow += (i == 0 ? "" : " ") + std::to_string(s.slow[i]);
  if (s.slow.size() > 8) slow += " ...";
  Row("    seeds over the goal (lan_bench trace MODE LOSS SEED)", slow.empty() ? "-" : slow, "");
}

bool PrintIdle(const char* where, const IdleUse& u) {
  if (!u.ok) {
    Row(std::string(where), "not measured: " + u.note, "");
    return u.note.find("port 30001") != std::string::npos;  // a busy port is not a failure of the LAN code
  }
  const double sum = u.receive.first + u.timer.first;
  Row(std::string(where) + ", receive + timer", Format("%.5f (%.3f %%)", sum, 100.0 * sum),
      Format("< %.3f (0.2 %%)", kGoalCpuShare));
  Row("    receive thread", Format("%.5f, %.1f wake-ups/s", u.receive.first, u.receive.second), "");
  Row("    tick timer thread", Format("%.5f, %.1f wake-ups/s", u.timer.first, u.timer.second), "");
  Row("    Update every 16 ms (card poll thread, not a LAN thread)", Format("%.5f", u.poll.first), "");
  return true;
}

}  // namespace

// Arguments: the parts to run (agreement, calls, idle); all without any.
// "trace mission|battle LOSS SEED": one agreement run, tick by tick.
int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "trace") == 0) {
    const Mode mode = std::strcmp(argv[2], "battle") == 0 ? Mode::kBattle : Mode::kMission;
    const RunResult r = AgreementRun(mode, static_cast<unsigned>(std::atoi(argv[3])),
                                     static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)), true);
    if (r.agreed) {
      std::printf("agreed %d ticks after the last entry, %d sessions%s\n", r.ticks, r.sessions,
                  r.stable ? "" : ", changed later");
    } else {
      std::printf("never agreed%s\n", r.locked_leaders ? ": two locked leaders in one session" : "");
    }
    return r.agreed ? 0 : 1;
  }
  const auto wanted = [&](const char* part) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], part) == 0) return true;
    }
    return false;
  };
  // Rows show as they are measured, also into a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool ok = true;
  std::printf("mission LAN, %d cabinets, %d runs per row (seeds %u..%u)\n\n", kCabinets, kRuns, kFirstSeed,
              kFirstSeed + kRuns - 1);
  std::printf("  %-58s %-30s %s\n", "measure", "value", "goal");

  if (wanted("agreement")) {
    std::printf("agreement after the last entry, ticks of 100 ms, simulated LAN in virtual time\n");
    PrintAgreement("mission mode, no loss", AgreementSeries(Mode::kMission, 0));
    PrintAgreement("mission mode, 10 % loss", AgreementSeries(Mode::kMission, 10));
    PrintAgreement("battle mode, no loss", AgreementSeries(Mode::kBattle, 0));
    PrintAgreement("battle mode, 10 % loss", AgreementSeries(Mode::kBattle, 10));
  }
  if (wanted("calls")) {
    std::printf("cost per call, table of %d members\n", kTableMembers);
    for (const bool in_sessions : {false, true}) {
      const CallCost c = MeasureCalls(in_sessions);
      const char* layout = in_sessions ? "8 mission sessions of 4" : "nobody in a session";
      if (!c.ok) {
        Row(std::string("table of 32, ") + layout, "SETUP FAILED", "");
        ok = false;
        continue;
      }
      Row(std::string("HandleDatagram, ") + layout, Format("%.0f ns", c.handle_ns), "");
      Row(std::string("Update (no broadcast due), ") + layout, Format("%.0f ns", c.update_ns), "");
    }
  }
  if (wanted("idle")) {
    std::printf("idle in a session, CPU share of one core per cabinet, %d s of real time\n", kIdleSeconds);
    {
      lansim::SimLan lan(plat::system_clock());
      std::vector<plat::DatagramNetwork*> hosts;
      for (int n = 1; n <= kCabinets; ++n) hosts.push_back(&lan.AddHost(lantest::CabinetAddress(n)));
      ok = PrintIdle("simulated LAN, real clock, 8 cabinets", MeasureIdle(hosts)) && ok;
    }
    // The library's own controller opened port 30001 as the library was
    // loaded, as it does in the game: it steps aside for the measured one.
    g_MissionLan.Close();
    ok = PrintIdle("OS network, 1 cabinet", MeasureIdle({&plat::os_datagram_network()})) && ok;
  }
  return ok ? 0 : 1;
}
