// ZEFJOYCFG: the stick calibration tool (see stick_calibration.h).  A
// window with a menu; every 30 ms it reads the sticks and buttons through
// the I/O library, and after the eighth step it stores the values and
// closes.  No arguments.
#include <memory>

#include "platform/debug.h"
#include "platform/window.h"
#include "tools/joycfg/stick_calibration.h"
#include "vekman.h"

int main() {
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
  // technician closes the window through the menu.
  if (!Vek_Init()) window->warning_box("エラー", "VEK初期化失敗");

  window->run();
  window.reset();
  Vek_Exit();
  return 0;
}
