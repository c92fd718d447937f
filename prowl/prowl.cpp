// The library's load-time entry: constructed when the library is loaded
// into the game process, it hooks the loader (prowl_library.h); destroyed
// at unload, it takes the hooks out before it stops the console input.
#include "prowl/hook.h"
#include "prowl/prowl_library.h"

namespace {

struct Library {
  Library() : console(prowl::ConsoleWindow::system()), prowl(hooks, console) { prowl.attach(); }
  // Members go in reverse order: the hooks (entries put back) before the
  // object their replacements reach; the console, a static of its own
  // constructed first, after both.
  prowl::ConsoleWindow& console;
  prowl::CProwl prowl;
  prowl::CHookTable hooks;
};

Library g_library;

}  // namespace
