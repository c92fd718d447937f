// haltscreen FAULT [PARAMETER]: shows the fault on the whole screen for
// five seconds, then restarts the machine (see halt_screen.h; the setting
// restart.record turns the restart into a dry run).
#include <memory>
#include <string>

#include "platform/program.h"
#include "platform/restart.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "tools/haltscreen/halt_screen.h"

int main(int argc, char** argv) {
  const std::string text = haltscreen::fault_text(plat::command_line_arguments(argc, argv));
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
