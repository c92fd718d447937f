// The Win32 debug sink: every piece goes to the debugger with
// OutputDebugStringA, which takes the text in the ANSI code page, i.e. the
// Shift_JIS bytes as they are (a debugger shows nothing when none is
// attached, and the call costs next to nothing then).  As on POSIX, the
// setting debug.output = stderr also writes it to standard error, converted
// to UTF-8, for a developer running a program from a console or under Wine.
#include <windows.h>

#include "platform/debug_sink_common.h"
#include "platform/os_backend.h"

namespace plat {
namespace detail {

void os_debug_write(const char* sjis_text) {
  OutputDebugStringA(sjis_text);
  if (debug_to_stderr()) debug_write_stderr(sjis_text);
}

}  // namespace detail
}  // namespace plat
