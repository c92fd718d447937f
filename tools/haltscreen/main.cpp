// haltscreen FAULT [PARAMETER]: shows the fault on the whole screen for
// five seconds, then restarts the machine (see halt_screen.h; the setting
// restart.record turns the restart into a dry run).  A command line of
// exactly "--help" or "--version", which the cabinet never passes, prints
// that text instead and shows and restarts nothing.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/program.h"
#include "platform/restart.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "tools/haltscreen/halt_screen.h"

#ifndef ZEF_VERSION
#define ZEF_VERSION "unknown"
#endif

namespace {

constexpr const char* kHelp =
    "usage: haltscreen [vek N | service | coin]\n"
    "Shows a cabinet fault on the whole screen for five seconds, then restarts the\n"
    "machine.  The cabinet's software starts it with the fault's word:\n"
    "  vek N      the I/O board fault with its error number N\n"
    "  service    the service switch fault\n"
    "  coin       the coin fault\n"
    "The word is compared exactly (case matters); none, or any other, shows the\n"
    "generic fault text.  A window that cannot open ends it without a restart.\n"
    "  --help     display this help and exit (alone on the command line)\n"
    "  --version  output version information and exit (alone on the command line)\n"
    "\n"
    "Settings, from the environment or the INI file ZEF_CONFIG names (default\n"
    "cabinet.ini in the working directory): restart.record (ZEF_RESTART_RECORD),\n"
    "a dry run of the restart: the line \"reboot\" is appended to that file.\n"
    "\n"
    "Exit status: 0 after the screen, 1 when no window could be opened.\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string arguments = plat::command_line_arguments(argc, argv);
  if (arguments == "--help" || arguments == "--version") {
    if (arguments == "--help") {
      std::fputs(kHelp, stdout);
    } else {
      std::printf("haltscreen (ZEF cabinet) %s\n", ZEF_VERSION);
    }
    return 0;
  }
  const std::string text = haltscreen::fault_text(arguments);
  const haltscreen::TextPosition position = haltscreen::text_position(text);
  const plat::FontRequest font = haltscreen::text_font();

  plat::WindowOptions options;
  options.title = haltscreen::kWindowTitle;
  options.class_name = haltscreen::kWindowClass;
  options.width = haltscreen::kScreenWidth;
  options.height = haltscreen::kScreenHeight;
  options.popup = true;
  options.own_background = true;
  options.background = plat::Rgb{0, 0, 0};
  std::unique_ptr<plat::Window> window = plat::Window::create(options, [&](plat::Canvas& canvas) {
    canvas.draw_text(position.x, position.y, text, font, plat::Rgb{255, 255, 255});
  });
  // Without a window there is nothing to show: no restart either.
  if (!window) return 1;

  // The ticks come on the timer's thread; the fifth closes the window.
  // Without a timer the screen stays until closed by other means.
  haltscreen::TickCountdown countdown;
  plat::PeriodicTimer timer;
  plat::Window* shown = window.get();
  timer.start(haltscreen::kTickMs, [&countdown, shown] {
    if (countdown.tick()) shown->request_close();
  });
  window->run();
  timer.stop();
  window.reset();

  plat::restart_machine();
  return 0;
}
