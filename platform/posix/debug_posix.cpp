// The POSIX debug sink: off unless debug.output is "stderr", which writes the
// text converted to UTF-8 so a developer's terminal shows it.
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/codepage.h"
#include "platform/os_backend.h"
#include "platform/settings.h"

namespace plat {
namespace detail {

void os_debug_write(const char* sjis_text) {
  // Looked up on every piece so it can be switched on in a running process
  // (tests do); debug output is rare enough for that.
  if (setting_or("debug.output", "") != "stderr") return;
  const std::string utf8 = cp932_to_utf8(sjis_text);
  // One write per piece, under a lock, so lines from threads never mix.
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  std::fflush(stderr);
}

}  // namespace detail
}  // namespace plat
