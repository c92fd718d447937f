// The card slot's motor state machine, one step at a time: what it does with
// each thing its sensors and timer can show in each card state.
#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"
#include "vekman/card_state_machine.h"
#include "vekman/vek_manager.h"

namespace {

using vek::CardMotor;

// The timer grows one polling cycle per step: the limit itself is not yet
// "above the limit", the next step's value is.
constexpr float kAtLimit = static_cast<float>(vek::kCardMotorLimitMs);
// With a 4000 ms limit and a 16 ms polling cycle this is 4016 ms, the first value on the timer's
// grid that counts as too long. A float holds both limit values exactly, so the boundary cases
// don't depend on rounding.
constexpr float kPastLimit = static_cast<float>(vek::kCardMotorLimitMs + vek::kPollMs);
// 48 ms, far below the limit, for rows where the sensors or the state alone must decide.
constexpr float kEarly = 3.0f * vek::kPollMs;

// What the sensors see.
struct Sensors {
  bool in, mouth;
};
// Both sensors clear means the slot is empty. From every state in the table this reading leads to
// kNone, whatever the timer says.
constexpr Sensors kNoCard{false, false};
// The sensors can't tell the two apart, so the state has to: past the limit this reading reverses
// the motor when drawing in, but only stops it when pushing out.
constexpr Sensors kAtMouth{false, true};  // pushed in, or pushed out and waiting to be taken
constexpr Sensors kHalfWay{true, true};   // between the two
// The one reading that completes drawing in. It is expected to win over an expired timer, so a
// card that arrives late is still accepted.
constexpr Sensors kFullyIn{true, false};

// The debug lines: drawing in started and done, pushing out started and done,
// ready to read.
enum Line { kNoLine, kInStarted, kInDone, kOutStarted, kOutDone, kPrepared };

// The literals here are UTF-8 while the step's debug lines are CP932, so the expected text is
// converted before the bytes are compared.
std::string line_text(Line line) {
  switch (line) {
    // Stands for a step that writes nothing; the test turns a null debug_line into the same empty
    // string.
    case kNoLine: return "";
    case kInStarted: return plat::utf8_to_cp932("CARD:引き込み開始\n");
    case kInDone: return plat::utf8_to_cp932("CARD:引き込み完了\n");
    case kOutStarted: return plat::utf8_to_cp932("CARD:吐き出し開始\n");
    case kOutDone: return plat::utf8_to_cp932("CARD:吐き出し完了\n");
    case kPrepared: return plat::utf8_to_cp932("CARD:準備完了\n");
  }
  return "?";
}

// Lets a failed comparison print a word such as "stop" instead of the raw value of a scoped enum.
const char* motor_text(CardMotor m) {
  switch (m) {
    // No new order to the motor. A motor already running has to keep running through such steps,
    // as in the "still moving" row.
    case CardMotor::kLeave: return "leave";
    case CardMotor::kIn: return "in";
    case CardMotor::kOut: return "out";
    case CardMotor::kStop: return "stop";
  }
  return "?";
}

// Short names for the table.
constexpr int kNone = VEK_CARD_NONE, kDrawingIn = VEK_CARD_DRAWING_IN, kPushingOut = VEK_CARD_PUSHING_OUT,
              kDrawnIn = VEK_CARD_DRAWN_IN, kReading = VEK_CARD_READING, kReady = VEK_CARD_READY,
              kFailed = VEK_CARD_FAILED;
constexpr bool kEnabled = true, kDisabled = false;
// A restart is expected exactly where the motor starts in a direction, so each movement is timed
// from zero.
constexpr bool kRestart = true, kTimerRuns = false;
constexpr bool kRead = true, kNoRead = false;
constexpr CardMotor kLeave = CardMotor::kLeave, kIn = CardMotor::kIn, kOut = CardMotor::kOut, kStop = CardMotor::kStop;

// The table fills this by position, so the field order must match the columns. Swapping two
// neighbouring bools such as restart_timer and request_read would still compile and silently
// change what the rows mean.
struct Case {
  const char* name;
  // Before the step.
  int state;
  Sensors sensors;
  // Only an empty slot heeds this: a card already being drawn in carries on after card-in is
  // disabled.
  bool card_in_enabled;
  // Milliseconds since the timer last restarted; the limit applies only when this is strictly
  // greater.
  float timer_ms;
  // The step.
  int next_state;
  CardMotor motor;
  bool restart_timer;
  // Expected only from the step that leaves kDrawnIn, even if the card has just gone. The kReading
  // rows expect no second request.
  bool request_read;
  Line line;
};

// clang-format off
const Case kCases[] = {
  // before: state, sensors, card-in, timer; after: state, motor, timer, read, debug line
  {"empty slot stays empty",
   kNone,       kNoCard,  kEnabled,  kEarly,     kNone,       kLeave, kTimerRuns, kNoRead, kNoLine},
  {"card-in disabled: a card waits at the mouth",
   kNone,       kAtMouth, kDisabled, kEarly,     kNone,       kLeave, kTimerRuns, kNoRead, kNoLine},
  {"a card at the mouth is drawn in",
   kNone,       kAtMouth, kEnabled,  kPastLimit, kDrawingIn,  kIn,    kRestart,   kNoRead, kInStarted},
  {"either sensor starts the motor",
   kNone,       kFullyIn, kEnabled,  kEarly,     kDrawingIn,  kIn,    kRestart,   kNoRead, kInStarted},

  {"pulled back while drawing in",
   kDrawingIn,  kNoCard,  kEnabled,  kEarly,     kNone,       kStop,  kTimerRuns, kNoRead, kNoLine},
  {"pulled back after the limit",
   kDrawingIn,  kNoCard,  kEnabled,  kPastLimit, kNone,       kStop,  kTimerRuns, kNoRead, kNoLine},
  {"still moving",
   kDrawingIn,  kHalfWay, kEnabled,  kEarly,     kDrawingIn,  kLeave, kTimerRuns, kNoRead, kNoLine},
  {"card-in disabled while drawing in",
   kDrawingIn,  kAtMouth, kDisabled, kEarly,     kDrawingIn,  kLeave, kTimerRuns, kNoRead, kNoLine},
  {"fully in",
   kDrawingIn,  kFullyIn, kEnabled,  kEarly,     kDrawnIn,    kStop,  kTimerRuns, kNoRead, kInDone},
  {"fully in wins over the limit",
   kDrawingIn,  kFullyIn, kEnabled,  kPastLimit, kDrawnIn,    kStop,  kTimerRuns, kNoRead, kInDone},
  {"half-way at the limit: not yet",
   kDrawingIn,  kHalfWay, kEnabled,  kAtLimit,   kDrawingIn,  kLeave, kTimerRuns, kNoRead, kNoLine},
  {"half-way past the limit: stuck",
   kDrawingIn,  kHalfWay, kEnabled,  kPastLimit, kFailed,     kStop,  kTimerRuns, kNoRead, kNoLine},
  {"at the mouth past the limit: pushed back",
   kDrawingIn,  kAtMouth, kEnabled,  kPastLimit, kPushingOut, kOut,   kRestart,   kNoRead, kOutStarted},

  {"pushing out",
   kPushingOut, kHalfWay, kEnabled,  kEarly,     kPushingOut, kLeave, kTimerRuns, kNoRead, kNoLine},
  {"waiting at the mouth to be taken",
   kPushingOut, kAtMouth, kEnabled,  kAtLimit,   kPushingOut, kLeave, kTimerRuns, kNoRead, kNoLine},
  {"not out by the limit: the motor rests",
   kPushingOut, kAtMouth, kEnabled,  kPastLimit, kPushingOut, kStop,  kTimerRuns, kNoRead, kNoLine},
  {"taken",
   kPushingOut, kNoCard,  kEnabled,  kEarly,     kNone,       kStop,  kTimerRuns, kNoRead, kOutDone},
  {"taken after the limit",
   kPushingOut, kNoCard,  kDisabled, kPastLimit, kNone,       kStop,  kTimerRuns, kNoRead, kOutDone},

  {"drawn in: the read starts",
   kDrawnIn,    kFullyIn, kEnabled,  kEarly,     kReading,    kLeave, kTimerRuns, kRead,   kPrepared},
  {"drawn in and gone: the read is asked for all the same",
   kDrawnIn,    kNoCard,  kEnabled,  kEarly,     kNone,       kLeave, kTimerRuns, kRead,   kPrepared},

  {"reading",
   kReading,    kFullyIn, kEnabled,  kPastLimit, kReading,    kLeave, kTimerRuns, kNoRead, kNoLine},
  {"taken while reading",
   kReading,    kNoCard,  kEnabled,  kEarly,     kNone,       kLeave, kTimerRuns, kNoRead, kNoLine},
  {"ready",
   kReady,      kFullyIn, kEnabled,  kPastLimit, kReady,      kLeave, kTimerRuns, kNoRead, kNoLine},
  {"taken while ready",
   kReady,      kNoCard,  kEnabled,  kEarly,     kNone,       kLeave, kTimerRuns, kNoRead, kNoLine},

  {"failed, card in",
   kFailed,     kHalfWay, kEnabled,  kAtLimit,   kFailed,     kLeave, kTimerRuns, kNoRead, kNoLine},
  {"failed past the limit: the motor rests",
   kFailed,     kHalfWay, kEnabled,  kPastLimit, kFailed,     kStop,  kTimerRuns, kNoRead, kNoLine},
  {"failed card taken",
   kFailed,     kNoCard,  kEnabled,  kEarly,     kNone,       kStop,  kTimerRuns, kNoRead, kNoLine},

  {"a state the slot does not know",
   7,           kAtMouth, kEnabled,  kPastLimit, 7,           kLeave, kTimerRuns, kNoRead, kNoLine},
};
// clang-format on

TEST(CardSlotStep, EachStateAnswersWhatTheSlotShows) {
  // Rows are independent: each builds a new view and nothing carries over from the row before. The
  // checks are EXPECTs, so one wrong row doesn't hide the others.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    vek::CardSlotView view;
    view.state = c.state;
    view.sensor_in = c.sensors.in;
    view.sensor_mouth = c.sensors.mouth;
    view.card_in_enabled = c.card_in_enabled;
    view.timer_ms = c.timer_ms;
    // For example, state kDrawingIn with only the mouth sensor set at 4016 ms must return
    // kPushingOut, motor kOut and a timer restart, so that the push gets a full limit of its own.
    const vek::CardSlotStep step = vek::card_slot_step(view);
    // An unknown state must come back unchanged: 7 in, 7 out, with the motor left alone even past
    // the limit.
    EXPECT_EQ(step.state, c.next_state);
    EXPECT_STREQ(motor_text(step.motor), motor_text(c.motor));
    EXPECT_EQ(step.restart_timer, c.restart_timer);
    EXPECT_EQ(step.request_read, c.request_read);
    // debug_line may be null, and building a std::string from null is undefined, hence the test
    // first. Comparing strings checks the bytes, not the pointers.
    EXPECT_EQ(step.debug_line ? std::string(step.debug_line) : std::string(), line_text(c.line));
  }
}

}  // namespace
