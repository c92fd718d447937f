#include "vetra/core/card_poll.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/debug.h"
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

// The commands that belong to the card in the reader: the login and the
// read of the player's data.  By command code: the end state of the read
// (2) is also that of every ranking, the battle matching and the read of
// another player's record.
bool card_command(int32_t command) { return command == CVetra::kCmdLogin || command == CVetra::kCmdRequestUser; }

// A login that makes the player's data worth reading: a known card, or one
// of the old kind (playable; the game offers the version-up).
bool login_to_chain(int32_t state, int32_t error) {
  return state == VETRA_STATE_SUCCEEDED || (state == VETRA_STATE_FAILED && error == VETRA_ERROR_CARD_STATUS_4);
}

// The acknowledgement of a success that the game waits for (0: none).
int32_t acknowledgement(int32_t command) {
  switch (command) {
    case CVetra::kCmdRegistUser: return VETRA_STATE_REGIST_SEEN;
    case CVetra::kCmdUpdateUser: return VETRA_STATE_UPDATE_SEEN;
    case CVetra::kCmdUpdateCard:
    case CVetra::kCmdVerupCard: return VETRA_STATE_CARD_UPDATE_SEEN;
    default: return 0;
  }
}

}  // namespace

CCardPoll::CCardPoll(CVetra& vetra, CMissionLan& lan, const CardPollFields& game, plat::Clock& clock)
    : vetra_(vetra), lan_(lan), game_(game) {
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
    // Ended by the OS already, possibly holding mutex_: let go of it
    // without a detach (platform/module.h).
    plat::forget_thread_at_exit(thread_);
    return;
  }
  Stop();
  // A read this thread started delivers into poll_user_: it has to end
  // before this object does.
  vetra_.WaitUntilIdle();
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

void CCardPoll::NoteCardLeft(uint64_t serial) {
  if (serial > left_after_serial_) left_after_serial_ = serial;
}

void CCardPoll::ChainRead(const CVetra::StartedCommand& login) {
  chained_login_serial_ = login.serial;
  // The card the login was for: the game may have forgotten or replaced
  // its copy of the id by now.
  char id[sizeof seen_card_id_] = {};
  std::memcpy(id, login.card_id, strnlen(login.card_id, sizeof id - 1));
  // Not started when the game has started a command of its own since the
  // login ended; the poll does not retry it.
  const uint64_t read = vetra_.ChainRequestUser(login.serial, id, &poll_user_);
  if (read != 0) read_serial_ = read;
  std::memcpy(seen_card_id_, id, sizeof seen_card_id_);
}

void CCardPoll::Deliver() {
  if (delivered_serial_ == read_serial_) return;
  delivered_serial_ = read_serial_;
  static_assert(sizeof game_.player_name == sizeof poll_user_.player_name, "names copied whole");
  const size_t n = strnlen(poll_user_.player_name, sizeof poll_user_.player_name - 1);
  std::memcpy(game_.player_name, poll_user_.player_name, n);
  std::memset(game_.player_name + n, 0, sizeof game_.player_name - n);
  game_.character_id = poll_user_.character_id;
  game_.job_id = poll_user_.job_id;
  game_.skin_id = poll_user_.skin_id;
  game_.class_id = poll_user_.class_id;
  game_.level_id = poll_user_.level_id;
  game_.limit_count = poll_user_.limit_count;
}

void CCardPoll::Cycle() {
  // Taken before the reader is looked at: a command started after this
  // point was started with the reader as it is seen below or later.
  const uint64_t serial_before = vetra_.LastStarted().serial;
  const int card = VetraCard_GetState();
  // The state with the command whose state it is, read together.
  const CVetra::Progress progress = vetra_.GetProgress();
  const int32_t state = progress.state;
  const CVetra::StartedCommand& started = progress.started;
  const bool card_ready = card == VETRA_CARD_STATE_READY;
  if (!card_ready) {
    // Whatever was started so far was started for a card that is gone now
    // (or is still on its way in and has no id yet).
    NoteCardLeft(serial_before);
    ready_card_id_[0] = '\0';
  }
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
    if (have_id) {
      // Another card's id with no cycle between that saw the reader empty
      // (the game's test card changed): the card before it has left.
      if (ready_card_id_[0] != '\0' && std::strncmp(ready_card_id_, id, sizeof id) != 0) NoteCardLeft(serial_before);
      std::memcpy(ready_card_id_, id, sizeof ready_card_id_);
    }
    const bool accepted = have_id && accepted_card(id);
    const bool cards = card_command(started.command);
    // A card's command started before its card left: what it would chain or
    // copy is withheld, and this card does not show its outcome.  The
    // service state keeps it.
    const bool card_left = cards && started.serial <= left_after_serial_;
    const bool outcome = command_ended(state) || state == VETRA_STATE_USER_COPIED;
    if (have_id && !accepted) {
      status = VETRA_CARD_FLOW_CARD_ERROR;
    } else if (accepted && !(card_left && outcome)) {
      status = state == VETRA_STATE_FAILED ? status_for_error(progress.error) : status_for_state(state);
    }
    // The command acted on below: the last one started, or the one that
    // reads of another player's record have overtaken since it ended (the
    // mission LAN starts those on its own threads, also between a login's
    // end and this cycle).  Its outcome then is what it ended with, and it
    // is acted on once they have ended too: a login is chained after them,
    // as long as its card has not left, and never for another card.
    const CVetra::StartedCommand& own = progress.foreground;
    const bool overtaken = own.serial != started.serial;
    const int32_t own_state = overtaken ? progress.foreground_state : state;
    const int32_t own_error = overtaken ? progress.foreground_error : progress.error;
    const bool own_cards = card_command(own.command);
    const bool own_left = own_cards && own.serial <= left_after_serial_;
    // Without an id this cycle (the reader is changing) a card's command
    // waits for the next one.  The error of an old kind of card chains the
    // read only for a card this game accepts; a success chains it whatever
    // the reader holds.
    if (have_id && own_cards && !progress.busy) {
      const bool chain_login = own.command == CVetra::kCmdLogin && own.serial != chained_login_serial_ &&
                               login_to_chain(own_state, own_error) && (own_state == VETRA_STATE_SUCCEEDED || accepted);
      if (chain_login && own_left) {
        chained_login_serial_ = own.serial;
        plat::debug_output("CARD: the card of the login has left the reader: the player's data is not read\n");
      } else if (chain_login) {
        ChainRead(own);
      } else if (own.command == CVetra::kCmdRequestUser && own.serial == read_serial_ && !own_left &&
                 seen_card_id_[0] != '\0') {
        if (own_state == VETRA_STATE_SUCCEEDED) {
          Deliver();
          vetra_.Acknowledge(own.serial, VETRA_STATE_USER_COPIED);
        } else if (own_state == VETRA_STATE_FAILED && own_error == VETRA_ERROR_NO_USES_LEFT) {
          // The read ended complete, only the card's uses are exhausted.
          Deliver();
        }
      }
    }
    // The other commands the game waits to see acknowledged.
    const int32_t ack = acknowledgement(own.command);
    if (own_state == VETRA_STATE_SUCCEEDED && ack != 0) vetra_.Acknowledge(own.serial, ack);
  }
  status_.store(status);
  lan_.Update();
}
