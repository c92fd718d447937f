// The stick calibration: eight prompted stick positions, one after another.
// At each the technician holds the stick at its end and presses a button;
// the raw value of the channel that stick axis drives is recorded.  After
// the eighth the values go to the debug output and into the registry, where
// the I/O library's users read them as the sticks' limits.
//
// A button press counts only after the buttons were seen released (the
// armed flag), so a button held down across steps records one step, and a
// button already held when the tool starts counts at once.
//
// Plain logic: main.cpp feeds it one tick every 30 ms with what the I/O
// library read, and draws what screen_text() lays out.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vekman.h"

namespace joycfg {

inline constexpr char kWindowTitle[] = "ZEFJOYCFG";
inline constexpr char kWindowClass[] = "ZEFJOYCFG";
inline constexpr char kAboutText[] = "ZEFJOYCFG Version 1.0";

// Menu and accelerator commands.
inline constexpr int kCommandAbout = 104;
inline constexpr int kCommandExit = 105;

// The tick (ms).
inline constexpr unsigned kTickMs = 30;

// The buttons, in node 1's switch word: player 1's first byte bits 7, 1
// and 0 (bits 23, 17, 16) and second byte bit 7 (bit 15).
inline constexpr uint32_t kButtonMask = (1u << 23) | (1u << 17) | (1u << 16) | (1u << 15);

inline constexpr int kStepCount = 8;

// The key the values go under, in the current user's registry.
inline constexpr char kRegistryKey[] = "Software\\Keldan\\source\\zefra";

struct CalibrationStep {
  const char* prompt;      // Shift_JIS
  int channel;             // index into AnalogVol::raw
  const char* value_name;  // the registry value
};
// Step 0..7.
const CalibrationStep& calibration_step(int step);
// The prompt once every step is done (Shift_JIS).
const char* done_prompt();

// The registry values in the order they are written.
inline constexpr std::array<const char*, kStepCount> kStoreOrder = {"LXH", "LXL", "LYH", "LYL",
                                                                    "RYH", "RYL", "RZH", "RZL"};

struct ScreenText {
  int x;
  int y;
  std::string text;  // Shift_JIS
};

class StickCalibration {
 public:
  enum class Tick {
    kWaiting,   // nothing recorded
    kRecorded,  // a step's value recorded; more to come
    kFinished,  // the eighth value recorded: store and close
  };

  // One tick with the sticks and the buttons (masked with kButtonMask) as
  // read now.  After the eighth step every tick only refreshes the sticks.
  Tick tick(const AnalogVol& sticks, uint32_t buttons);

  int step() const { return step_; }
  bool armed() const { return armed_; }
  uint32_t value(int step) const { return values_[step]; }
  const AnalogVol& sticks() const { return sticks_; }

  // The current step's prompt, or the done prompt.
  std::string prompt() const;
  // What the window shows: the prompt at (10, 2), under it the eight raw
  // channel values ("%d") at x 10, y 30 + 20 * index.
  std::vector<ScreenText> screen_text() const;
  // The eight values for the debug output, one "%0x\n" line each, in step
  // order.
  std::string debug_text() const;

  // Writes the eight values as 32-bit numbers under kRegistryKey (created
  // when missing), in kStoreOrder.  false, with nothing or only part stored,
  // when the key cannot be created or a value cannot be written.
  bool store() const;

 private:
  int step_ = 0;
  bool armed_ = true;
  std::array<uint32_t, kStepCount> values_{};
  AnalogVol sticks_{};
};

}  // namespace joycfg
