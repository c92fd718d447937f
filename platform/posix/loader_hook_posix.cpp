// The dynamic loader on Linux.  The hooked functions are the C library's
// own dlopen and dlmopen (looked up in libc.so.6, not through the symbol
// lookup, which may find a sanitizer's wrapper first), so every path into
// the loader passes the hooks.
//
// Search paths: glibc resolves a bare library name with the RUNPATH of the
// caller, which it takes from the return address; once hooked, that caller
// is this library.  Names with a path, and names of libraries already
// loaded (which glibc matches by their SONAME), are found as before.
#include <dlfcn.h>

#include "platform/loader_hook.h"

namespace prowl {
namespace loader {
namespace {

using OpenFn = void* (*)(const char*, int);
using OpenExFn = void* (*)(Lmid_t, const char*, int);

std::atomic<void*> g_real_open{nullptr};
std::atomic<void*> g_real_open_ex{nullptr};
std::atomic<void (*)(const char*)> g_observer{nullptr};

void* libc_function(const char* name) {
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (libc == nullptr) return nullptr;
  void* function = dlsym(libc, name);
  dlclose(libc);
  return function;
}

OpenFn real_open() {
  void* f = g_real_open.load();
  return f != nullptr ? reinterpret_cast<OpenFn>(f) : &dlopen;
}

void* open_replacement(const char* file, int flags) {
  if (file != nullptr)
    if (auto observer = g_observer.load()) observer(file);
  return real_open()(file, flags);
}

void* open_ex_replacement(Lmid_t namespace_id, const char* file, int flags) {
  return reinterpret_cast<OpenExFn>(g_real_open_ex.load())(namespace_id, file, flags);
}

}  // namespace

Interception open_interception() {
  return {libc_function("dlopen"), reinterpret_cast<void*>(&open_replacement), &g_real_open};
}

Interception open_ex_interception() {
  return {libc_function("dlmopen"), reinterpret_cast<void*>(&open_ex_replacement), &g_real_open_ex};
}

void set_open_observer(void (*observer)(const char*)) { g_observer = observer; }

void* open_library(const char* name) { return real_open()(name, RTLD_NOW); }

void* find_export(void* library, const char* name) { return dlsym(library, name); }

const char* last_error() { return dlerror(); }

const char* engine_module_name() { return "libengine.so"; }

}  // namespace loader
}  // namespace prowl
