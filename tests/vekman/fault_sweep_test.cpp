// The I/O library against a serial port that fails, one call at a time.
//
// A scenario (start, bus reset and enumeration, polling cycles with a card
// going in) runs once with the serial seam's fault countdown counting the
// port calls, then once more for each of them with that call failing.  Each
// run must end in one of the outcomes the link defines for the call that
// failed: the start refused, the link in state -3 with the error callback
// told every cycle, or the link running on as designed.  Never a hang, a
// busy loop (the manual clock notices both: its step does not come back),
// a crash, or a state outside the link's list.
//
// Each run builds a cabinet of its own (link, manager, bus and clock), so
// the sweep runs in one process: the exports are thin wrappers over the one
// manager of the library (vekman/exports.cpp), whose ready flag and card
// state outlive a Vek_Exit.  Everything runs on a manual clock, exactly.
//
// ZEF_FAULT_SWEEP=long adds a dead line (the failing call and every later
// one fail) and a chain of two boards, with the card pushed out at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fault_countdown.h"
#include "platform/manual_clock.h"
#include "sim/jvs/jvs_bus.h"
#include "vekman.h"
#include "vekman/jvs_link.h"
#include "vekman/vek_manager.h"

namespace {

using Mode = plat::FaultCountdown::Mode;
using plat::SeamOp;

constexpr const char* kCardId = "4410000000000042";
// Room for every reset the link may try (ten settles of a second) and the
// first idle cycle after them.
constexpr int kReadyBoundMs = (vek::JvsLink::kResetAttempts + 1) * vek::JvsLink::kResetSettleMs + 4 * vek::kPollMs;
// Far more cycles than drawing a card in and reading it take.
constexpr int kCardBoundCycles = 2000;
// Polling cycles run once the card is read (or the link has failed): the
// error callback is heard on each of them.
constexpr int kCyclesAfterwards = 3;
// The polling cycle that follows an exchange reports how it went.
constexpr int kSettleCycles = 2;

bool long_sweep() {
  const char* value = std::getenv("ZEF_FAULT_SWEEP");
  return value != nullptr && std::strcmp(value, "long") == 0;
}

// The game's error callback: a plain function, as the library takes it.
std::atomic<int> g_error_reports{0};
std::atomic<int> g_odd_error_report{0};  // a state other than -3 reported; 0: none
void on_error(int state) {
  g_error_reports.fetch_add(1);
  if (state != VEK_STATE_COMM_ERROR) g_odd_error_report.store(state);
}

// A card goes in once the library is ready and is read; with eject it is
// then pushed out and taken.
struct Scenario {
  int boards;
  bool eject;
};

struct Run {
  bool init_ok = false;
  bool retry_ok = false;  // after a refused start: a start with the port well works
  bool stepped = true;    // every clock step came back: nothing hung or spun
  std::string broken;     // a rule broken on the way, empty when none
  int state = 0;          // the library's state at the end (Vek_GetState)
  bool ready = false;
  int nodes = 0;
  int card_state = 0;
  std::string card_id;
  bool card_taken = false;
  int error_reports = 0;
  int error_cycles = 0;  // polling cycles that saw state -3
  uint64_t calls = 0;
  plat::SeamCall failed;  // index 0: nothing failed
  int64_t failed_at_ms = -1;
};

std::string describe(const Run& r) {
  std::ostringstream s;
  s << "init " << r.init_ok << ", stepped " << r.stepped << ", state " << r.state << ", ready " << r.ready << ", nodes "
    << r.nodes << ", card " << r.card_state << " '" << r.card_id << "'" << (r.card_taken ? " taken" : "")
    << ", error reports " << r.error_reports << " in " << r.error_cycles << " error cycles";
  if (!r.init_ok) s << ", retry " << r.retry_ok;
  if (!r.broken.empty()) s << "; " << r.broken;
  return s.str();
}

// Notes the virtual time of the failing call (for telling the reset's
// broadcast from the other writes).
struct Observation {
  plat::ManualClock* clock;
  int64_t failed_at_ms = -1;
};
void observe(void* context, const plat::SeamCall&, bool failing) {
  auto* o = static_cast<Observation*>(context);
  if (failing && o->failed_at_ms < 0) o->failed_at_ms = o->clock->now_ms();
}

// One polling cycle, and the state rules: only the link's own states, and
// once -3, -3 for good.
bool step_cycle(plat::ManualClock& clock, vek::VekManager& manager, Run& r) {
  if (!clock.advance(vek::kPollMs)) {
    r.stepped = false;
    return false;
  }
  const int s = manager.state();
  const bool listed = s == VEK_STATE_OPENING || s == VEK_STATE_IDLE || s == VEK_STATE_RELEASED ||
                      s == VEK_STATE_EXCHANGING || s == VEK_STATE_COMM_ERROR;
  if (!listed && r.broken.empty()) r.broken = "state " + std::to_string(s);
  if (r.error_cycles > 0 && s != VEK_STATE_COMM_ERROR && r.broken.empty()) r.broken = "left state -3";
  if (s == VEK_STATE_COMM_ERROR) ++r.error_cycles;
  return true;
}

bool until_ready(plat::ManualClock& clock, vek::VekManager& manager, Run& r) {
  for (int t = 0; t < kReadyBoundMs; t += vek::kPollMs) {
    if (manager.ready() || manager.state() == VEK_STATE_COMM_ERROR) return true;
    if (!step_cycle(clock, manager, r)) return false;
  }
  return true;
}

// The scenario with call fail_at failing (0: none, only counting).
Run run_once(const Scenario& sc, uint64_t fail_at, Mode mode) {
  plat::FaultCountdown& faults = plat::serial_fault_countdown();
  Run r;
  g_error_reports.store(0);
  g_odd_error_report.store(0);
  plat::ManualClock clock;
  // Real time a step may take before the run counts as hung or spinning:
  // far beyond any step, also in the sanitizer builds.
  clock.set_patience(std::chrono::seconds(20));
  jvssim::JvsBus bus(sc.boards, clock);
  bus.register_as(vek::kPortName);
  vek::JvsLink link(clock);
  vek::VekManager manager(link, clock);
  manager.set_error_callback(on_error);
  Observation observation{&clock};
  faults.set_observer(observe, &observation);
  if (fail_at == 0) {
    faults.count();
  } else {
    faults.arm(fail_at, mode);
  }

  // Steps until the card state is `state` or the link has failed.
  auto until_card = [&](int state) {
    for (int i = 0; i < kCardBoundCycles && r.stepped; ++i) {
      if (manager.card_state() == state || manager.state() == VEK_STATE_COMM_ERROR) return;
      step_cycle(clock, manager, r);
    }
  };
  r.init_ok = manager.init();
  if (r.init_ok && until_ready(clock, manager, r) && manager.ready() && link.node_count() > 0) {
    manager.set_card_in_enabled(true);
    jvssim::Card card;
    card.id = kCardId;
    bus.insert_card(card);
    until_card(VEK_CARD_READY);
    if (sc.eject && manager.card_state() == VEK_CARD_READY) {
      bus.set_auto_take(true);  // the player takes the card from the mouth
      manager.start_card_out();
      until_card(VEK_CARD_NONE);
    }
  }
  for (int i = 0; r.init_ok && r.stepped && i < kCyclesAfterwards; ++i) step_cycle(clock, manager, r);
  // The scenario's calls end here; a failure in its last exchange reaches
  // the game in the polling cycles after it.
  r.calls = faults.calls();
  for (int i = 0; r.init_ok && r.stepped && i < kSettleCycles; ++i) step_cycle(clock, manager, r);

  r.failed = faults.first_failure();
  r.failed_at_ms = observation.failed_at_ms;
  faults.disarm();
  faults.set_observer(nullptr, nullptr);
  r.state = manager.state();
  r.ready = manager.ready();
  r.nodes = link.node_count();
  r.card_state = manager.card_state();
  unsigned char id[20] = {};
  if (manager.get_card_id(id)) r.card_id = reinterpret_cast<const char*>(id);
  r.card_taken = bus.card_position() == jvssim::CardPosition::None;
  r.error_reports = g_error_reports.load();
  if (g_odd_error_report.load() != 0 && r.broken.empty()) {
    r.broken = "error callback told " + std::to_string(g_odd_error_report.load());
  }
  if (!r.init_ok) {
    // Nothing of the refused start may stand in the way of the next one.
    r.retry_ok = manager.init() && until_ready(clock, manager, r) && manager.ready();
  }
  // Nobody steps the clock any more: the shutdown must not wait for time.
  clock.release();
  manager.exit();
  return r;
}

enum class Outcome {
  kInitRefused,  // Vek_Init failed, nothing runs, a later Vek_Init works
  kCommError,    // state -3, the error callback told on every cycle since
  kRunning,      // ready with every board, the card read (and ejected)
  kFewerNodes,   // ready, but the addressing ended before the last board
  kBroken,       // anything else
};

const char* name_of(Outcome o) {
  switch (o) {
    case Outcome::kInitRefused: return "start refused";
    case Outcome::kCommError: return "communication error";
    case Outcome::kRunning: return "running";
    case Outcome::kFewerNodes: return "running with fewer boards";
    case Outcome::kBroken: return "broken";
  }
  return "?";
}

Outcome classify(const Run& r, const Scenario& sc) {
  if (!r.stepped || !r.broken.empty()) return Outcome::kBroken;
  if (!r.init_ok) return r.retry_ok ? Outcome::kInitRefused : Outcome::kBroken;
  if (r.state == VEK_STATE_COMM_ERROR) {
    // Told once per polling cycle, from the first that saw it.
    return r.error_reports > 0 && r.error_reports == r.error_cycles ? Outcome::kCommError : Outcome::kBroken;
  }
  if (r.error_reports != 0 || !r.ready) return Outcome::kBroken;
  if (r.nodes < sc.boards) return Outcome::kFewerNodes;
  if (r.nodes != sc.boards) return Outcome::kBroken;
  const bool card_as_planned =
      sc.eject ? r.card_state == VEK_CARD_NONE && r.card_taken : r.card_state == VEK_CARD_READY && r.card_id == kCardId;
  return card_as_planned ? Outcome::kRunning : Outcome::kBroken;
}

// What the link does with each failed call, and why.
std::vector<Outcome> allowed(const plat::SeamCall& failed, int64_t at_ms, Mode mode) {
  const bool once = mode == Mode::kOnce;
  switch (failed.op) {
    case SeamOp::kSerialOpen:
    case SeamOp::kSerialConfigure:
      // A port that cannot be opened or set up: Vek_Init fails, the link
      // stays closed.
      return {Outcome::kInitRefused};
    case SeamOp::kSerialGetCts:
      // A sense line that cannot be read counts as set ("every board has
      // its address"): after a reset the master resets again; during the
      // addressing it ends the addressing there, and the next exchange
      // cycle finds the line clear (a board still waits): -3.  A line dead
      // from then on never clears after a reset: -3 after the tenth.
      if (once) return {Outcome::kRunning, Outcome::kFewerNodes, Outcome::kCommError};
      return {Outcome::kCommError, Outcome::kFewerNodes};
    case SeamOp::kSerialWrite:
      // The master does not look at how its reset broadcast went out; a
      // bus fresh from power-on has no address to drop, and the addressing
      // goes ahead.  Any other packet that cannot be sent ends the link.
      if (once && at_ms >= 0 && at_ms < vek::JvsLink::kResetSettleMs) return {Outcome::kRunning};
      return {Outcome::kCommError};
    case SeamOp::kSerialRead:
      // A port that fails while a reply is awaited cannot be retried into
      // working: -3.
      return {Outcome::kCommError};
    case SeamOp::kSerialBytesWaiting:
    case SeamOp::kSerialPurge:
    case SeamOp::kSerialSetRts:
      // Not knowing what waits, the master reads a byte at a time; a purge
      // that fails leaves nothing behind on a quiet line; RTS is given up
      // on (boards do without it).  A line dead from then on fails the
      // next write or read: -3.
      if (once) return {Outcome::kRunning};
      return {Outcome::kCommError};
    default: return {};
  }
}

void sweep(const Scenario& sc, Mode mode) {
  const Run reference = run_once(sc, 0, mode);
  ASSERT_EQ(classify(reference, sc), Outcome::kRunning) << describe(reference);
  ASSERT_GT(reference.calls, 0u);
  int broken_runs = 0;
  for (uint64_t k = 1; k <= reference.calls; ++k) {
    const Run r = run_once(sc, k, mode);
    // Up to the failure the run is the reference run, call for call.
    ASSERT_EQ(r.failed.index, k) << "the run went otherwise before call " << k << ": " << describe(r);
    const Outcome outcome = classify(r, sc);
    const std::vector<Outcome> ok = allowed(r.failed, r.failed_at_ms, mode);
    if (std::find(ok.begin(), ok.end(), outcome) != ok.end()) continue;
    ADD_FAILURE() << "call " << k << " of " << reference.calls << " failing (" << plat::seam_op_name(r.failed.op)
                  << " at " << r.failed_at_ms << " ms): " << name_of(outcome) << ": " << describe(r);
    if (++broken_runs == 5) {
      ADD_FAILURE() << "stopping the sweep here";
      return;
    }
  }
}

TEST(SerialFaultSweep, EachCallFailingOnceFromStartToACardRead) { sweep(Scenario{1, false}, Mode::kOnce); }

TEST(SerialFaultSweep, ALineDeadFromEachCallOn) {
  if (!long_sweep()) GTEST_SKIP() << "ZEF_FAULT_SWEEP=long runs it";
  sweep(Scenario{1, true}, Mode::kFromThenOn);
}

TEST(SerialFaultSweep, TwoBoardsEachCallFailingOnceUpToTheCardsEjection) {
  if (!long_sweep()) GTEST_SKIP() << "ZEF_FAULT_SWEEP=long runs it";
  sweep(Scenario{2, true}, Mode::kOnce);
}

}  // namespace
