// The library loader on Windows.  The hooked functions are kernel32's
// LoadLibraryA and LoadLibraryExA, at the addresses kernel32 exports them
// under: every module's import of them (and GetProcAddress) leads there, so
// an inline hook on those entries sees every call, whichever module makes
// it.  (On newer Windows those entries are short stubs that jump on into
// kernelbase; the hook's relocation moves such a jump like any other.)
//
// Export lookup is GetProcAddress; the text of a failure is the system's
// message for the calling thread's last error (FormatMessageA), kept in a
// buffer of that thread.
#include <windows.h>

#include <cstring>

#include "platform/loader_hook.h"

namespace prowl {
namespace loader {
namespace {

using LoadLibraryFn = HMODULE(WINAPI*)(LPCSTR);
using LoadLibraryExFn = HMODULE(WINAPI*)(LPCSTR, HANDLE, DWORD);

std::atomic<void*> g_real_open{nullptr};
std::atomic<void*> g_real_open_ex{nullptr};
std::atomic<void (*)(const char*)> g_observer{nullptr};

void* kernel32_function(const char* name) {
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  return kernel32 != nullptr ? reinterpret_cast<void*>(GetProcAddress(kernel32, name)) : nullptr;
}

LoadLibraryFn real_open() {
  void* f = g_real_open.load();
  return f != nullptr ? reinterpret_cast<LoadLibraryFn>(f) : &LoadLibraryA;
}

HMODULE WINAPI open_replacement(LPCSTR file) {
  if (file != nullptr)
    if (auto observer = g_observer.load()) observer(file);
  return real_open()(file);
}

HMODULE WINAPI open_ex_replacement(LPCSTR file, HANDLE reserved, DWORD flags) {
  return reinterpret_cast<LoadLibraryExFn>(g_real_open_ex.load())(file, reserved, flags);
}

}  // namespace

Interception open_interception() {
  return {kernel32_function("LoadLibraryA"), reinterpret_cast<void*>(&open_replacement), &g_real_open};
}

Interception open_ex_interception() {
  return {kernel32_function("LoadLibraryExA"), reinterpret_cast<void*>(&open_ex_replacement), &g_real_open_ex};
}

void set_open_observer(void (*observer)(const char*)) { g_observer = observer; }

void* open_library(const char* name) { return reinterpret_cast<void*>(real_open()(name)); }

void* find_export(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

const char* last_error() {
  static thread_local char text[512];
  const DWORD error = GetLastError();
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                      text, sizeof text, nullptr);
  if (length == 0) return nullptr;
  text[length < sizeof text ? length : sizeof text - 1] = '\0';
  return text;
}

const char* engine_module_name() { return "engine.dll"; }

}  // namespace loader
}  // namespace prowl
