// The console object prowl hands to the engine in place of the menu
// module's own: what the engine prints shows on prowl's console.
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

  void Show() override {}
  void Setup() override {}
  void Close() override {}
  void ClearText() override {}
  bool IsShown() override { return false; }
  void Print(const char* format, ...) override;
  void PrintDeveloper(const char* format, ...) override;
  // The colour is not shown.
  void PrintInColour(const ConsoleColour& colour, const char* format, ...) override;
  void SetParentPanel(unsigned) override {}

 private:
  void print(const char* format, va_list args);
  ConsoleWindow& window_;
};

}  // namespace prowl
