// The POSIX debug sink: off unless debug.output is "stderr", which writes the
// text converted to UTF-8 so a developer's terminal shows it.
#include "platform/debug_sink_common.h"
#include "platform/os_backend.h"

namespace plat {
namespace detail {

void os_debug_write(const char* sjis_text) {
  if (debug_to_stderr()) debug_write_stderr(sjis_text);
}

}  // namespace detail
}  // namespace plat
