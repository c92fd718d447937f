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

bool process_is_exiting() {
  using ShutdownInProgress = BOOLEAN(WINAPI*)();
  static const ShutdownInProgress query = [] {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr ? reinterpret_cast<ShutdownInProgress>(
                                  reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")))
                            : nullptr;
  }();
  return query != nullptr && query() != FALSE;
}

}  // namespace plat
