// POSIX: dlclose runs the library's destructors without a lock that the
// library's threads need to end, so they are joined there; nothing is
// pinned, and an exiting process runs destructors before threads end.
#include "platform/module.h"

namespace plat {

void keep_this_module_loaded() {}

bool process_is_exiting() { return false; }

}  // namespace plat
