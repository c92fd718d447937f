// Thread priorities on Windows: SetThreadPriority on the std::thread's own
// thread.
//
// With the posix-threads MinGW runtime, std::thread::native_handle() is a
// winpthreads pthread_t, not a Windows handle; winpthreads hands out the
// HANDLE of its thread with pthread_gethandle().  That works from any
// thread, which the seam needs: a library sets the priority of a worker it
// has just started as well as a worker's own (GetCurrentThread() would only
// cover the latter).  The handle stays owned by winpthreads: not closed here.
#include <windows.h>
#include <pthread.h>

#include "platform/thread.h"

namespace plat {

namespace {

int win32_priority(ThreadPriority p) {
  switch (p) {
    case ThreadPriority::BelowNormal: return THREAD_PRIORITY_BELOW_NORMAL;
    case ThreadPriority::Normal: return THREAD_PRIORITY_NORMAL;
    case ThreadPriority::Highest: return THREAD_PRIORITY_HIGHEST;
    case ThreadPriority::TimeCritical: return THREAD_PRIORITY_TIME_CRITICAL;
  }
  return THREAD_PRIORITY_NORMAL;
}

}  // namespace

bool set_thread_priority(std::thread& thread, ThreadPriority priority) {
  if (!thread.joinable()) return false;
  HANDLE h = static_cast<HANDLE>(pthread_gethandle(thread.native_handle()));
  if (h == nullptr) return false;
  // Windows lets any process raise its own threads up to TIME_CRITICAL
  // within its priority class, so unlike nice values this rarely fails.
  return SetThreadPriority(h, win32_priority(priority)) != FALSE;
}

// SetThreadDescription exists from Windows 10 1607 on: looked up at run
// time, so the DLLs still load on the cabinet's older Windows.
void set_this_thread_name(const char* name) {
  if (name == nullptr) return;
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const SetDescription set_description = [] {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    return kernel != nullptr ? reinterpret_cast<SetDescription>(
                                   reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                             : nullptr;
  }();
  if (set_description == nullptr) return;
  wchar_t wide[32] = {};
  for (size_t i = 0; i + 1 < sizeof wide / sizeof wide[0] && name[i] != '\0'; ++i)
    wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
  set_description(GetCurrentThread(), wide);
}

}  // namespace plat
