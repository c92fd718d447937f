// Reading the cabinet's INI file on Windows: the whole file (it is a few
// hundred bytes; anything past 1 MB is not a settings file and is ignored)
// through the C runtime, then the reader of ini_reader.cpp.
#include <cstdio>
#include <string>

#include "platform/os_backend.h"
#include "platform/win32/ini_reader.h"

namespace plat {
namespace detail {

int os_parse_ini_file(const char* path, IniHandler handler, void* user) {
  constexpr size_t kMaxFile = 1024 * 1024;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return -1;  // as inih: a missing file is -1
  std::string text;
  char buf[4096];
  size_t n;
  while (text.size() < kMaxFile && (n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  if (text.size() > kMaxFile) text.resize(kMaxFile);
  return parse_ini_text(text, handler, user);
}

}  // namespace detail
}  // namespace plat
