// Compiled with the Shift_JIS execution character set: the prompts below
// are the bytes the window shows.
#include "tools/joycfg/stick_calibration.h"

#include <cstdio>
#include <cstring>

#include "platform/registry.h"

namespace joycfg {

namespace {

// The analog channels of node 1 as the cabinet wires the sticks:
// AnalogVol::raw[1] right stick forward and back, raw[2] right stick twist,
// raw[3] left stick left and right, raw[4] left stick forward and back.
const CalibrationStep kSteps[kStepCount] = {
    {"左スティックを左にいっぱい倒してボタンを押してください", 3, "LXL"},
    {"左スティックを右にいっぱい倒してボタンを押してください", 3, "LXH"},
    {"左スティックを奥にいっぱい倒してボタンを押してください", 4, "LYL"},
    {"左スティックを手前にいっぱい倒してボタンを押してください", 4, "LYH"},
    {"右スティックを奥にいっぱい倒してボタンを押してください", 1, "RYH"},
    {"右スティックを手前にいっぱい倒してボタンを押してください", 1, "RYL"},
    {"右スティックを左にいっぱい捻ってボタンを押してください", 2, "RZL"},
    {"右スティックを右にいっぱい捻ってボタンを押してください", 2, "RZH"},
};

}  // namespace

const CalibrationStep& calibration_step(int step) { return kSteps[step]; }

const char* done_prompt() { return "完了"; }

StickCalibration::Tick StickCalibration::tick(const AnalogVol& sticks, uint32_t buttons) {
  sticks_ = sticks;
  if (step_ >= kStepCount) return Tick::kWaiting;
  if ((buttons & kButtonMask) == 0) {
    armed_ = true;
    return Tick::kWaiting;
  }
  if (!armed_) return Tick::kWaiting;
  armed_ = false;
  values_[step_] = sticks_.raw[kSteps[step_].channel];
  ++step_;
  return step_ == kStepCount ? Tick::kFinished : Tick::kRecorded;
}

std::string StickCalibration::prompt() const { return step_ < kStepCount ? kSteps[step_].prompt : done_prompt(); }

std::vector<ScreenText> StickCalibration::screen_text() const {
  std::vector<ScreenText> lines;
  lines.push_back(ScreenText{10, 2, prompt()});
  for (int i = 0; i < 8; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", static_cast<int>(sticks_.raw[i]));
    lines.push_back(ScreenText{10, 30 + 20 * i, number});
  }
  return lines;
}

std::string StickCalibration::debug_text() const {
  std::string text;
  for (uint32_t v : values_) {
    char line[16];
    std::snprintf(line, sizeof line, "%0x\n", static_cast<unsigned>(v));
    text += line;
  }
  return text;
}

bool StickCalibration::store() const {
  std::optional<plat::RegistryKey> key = plat::RegistryKey::create(kRegistryKey);
  if (!key) return false;
  bool ok = true;
  for (const char* name : kStoreOrder) {
    for (int step = 0; step < kStepCount; ++step) {
      if (std::strcmp(kSteps[step].value_name, name) == 0) ok = key->set_dword(name, values_[step]) && ok;
    }
  }
  return ok;
}

}  // namespace joycfg
