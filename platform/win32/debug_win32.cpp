// The Win32 debug sink: every piece goes to the debugger with
// OutputDebugStringA, which takes the text in the ANSI code page, i.e. the
// Shift_JIS bytes as they are (a debugger shows nothing when none is
// attached, and the call costs next to nothing then).  As on POSIX, the
// setting debug.output = stderr also writes it to standard error, converted
// to UTF-8, for a developer running a program from a console or under Wine.
#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/codepage.h"
#include "platform/os_backend.h"
#include "platform/settings.h"

namespace plat {
namespace detail {

void os_debug_write(const char* sjis_text) {
  OutputDebugStringA(sjis_text);
  // Looked up on every piece so it can be switched on in a running process.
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
