// A stand-in engine process: loads its main module, then (unless "-")
// prowl, then its menu module, and asks the menu module's factory for the
// console.  It then prints every command the engine client is given on
// that console, until "quit".  Finally it unloads prowl and asks the
// factory again.
//
//   prowl_engine_host ENGINE_SO PROWL_SO|- MENUSHELL_SO
//
// What it reports goes to its standard output, the test's terminal (on
// Windows a pipe of the test's).  On Windows it loads the modules with
// LoadLibraryA, as the engine does, and prowl.dll stays loaded once its
// console runs (it pins itself), so its hook outlives the unload.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstring>

#include "game/engine_interfaces.h"

namespace {

#ifdef _WIN32
void* open_module(const char* name, bool) { return reinterpret_cast<void*>(LoadLibraryA(name)); }
void* module_symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void close_module(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
const char* open_error() { return "LoadLibraryA failed"; }
#else
void* open_module(const char* name, bool global) { return dlopen(name, RTLD_NOW | (global ? RTLD_GLOBAL : 0)); }
void* module_symbol(void* library, const char* name) { return dlsym(library, name); }
void close_module(void* library) { dlclose(library); }
const char* open_error() { return dlerror(); }
#endif

template <typename T>
T symbol(void* library, const char* name) {
  return reinterpret_cast<T>(module_symbol(library, name));
}

void report(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  void* engine = open_module(argv[1], true);
  if (engine == nullptr) return 3;
  void* prowl = nullptr;
  if (std::strcmp(argv[2], "-") != 0) {
    prowl = open_module(argv[2], false);
    if (prowl == nullptr) {
      std::fprintf(stderr, "%s\n", open_error());
      return 4;
    }
  }
  void* menu = open_module(argv[3], false);
  if (menu == nullptr) return 5;
  auto factory = symbol<CreateInterfaceFn>(menu, "CreateInterface");
  if (factory == nullptr) {
    report("menu module without factory loaded\n");
    return 0;
  }
  auto own_console = symbol<void* (*)()>(menu, "MenuShellSim_OwnConsole");
  auto next_command = symbol<void (*)(char*, std::size_t)>(engine, "EngineSim_NextCommand");

  int rc = -1;
  auto* console = static_cast<IGameConsole*>(factory(kGameConsoleInterface, &rc));
  const bool own = console == own_console();
  report(own ? "menu module console\n" : "hooked console\n");
  console->Print("console ready %d\n", 3);
  if (own) {
    // The menu module's console keeps what it prints in the game.
    auto printed = symbol<void (*)(char*, std::size_t)>(menu, "MenuShellSim_PrintedText");
    char text[256];
    printed(text, sizeof text);
    std::printf("in-game console holds: %s", text);
    std::fflush(stdout);
  } else {
    for (;;) {
      char command[2048];
      next_command(command, sizeof command);
      console->Print("engine ran: %s", command);
      if (std::strcmp(command, "quit\n") == 0) break;
    }
    DeleteInterface(console);
  }

  if (prowl != nullptr) {
    close_module(prowl);
    console = static_cast<IGameConsole*>(factory(kGameConsoleInterface, &rc));
    report(console == own_console() ? "after unload: menu module console\n" : "after unload: hooked console\n");
  }
  return 0;
}
