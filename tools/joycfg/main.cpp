// ZEFJOYCFG: the stick calibration tool (see stick_calibration.h).  A
// window with a menu; every 30 ms it reads the sticks and buttons through
// the I/O library, and after the eighth step it stores the values and
// closes.  No arguments (a lone --help or --version prints that text and
// opens nothing).  Exit status 1 when the I/O library did not
// start (standard error says why), else 0.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/debug.h"
#include "platform/window.h"
#include "tools/joycfg/io_failure.h"
#include "tools/joycfg/stick_calibration.h"
#include "vekman.h"

#ifndef ZEF_VERSION
#define ZEF_VERSION "unknown"
#endif

namespace {

constexpr const char* kHelp =
    "usage: ZEFJOYCFG\n"
    "The stick calibration tool: a window asks for the eight end positions of the\n"
    "two sticks, one after another, each confirmed with a button, and stores them\n"
    "for the I/O library (registry key Software\\Keldan\\source\\zefra).  It takes no\n"
    "arguments; any are ignored, but for these, alone on the command line:\n"
    "  --help     display this help and exit\n"
    "  --version  output version information and exit\n"
    "\n"
    "Settings, from the environment or the INI file ZEF_CONFIG names (default\n"
    "cabinet.ini in the working directory): serial.COM2, serial.sense and\n"
    "serial.sense_file (the JVS port), debug.output, and not on Windows\n"
    "registry.file (ZEF_REGISTRY_FILE), the file that stands in for the registry.\n"
    "\n"
    "Exit status: 0, or 1 when the I/O library did not start or no window opened.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    if (argv[1][2] == 'h') {
      std::fputs(kHelp, stdout);
    } else {
      std::printf("ZEFJOYCFG (ZEF cabinet) %s\n", ZEF_VERSION);
    }
    return 0;
  }
  joycfg::StickCalibration calibration;
  plat::Window* shown = nullptr;

  plat::WindowOptions options;
  options.title = joycfg::kWindowTitle;
  options.class_name = joycfg::kWindowClass;
  options.width = 640;
  options.height = 300;
  options.menus = {
      {"ファイル(&F)", {{"アプリケーションの終了(&X)", joycfg::kCommandExit}}},
      {"ヘルプ(&H)", {{"バージョン情報 ...(&A)", joycfg::kCommandAbout}}},
  };
  options.accelerators = {{'?', joycfg::kCommandAbout}, {'/', joycfg::kCommandAbout}};
  options.on_command = [&shown](int command) {
    if (shown == nullptr) return;
    if (command == joycfg::kCommandExit) shown->request_close();
    if (command == joycfg::kCommandAbout) shown->about_box("バージョン情報", joycfg::kAboutText);
  };

  const plat::FontRequest font{"", 16, false};
  std::unique_ptr<plat::Window> window = plat::Window::create(options, [&calibration, &font](plat::Canvas& canvas) {
    for (const joycfg::ScreenText& line : calibration.screen_text()) {
      canvas.draw_text(line.x, line.y, line.text, font, plat::Rgb{0, 0, 0});
    }
  });
  if (!window) return 1;
  shown = window.get();

  bool finished = false;
  const bool ticking = window->start_ticks(joycfg::kTickMs, [&] {
    AnalogVol sticks{};
    Vek_GetStickRaw(&sticks);
    const uint32_t buttons = Vek_GetSwRaw(1, joycfg::kButtonMask);
    if (calibration.tick(sticks, buttons) == joycfg::StickCalibration::Tick::kFinished && !finished) {
      finished = true;
      plat::debug_output(calibration.debug_text().c_str());
      // A key that cannot be written leaves nothing stored; the window
      // closes all the same.
      calibration.store();
      shown->request_close();
    }
    shown->request_repaint();
  });
  if (!ticking) window->warning_box("エラー", "タイマー作成失敗");
  // Without the I/O the values stay 0 and no button is ever seen: the
  // technician closes the window through the menu.  Standard error says
  // why, and the exit status tells a script the tool had no I/O.
  const bool io_started = Vek_Init();
  if (!io_started) {
    const std::string why = joycfg::io_failure_reason("COM2");
    std::fprintf(stderr, "ZEFJOYCFG: the I/O did not start: %s\n", why.c_str());
    std::fflush(stderr);
    // The box keeps the tool's own short text: a box wide enough for a
    // device path would cover the window it warns about.
    window->warning_box("エラー", "VEK初期化失敗");
  }

  window->run();
  window.reset();
  Vek_Exit();
  return io_started ? 0 : 1;
}
