// The shipping I/O library on the Win32 serial backend against jvs-board
// over a COM port: under Wine the port is the board's pseudo-terminal,
// mapped into the prefix by scripts/wine-tests.sh, which runs the Linux
// board beside Wine and names the port and the sense file in
// ZEF_TEST_JVS_BOARD_PORT and ZEF_TEST_JVS_BOARD_SENSE.  The board is shared
// by the run, so these tests only use what every enumeration sets afresh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/settings.h"
#include "vekman.h"
#include "vekman/library.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kPatienceMs = 60'000;  // Wine starts slowly on a loaded machine

bool eventually(const std::function<bool()>& pred, int ms = kPatienceMs) {
  const auto end = SteadyClock::now() + std::chrono::milliseconds(ms);
  while (SteadyClock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

std::atomic<int> g_frames{0};
std::atomic<int> g_errors{0};
void on_frame(int) { g_frames.fetch_add(1); }
void on_error(int) { g_errors.fetch_add(1); }

TEST(BoardOverComPort, EnumeratesExchangesAndStartsAgain) {
  const char* port = std::getenv("ZEF_TEST_JVS_BOARD_PORT");
  const char* sense = std::getenv("ZEF_TEST_JVS_BOARD_SENSE");
  if (port == nullptr || sense == nullptr) {
    GTEST_SKIP() << "no board: run under scripts/wine-tests.sh with build/release built";
  }
  plat::override_setting("serial.COM2", port);
  plat::override_setting("serial.sense", "file");
  plat::override_setting("serial.sense_file", sense);
  Vek_SetCallback(on_frame);
  Vek_SetErrorCallback(on_error);

  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    ASSERT_TRUE(Vek_Init());
    ASSERT_TRUE(eventually([] { return Vek_GetState() >= VEK_STATE_IDLE; })) << "state " << Vek_GetState();
    EXPECT_EQ(vek::library().link.node_count(), 1);
    EXPECT_NE(vek::library().link.node_info(1).identification[0], '\0');
    // A hundred exchanges in step: every reply read whole, none lost.
    const int frames = g_frames.load();
    ASSERT_TRUE(eventually([&] { return g_frames.load() >= frames + 100; })) << "state " << Vek_GetState();
    EXPECT_GE(Vek_GetState(), VEK_STATE_IDLE);
    EXPECT_EQ(g_errors.load(), 0);
    EXPECT_TRUE(Vek_Exit());
    EXPECT_EQ(Vek_GetState(), VEK_STATE_CLOSED);
  }
}

}  // namespace
