// A game that returns from main with the I/O running: no Vek_Exit, so the
// library's own teardown stops its threads while the process's other
// objects are being destroyed.  The frame callback writes debug text and
// reads settings for the whole teardown, the way the polling thread's own
// debug lines do; whatever those calls use must still exist when the
// library's destructor stops the thread.  Run by ctest; the ASan build
// turns a use after free into a failed run.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/debug.h"
#include "platform/settings.h"
#include "sim/jvs/jvs_bus.h"
#include "vekman.h"

namespace {

std::atomic<bool> g_busy{false};

// Each call lasts 20 ms of nonstop debug writes and settings lookups, so
// the teardown always finds the callback running.
void on_frame(int) {
  g_busy.store(true);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  while (std::chrono::steady_clock::now() < end) {
    plat::debug_output("frame\n");
    (void)plat::setting("debug.output");
  }
}

}  // namespace

int main() {
  // Settings made after the library exists (as a game's own startup would):
  // the overrides live on the heap, where a use after free shows.
  plat::override_setting("teardown.marker", "set");
  static jvssim::JvsBus bus(1);
  bus.register_as("COM2");
  Vek_SetCallback(on_frame);
  if (!Vek_Init()) {
    std::fprintf(stderr, "Vek_Init failed\n");
    return 1;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!g_busy.load() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!g_busy.load()) {
    std::fprintf(stderr, "the bus never came up (state %d)\n", Vek_GetState());
    return 1;
  }
  return 0;  // no Vek_Exit: the library's teardown ends the threads
}
