// The OS's library loader, as prowl intercepts it and uses it.
//
// Two loader functions are hooked: the plain "open a library by name"
// (dlopen; LoadLibraryA on Windows), whose replacement tells the observer
// the name before the call goes on, and its extended form (dlmopen;
// LoadLibraryExA), whose replacement only passes the call on.
#pragma once

#include <atomic>

namespace prowl {
namespace loader {

struct Interception {
  void* target;                  // the loader's function
  void* replacement;             // ours, with the same signature
  std::atomic<void*>* original;  // receives the trampoline to the real one
};

Interception open_interception();
Interception open_ex_interception();

// Called with the name of every library opened by name (not null), on the
// opening thread, before the real open.
void set_open_observer(void (*observer)(const char* name));

// Opens a library through the real open function (the hooks' trampolines
// once they are in place); nullptr on failure.
void* open_library(const char* name);
// An exported function of an open library; nullptr when there is none.
void* find_export(void* library, const char* name);
// The loader's text for the last failure of the calling thread; nullptr
// when it has none.
const char* last_error();

// File name of the engine's main module, as open_library() takes it.
const char* engine_module_name();

}  // namespace loader
}  // namespace prowl
