// The engine's dedicated server stand-in.
#include "game/dedicated.h"

#include <atomic>

namespace {
std::atomic<int> g_stop_server_calls{0};
}  // namespace

extern "C" {

void StopServer(void) { g_stop_server_calls.fetch_add(1); }

int DedicatedSim_StopServerCalls(void) { return g_stop_server_calls.load(); }

}  // extern "C"
