// The console object prowl hands to the engine in place of the menu
// module's own: what the engine prints shows on prowl's console.  Its
// table of operations is the engine's (game/engine_interfaces.h): on
// Windows one slot for the destructor, as a Visual C++ engine calls it.
#pragma once

#include <cstdarg>

#include "game/engine_interfaces.h"
#include "platform/console_window.h"

namespace prowl {

class Console final : public IGameConsole {
 public:
  // Prints to the process's console.
  Console();
  explicit Console(ConsoleWindow& window);

#if ZEF_ENGINE_DESTROY_SLOT
  void* ZEF_THISCALL Destroy(unsigned flags) override;
#endif
  void ZEF_THISCALL Show() override {}
  void ZEF_THISCALL Setup() override {}
  void ZEF_THISCALL Close() override {}
  void ZEF_THISCALL ClearText() override {}
  bool ZEF_THISCALL IsShown() override { return false; }
  void Print(const char* format, ...) override;
  void PrintDeveloper(const char* format, ...) override;
  // The colour is not shown.
  void PrintInColour(const ConsoleColour& colour, const char* format, ...) override;
  void ZEF_THISCALL SetParentPanel(unsigned) override {}

 private:
  void print(const char* format, va_list args);
  ConsoleWindow& window_;
};

}  // namespace prowl
