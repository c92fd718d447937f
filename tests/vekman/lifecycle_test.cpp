// Starting and stopping the I/O library from every thread the game may call
// it on: its own threads, the frame and error callbacks (which run on the
// library's polling thread), and both at once.
//
// The crossing exits run in real time: their callback waits, by design, for
// the game's own thread, which no stepped clock can step.
#include <future>

#include "cabinet_fixture.h"

namespace {

using vektest::Cabinet;
using vektest::eventually;
using vektest::fast_clock;
using vektest::kStartMs;

// Runs f on a thread of its own and waits for it: a call that deadlocks
// fails the test instead of hanging the run (the process then ends, the
// stuck thread with it).
bool returns_within(std::function<void()> f, int seconds) {
  auto done = std::async(std::launch::async, std::move(f));
  if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) return true;
  std::fprintf(stderr, "call did not return: deadlocked\n");
  std::fflush(stderr);
  std::_Exit(3);
}

// The game's callbacks for these tests.  Plain functions, as the library
// takes them; the state they share with the test is atomic.
std::atomic<int> g_callback_exits{0};
std::atomic<bool> g_exit_from_callback{false};
std::atomic<bool> g_in_callback{false};
std::atomic<bool> g_main_exit_started{false};
std::atomic<int> g_errors_seen{0};
std::atomic<int> g_closed_reports{0};

// Inside the callback, waits (real time) until the test's own Vek_Exit is
// under way, then exits from the callback as well: the two exits cross.
void exit_when_main_exits() {
  if (!g_exit_from_callback.load()) return;
  g_exit_from_callback.store(false);
  g_in_callback.store(true);
  while (!g_main_exit_started.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Vek_Exit();
  g_callback_exits.fetch_add(1);
}
void frame_exits(int) { exit_when_main_exits(); }
void error_exits(int state) {
  g_errors_seen.fetch_add(1);
  if (state == VEK_STATE_CLOSED) g_closed_reports.fetch_add(1);
  exit_when_main_exits();
}

enum class Callback { Frame, Error };
struct CrossingCase {
  const char* what;
  Callback callback;
};

class CrossingExits : public Cabinet, public ::testing::WithParamInterface<CrossingCase> {};

// The callback's Vek_Exit and the game's own Vek_Exit meet: neither may
// wait for the other.
TEST_P(CrossingExits, AnExitFromACallbackAndOneFromTheGameBothReturn) {
  auto& bus = start(1, fast_clock());
  if (GetParam().callback == Callback::Frame) {
    Vek_SetCallback(frame_exits);
  } else {
    Vek_SetErrorCallback(error_exits);
    bus.drop_sense(true);  // a cable pulled: -3 every cycle from now on
    ASSERT_TRUE(eventually([] { return g_errors_seen.load() > 0; }));
  }
  g_exit_from_callback.store(true);
  ASSERT_TRUE(eventually([] { return g_in_callback.load(); }));
  EXPECT_TRUE(returns_within(
      [] {
        g_main_exit_started.store(true);
        Vek_Exit();
      },
      60));
  EXPECT_TRUE(eventually([] { return g_callback_exits.load() == 1; }));
  EXPECT_EQ(Vek_GetState(), VEK_STATE_CLOSED);
  // Stopped for good: no cycle, no callback after the exits.
  const uint64_t cycles = vek::library().manager.cycles();
  const int errors = g_errors_seen.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(vek::library().manager.cycles(), cycles);
  EXPECT_EQ(g_errors_seen.load(), errors);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, CrossingExits,
                         ::testing::Values(CrossingCase{"frame", Callback::Frame},
                                           CrossingCase{"error", Callback::Error}),
                         [](const auto& info) { return std::string(info.param.what); });

// An exit stops the polling thread before it closes the link: the "closed"
// that the exit itself causes is never reported as a link error.
TEST_F(Cabinet, AnExitIsNeverReportedAsAnErrorOnTheWay) {
  // Every library wait yields at once: the polling thread samples the link
  // state nonstop, so a "closed" visible before it stops is seen.
  static plat::ScaledClock instant(0.0);
  Vek_SetErrorCallback(error_exits);
  make_bus(1, instant);
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Vek_Init());
    ASSERT_TRUE(eventually([] {
      const int s = Vek_GetState();
      return s == VEK_STATE_IDLE || s == VEK_STATE_RELEASED || s == VEK_STATE_EXCHANGING;
    }));
    ASSERT_TRUE(Vek_Exit());
    EXPECT_EQ(Vek_GetState(), VEK_STATE_CLOSED);
  }
  EXPECT_EQ(g_closed_reports.load(), 0);
}

// The game restarts the I/O from its error callback, as the error states
// invite ("until Vek_Exit and a new Vek_Init").
std::atomic<int> g_restarts{0};
std::atomic<int> g_restart_result{-1};
std::atomic<jvssim::JvsBus*> g_bus{nullptr};
void error_restarts(int) {
  if (g_restarts.load() > 0) return;
  g_restarts.fetch_add(1);
  Vek_Exit();
  g_bus.load()->drop_sense(false);  // the cable is back
  g_restart_result.store(Vek_Init() ? 1 : 0);
}
std::atomic<int> g_frames{0};
void count_frames(int) { g_frames.fetch_add(1); }

TEST_F(Cabinet, AnExitAndInitFromTheErrorCallbackRestartsTheBus) {
  auto& bus = start(1);
  g_bus.store(&bus);
  Vek_SetCallback(count_frames);
  Vek_SetErrorCallback(error_restarts);
  const int resets = bus.stats().resets;
  bus.drop_sense(true);
  // The next exchange ends in the error, the cycle after it reports it:
  // the callback restarts the library there, with a fresh bus reset.
  cycles(2);
  EXPECT_EQ(g_restart_result.load(), 1);
  EXPECT_EQ(bus.stats().resets, resets + 1);
  EXPECT_EQ(Vek_GetState(), VEK_STATE_OPENING);
  // Enumeration, then cycles again.
  advance(kStartMs);
  EXPECT_GE(Vek_GetState(), VEK_STATE_IDLE);
  const int frames = g_frames.load();
  cycles(10);
  EXPECT_EQ(g_frames.load(), frames + 10);
  bus.set_switch_word(1, 0x00100000);
  settle();
  EXPECT_EQ(Vek_GetSw(1), 0x00100000);
  // A second start while this one runs is still refused, and the exit
  // from the game's thread ends it.
  EXPECT_FALSE(Vek_Init());
  EXPECT_TRUE(Vek_Exit());
  EXPECT_EQ(Vek_GetState(), VEK_STATE_CLOSED);
  // And it starts again from the game's thread.
  EXPECT_TRUE(Vek_Init());
  advance(kStartMs);
  EXPECT_GE(Vek_GetState(), VEK_STATE_IDLE);
}

}  // namespace
