#include "prowl/console.h"

#include <cstdio>
#include <vector>

namespace prowl {

Console::Console() : window_(ConsoleWindow::system()) {}
Console::Console(ConsoleWindow& window) : window_(window) {}

#if ZEF_ENGINE_DESTROY_SLOT
// The engine's `delete`: the object came from prowl's own `new` (the
// interface factory's replacement), so it goes back to prowl's heap.
void* Console::Destroy(unsigned flags) {
  void* const self = this;
  if (flags & kDestroyFreesMemory)
    delete this;
  else
    this->~Console();
  return self;
}
#endif

void Console::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print(format, args);
  va_end(args);
}

void Console::PrintDeveloper(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print(format, args);
  va_end(args);
}

void Console::PrintInColour(const ConsoleColour&, const char* format, ...) {
  va_list args;
  va_start(args, format);
  print(format, args);
  va_end(args);
}

// The whole text, however long: measured first, then formatted.
void Console::print(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int size = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (size <= 0) return;
  std::vector<char> text(static_cast<std::size_t>(size) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  window_.write(text.data(), static_cast<std::size_t>(size));
}

}  // namespace prowl
