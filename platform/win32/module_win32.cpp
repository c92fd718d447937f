// Windows: pinning the module that holds this code, and asking the loader
// whether the process is on its way out.
//
// zefplat is linked statically into each DLL, so the address of
// keep_this_module_loaded lies inside the DLL that calls it: that is the
// module pinned.  RtlDllShutdownInProgress is ntdll's answer to "is this DLL
// teardown the end of the process"; it has no import library entry in
// every toolchain, so it is looked up at run time.
#include <windows.h>

#include <atomic>

#include "platform/module.h"

namespace plat {

void keep_this_module_loaded() {
  static std::atomic<bool> pinned{false};
  if (pinned.exchange(true)) return;
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCSTR>(&keep_this_module_loaded), &self);
}

namespace {

using ShutdownInProgress = BOOLEAN(WINAPI*)();

ShutdownInProgress find_shutdown_query() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr ? reinterpret_cast<ShutdownInProgress>(
                                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")))
                          : nullptr;
}

// Looked up while the module loads, before it starts any thread: a
// function-local static would be initialised under the C++ runtime's guard
// lock, which a thread ended at process exit may hold.
const ShutdownInProgress g_shutdown_query = find_shutdown_query();

}  // namespace

bool process_is_exiting() {
  // Asked before this file's own initialisation (another file's static
  // constructor): looked up on the spot.
  const ShutdownInProgress query = g_shutdown_query != nullptr ? g_shutdown_query : find_shutdown_query();
  return query != nullptr && query() != FALSE;
}

}  // namespace plat
