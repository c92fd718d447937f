// vekman against the simulated bus at 115200 baud wire speed.  Prints:
//  - the exchange cycle period against the 16 ms polling sleep plus the
//    wire time of the bytes one cycle moves (86.8 us each).  The worker
//    exchanges while the polling thread sleeps, so a ratio below 1 shows
//    that overlap; above 1 the cycle is slower than the two in a row;
//  - a card's way from the slot to "identifier ready", in cycles and ms;
//  - the CPU the process spends per second while the bus idles, as a share
//    of one core (the polling thread, the link worker and the simulated
//    board, which answers inside the worker's writes).
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "sim/jvs/jvs_bus.h"
#include "vekman.h"
#include "vekman/library.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_frames{0};
void on_frame(int) { g_frames.fetch_add(1); }

bool wait_for(const std::function<bool()>& pred, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return pred();
}

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

constexpr double kByteUs = 1e6 * 10.0 / 115200.0;  // start, 8 data, stop

}  // namespace

int main() {
  jvssim::JvsBus bus(1);
  bus.set_wire_time(true);
  bus.register_as("COM2");
  Vek_SetCallback(on_frame);
  if (!Vek_Init() || !wait_for([] { return Vek_IsEnable(); }, 20000)) {
    std::fprintf(stderr, "bus did not come up (state %d)\n", Vek_GetState());
    return 1;
  }
  wait_for([] { return g_frames.load() > 20; }, 5000);

  // --- cycle period
  const int measure_frames = 250;
  const auto s0 = bus.stats();
  const int f0 = g_frames.load();
  const auto t0 = Clock::now();
  wait_for([&] { return g_frames.load() >= f0 + measure_frames; }, 60000);
  const auto t1 = Clock::now();
  const auto s1 = bus.stats();
  const int frames = g_frames.load() - f0;
  const double period_ms = std::chrono::duration<double, std::milli>(t1 - t0).count() / frames;
  const double bytes_per_cycle =
      static_cast<double>((s1.bytes_from_master - s0.bytes_from_master) + (s1.bytes_to_master - s0.bytes_to_master)) /
      frames;
  const double floor_ms = 16.0 + bytes_per_cycle * kByteUs / 1000.0;

  // --- idle CPU
  const double cpu0 = process_cpu_seconds();
  const auto w0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double cpu_share =
      (process_cpu_seconds() - cpu0) / std::chrono::duration<double>(Clock::now() - w0).count();

  // --- card insertion to identifier ready
  Vek_EnableCardIn();
  const int cf0 = g_frames.load();
  const auto c0 = Clock::now();
  bus.insert_card(jvssim::Card{});
  const bool card_ok = wait_for([] { return Vek_GetCardState() == VEK_CARD_READY; }, 20000);
  const double card_ms = std::chrono::duration<double, std::milli>(Clock::now() - c0).count();
  const int card_cycles = g_frames.load() - cf0;

  Vek_Exit();

  std::printf("%-44s %12s %12s %8s\n", "measure", "value", "baseline", "ratio");
  std::printf("%-44s %9.2f ms %9.2f ms %8.3f\n", "exchange cycle period vs 16 ms + wire time", period_ms,
              floor_ms, period_ms / floor_ms);
  std::printf("%-44s %9.1f B\n", "bytes on the wire per cycle", bytes_per_cycle);
  if (card_ok) {
    std::printf("%-44s %9d cy %9.1f ms\n", "card inserted to identifier ready", card_cycles, card_ms);
  } else {
    std::printf("%-44s %12s\n", "card inserted to identifier ready", "FAILED");
  }
  std::printf("%-44s %11.4f  %11s\n", "idle CPU, share of one core", cpu_share, "");
  return card_ok ? 0 : 1;
}
