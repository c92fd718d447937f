// Stand-in for the engine's menu module: its interface factory hands out
// the module's own in-game console, which keeps what it is told to print.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "game/engine_interfaces.h"

#ifdef _WIN32
#define MENUSHELL_EXPORT extern "C" __declspec(dllexport)
#else
#define MENUSHELL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

class InGameConsole final : public IGameConsole {
 public:
#if ZEF_ENGINE_DESTROY_SLOT
  // The module's one console lives as long as the module: nothing to free.
  void* Destroy(unsigned) override { return this; }
#endif
  void Show() override {}
  void Setup() override {}
  void Close() override {}
  void ClearText() override {}
  bool IsShown() override { return true; }
  void Print(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    keep(format, args);
    va_end(args);
  }
  void PrintDeveloper(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    keep(format, args);
    va_end(args);
  }
  void PrintInColour(const ConsoleColour&, const char* format, ...) override {
    va_list args;
    va_start(args, format);
    keep(format, args);
    va_end(args);
  }
  void SetParentPanel(unsigned) override {}

  std::string text() {
    std::lock_guard<std::mutex> guard(lock_);
    return text_;
  }

 private:
  void keep(const char* format, va_list args) {
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    std::lock_guard<std::mutex> guard(lock_);
    text_ += line;
  }
  std::mutex lock_;
  std::string text_;
};

InGameConsole g_console;

}  // namespace

MENUSHELL_EXPORT void* CreateInterface(const char* name, int* return_code) {
  const bool known = name != nullptr && std::strcmp(name, kGameConsoleInterface) == 0;
  if (return_code != nullptr) *return_code = known ? kInterfaceOk : kInterfaceFailed;
  return known ? static_cast<IGameConsole*>(&g_console) : nullptr;
}

// For tests: the module's own console, and what it has printed so far
// (copied into buf, cut to its size).
MENUSHELL_EXPORT void* MenuShellSim_OwnConsole() { return static_cast<IGameConsole*>(&g_console); }
MENUSHELL_EXPORT void MenuShellSim_PrintedText(char* buf, std::size_t size) {
  if (size == 0) return;
  const std::string text = g_console.text();
  std::snprintf(buf, size, "%s", text.c_str());
}
