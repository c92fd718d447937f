#include "vetra/core/card_poll.h"

#include <cstring>

#include "game/gamecab.h"
#include "platform/clock.h"
#include "platform/lifetime.h"
#include "platform/module.h"
#include "platform/thread.h"
#include "vetra/core/vetra.h"
#include "vetra/lan/mission_lan.h"

namespace {

// Card ids of the kinds this game accepts begin with one of these.
constexpr const char* kAcceptedPrefixes[] = {"4420", "4410", "4421", "4411"};

bool accepted_card(const char* id) {
  for (const char* prefix : kAcceptedPrefixes) {
    if (std::strncmp(id, prefix, 4) == 0) return true;
  }
  return false;
}

// Card flow status for a card that is ready, by service state.
int32_t status_for_state(int32_t state) {
  switch (state) {
    case VETRA_STATE_LOGIN: return VETRA_CARD_FLOW_LOGIN;
    case VETRA_STATE_READING: return VETRA_CARD_FLOW_READING_PLAYER;
    case VETRA_STATE_REGISTERING: return VETRA_CARD_FLOW_REGISTERING;
    case VETRA_STATE_UPDATING: return VETRA_CARD_FLOW_UPDATING;
    case VETRA_STATE_CARD_UPDATE: return VETRA_CARD_FLOW_CARD_UPDATE;
    case VETRA_STATE_USER_COPIED: return VETRA_CARD_FLOW_PLAYER_READY;
    case VETRA_STATE_REGIST_SEEN: return VETRA_CARD_FLOW_REGISTERED;
    case VETRA_STATE_UPDATE_SEEN: return VETRA_CARD_FLOW_UPDATED;
    case VETRA_STATE_CARD_UPDATE_SEEN: return VETRA_CARD_FLOW_CARD_UPDATED;
    default: return VETRA_CARD_FLOW_NONE;
  }
}

// Card flow status for a failed command, by its error.
int32_t status_for_error(int32_t error) {
  switch (error) {
    case VETRA_ERROR_CARD_UNKNOWN: return VETRA_CARD_FLOW_CARD_UNKNOWN;
    case VETRA_ERROR_CARD_REFUSED: return VETRA_CARD_FLOW_CARD_REFUSED;
    case VETRA_ERROR_NO_USES_LEFT: return VETRA_CARD_FLOW_NO_USES_LEFT;
    case VETRA_ERROR_CARD_STATUS_3: return VETRA_CARD_FLOW_CARD_STATUS_3;
    case VETRA_ERROR_COMMUNICATION: return VETRA_CARD_FLOW_COMMUNICATION;
    case VETRA_ERROR_CARD_STATUS_4: return VETRA_CARD_FLOW_CARD_STATUS_4;
    default: return VETRA_CARD_FLOW_NONE;
  }
}

// A command has ended, well or not: its outcome is there to act on.
bool command_ended(int32_t state) { return state == VETRA_STATE_SUCCEEDED || state == VETRA_STATE_FAILED; }

// The commands that belong to one card: the login and the read it chains.
bool card_command(int32_t end_state) { return end_state == VETRA_STATE_LOGIN || end_state == VETRA_STATE_READING; }

}  // namespace

CCardPoll::CCardPoll(plat::Clock& clock) {
  // What the thread calls must outlive it.  Objects made on first use (the
  // platform's state and clock, the I/O library's state when it is linked
  // in) are destroyed in the reverse order of their making: made here,
  // before the thread starts, they go after this object has stopped it.
  plat::construct_shared_state();
  (void)VetraCard_GetState();
  // The thread runs for the library's life: a DLL that FreeLibrary could
  // unload would have to join it under the loader lock (platform/module.h).
  plat::keep_this_module_loaded();
  std::lock_guard<std::mutex> life(life_mutex_);
  StartLocked(clock);
}

CCardPoll::~CCardPoll() {
  if (plat::process_is_exiting()) {
    // Ended by the OS already, possibly holding mutex_: let go of it.
    if (thread_.joinable()) thread_.detach();
    return;
  }
  Stop();
  // A read this thread started delivers into poll_user_: it has to end
  // before this object does.
  g_Vetra.WaitUntilIdle();
}

void CCardPoll::Stop() {
  std::lock_guard<std::mutex> life(life_mutex_);
  StopLocked();
}

void CCardPoll::SetClock(plat::Clock& clock) {
  std::lock_guard<std::mutex> life(life_mutex_);
  StopLocked();
  StartLocked(clock);
}

void CCardPoll::StopLocked() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CCardPoll::StartLocked(plat::Clock& clock) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
  }
  // Enrolled before the start, so no step of a stepping clock slips in
  // before the thread's first wait.
  thread_ = std::thread(&CCardPoll::Main, this, &clock, clock.enrol());
}

void CCardPoll::Main(plat::Clock* clock, plat::ClockThread on_clock) {
  on_clock.attach();
  plat::set_this_thread_name("vetra-card-poll");
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    lock.unlock();
    Cycle();
    lock.lock();
    clock->wait_ms(lock, wake_, kPeriodMs, [this] { return stop_; });
  }
}

void CCardPoll::StartRead(const char* card_id) {
  delivered_ = false;
  // The card the login was for: the game may have forgotten or replaced
  // its copy of the id by now.
  char id[sizeof seen_card_id_] = {};
  std::memcpy(id, card_id, strnlen(card_id, sizeof id - 1));
  g_Vetra.RequestUser(id, &poll_user_);
  std::memcpy(seen_card_id_, id, sizeof seen_card_id_);
}

bool CCardPoll::OutcomeBelongsToCard(const char* card_id, CVetra::StartedCommand* started) {
  *started = g_Vetra.LastStarted();
  if (started->serial > left_after_serial_ && std::strncmp(started->card_id, card_id, sizeof started->card_id) == 0) {
    return true;
  }
  g_Vetra.EndOutcome(started->serial);
  return false;
}

void CCardPoll::Deliver() {
  if (delivered_) return;
  delivered_ = true;
  static_assert(sizeof g_Global.player_name == sizeof poll_user_.player_name, "names copied whole");
  const size_t n = strnlen(poll_user_.player_name, sizeof poll_user_.player_name - 1);
  std::memcpy(g_Global.player_name, poll_user_.player_name, n);
  std::memset(g_Global.player_name + n, 0, sizeof g_Global.player_name - n);
  g_Global.character_id = poll_user_.character_id;
  g_Global.job_id = poll_user_.job_id;
  g_Global.skin_id = poll_user_.skin_id;
  g_Global.class_id = poll_user_.class_id;
  g_Global.level_id = poll_user_.level_id;
  g_Global.limit_count = poll_user_.limit_count;
}

void CCardPoll::Cycle() {
  // Taken before the reader is looked at: a command started after this
  // point was started with the reader as it is seen below or later.
  const uint64_t serial_before = g_Vetra.LastStarted().serial;
  const int card = VetraCard_GetState();
  const int32_t state = g_Vetra.GetState();
  // No ready card: whatever was started so far was started for a card that
  // is gone now (or is still on its way in and has no id yet).
  const bool card_ready = card == VETRA_CARD_STATE_READY;
  if (!card_ready) left_after_serial_ = serial_before;
  int32_t status = VETRA_CARD_FLOW_NONE;
  switch (card) {
    case VETRA_CARD_STATE_NONE:
      status = VETRA_CARD_FLOW_NO_CARD;
      seen_card_id_[0] = '\0';
      break;
    case VETRA_CARD_STATE_DRAWING_IN: status = VETRA_CARD_FLOW_DRAWING_IN; break;
    case VETRA_CARD_STATE_EJECTING: status = VETRA_CARD_FLOW_EJECTING; break;
    case VETRA_CARD_STATE_READING: status = VETRA_CARD_FLOW_READING_CARD; break;
    case VETRA_CARD_STATE_FAILED:
      if (VetraCard_GetError() == VETRA_CARD_ERROR_READER) status = VETRA_CARD_FLOW_CARD_ERROR;
      break;
    default: break;  // ready: below
  }

  if (card_ready) {
    char id[32] = {};
    const bool have_id = VetraCard_GetID(id);
    id[sizeof id - 1] = '\0';
    bool act_on_state = false;
    if (have_id) {
      if (!accepted_card(id)) {
        status = VETRA_CARD_FLOW_CARD_ERROR;
      } else {
        act_on_state = true;
      }
    }
    const int32_t end_state = g_Vetra.GetEndState();
    // Without an id this cycle (the reader is changing) a login's outcome
    // waits for the next one.
    bool outcome_is_this_cards = have_id;
    CVetra::StartedCommand started;
    if (have_id && card_command(end_state) && command_ended(state)) {
      outcome_is_this_cards = OutcomeBelongsToCard(id, &started);
      if (!outcome_is_this_cards && act_on_state) {
        // Ended: the state is idle now, and so is this card's status.
        act_on_state = false;
        status = VETRA_CARD_FLOW_NONE;
      }
    }
    // The card the read delivering now was started for is this one.
    const bool read_is_this_cards =
        outcome_is_this_cards && seen_card_id_[0] != '\0' && std::strncmp(seen_card_id_, id, sizeof seen_card_id_) == 0;
    if (act_on_state) {
      if (state == VETRA_STATE_FAILED) {
        const int32_t error = g_Vetra.GetError();
        status = status_for_error(error);
        if (error == VETRA_ERROR_CARD_STATUS_4 && end_state == VETRA_STATE_LOGIN) {
          // Playable all the same: read the player's data.
          StartRead(started.card_id);
        } else if (error == VETRA_ERROR_NO_USES_LEFT && read_is_this_cards) {
          // The read ended complete, only the card's uses are exhausted.
          Deliver();
        }
      } else {
        status = status_for_state(state);
      }
    }
    if (state == VETRA_STATE_SUCCEEDED) {
      // A command has just ended: acknowledge it, or chain the next step.
      switch (end_state) {
        case VETRA_STATE_LOGIN:
          if (outcome_is_this_cards) StartRead(started.card_id);
          break;
        case VETRA_STATE_READING:
          if (read_is_this_cards) {  // not when the card left meanwhile
            Deliver();
            g_Vetra.SetState(VETRA_STATE_USER_COPIED);
          }
          break;
        case VETRA_STATE_REGISTERING: g_Vetra.SetState(VETRA_STATE_REGIST_SEEN); break;
        case VETRA_STATE_UPDATING: g_Vetra.SetState(VETRA_STATE_UPDATE_SEEN); break;
        case VETRA_STATE_CARD_UPDATE: g_Vetra.SetState(VETRA_STATE_CARD_UPDATE_SEEN); break;
        default: break;
      }
    }
  }
  status_.store(status);
  g_MissionLan.Update();
}
