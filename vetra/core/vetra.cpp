#include "vetra/core/vetra.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/lifetime.h"
#include "platform/module.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "vetra/lan/mission_lan.h"
#include "vetra/lobby/lobby_card.h"
#include "vetra/lobby/lobby_entry.h"
#include "vetra/lobby/lobby_request.h"
#include "vetra/lobby/lobby_worldserver.h"
#include "vetra/sjis_text.h"

namespace {

// Service states and errors the controller itself writes.
constexpr int32_t kStateIdle = VETRA_STATE_IDLE;
constexpr int32_t kStateFailed = VETRA_STATE_FAILED;
constexpr int32_t kErrorCommunication = VETRA_ERROR_COMMUNICATION;

// A Shift_JIS text that is not ASCII ("あ"), for a conversion that has to
// reach the converters.
constexpr char kNonAsciiText[] = "\x82\xA0";

// The version a game with its bypass flags set (first clear, second set)
// gets without asking the world server.
constexpr char kBypassVersion[5] = "0014";

// Copies a NUL-terminated text, cut to fit and always terminated; null
// reads as empty.
template <size_t N>
void copy_text(char (&dest)[N], const char* src) {
  const size_t n = sjis::copy(dest, src);
  std::memset(dest + n, 0, N - n);
}

}  // namespace

CVetra::CVetra(CMissionLan& lan, const VetraGameFields& game) : lan_(lan), game_(game), clock_(&plat::system_clock()) {
  // What the workers reach that is made on first use is made now, before
  // the first worker: statics finish their construction before this object
  // does, so they are destroyed after it, once its destructor has joined
  // the workers.  That is the platform's state (settings, debug output,
  // clocks, ...), the code page converters (a conversion each way: the
  // lobby's answers are read through them) and the lobby requests' proxy
  // text.
  plat::construct_shared_state();
  (void)plat::utf8_to_cp932(plat::cp932_to_utf8(kNonAsciiText));
  (void)CLobbyRequest::ProxyAddress();
  // Sockets first (Winsock 2.0 on Windows), then the mission LAN becomes
  // visible while the library loads.
  net_started_ = plat::net_startup();
  lan_.Open(0);
}

CVetra::~CVetra() {
  if (plat::process_is_exiting()) {
    // The OS has ended the workers wherever they were, with any lock they
    // held: let go of them without a join, a detach or a lock
    // (platform/module.h).  The socket layer ends with the process.
    plat::forget_thread_at_exit(worker_);
    plat::forget_thread_at_exit(retired_worker_);
    return;
  }
  // From here on every start is refused, a command held for the running
  // worker included.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // A battle matching waiting for its next poll gives up now.
  stop_wake_.notify_all();
  // What can still ask for a command stops before the workers are joined:
  // the mission LAN's receive thread, whose repair moves (an overflowing
  // session, a kind clash) read the player's mission record through
  // Vetra_RequestUser_Mission.  A worker joined first could be followed by
  // one started behind the join, on an object on its way out.  (The card
  // poll, the other thread that starts commands, is stopped before this
  // object is destroyed: it is made after it.)
  lan_.Close();
  // A worker still running finishes its command first: it uses the held
  // entry and the mission LAN object (closed, not gone).
  std::thread worker;
  std::thread retired;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    worker = std::move(worker_);
    retired = std::move(retired_worker_);
  }
  if (worker.joinable()) worker.join();
  if (retired.joinable()) retired.join();
  {
    // The joined worker may have retired itself on its way out.
    std::lock_guard<std::mutex> lock(mutex_);
    retired = std::move(retired_worker_);
  }
  if (retired.joinable()) retired.join();
  {
    std::lock_guard<std::mutex> lock(entry_mutex_);
    held_entry_.reset();
  }
  if (net_started_) plat::net_cleanup();
}

template <typename Record>
uint64_t CVetra::Start(int32_t state_code, Command command, bool below_normal, Record record) {
  std::lock_guard<std::mutex> lock(mutex_);
  return StartLocked(state_code, command, below_normal, record);
}

template <typename Record>
uint64_t CVetra::StartLocked(int32_t state_code, Command command, bool below_normal, Record record) {
  if (stopping_) {
    // The library unloads: nothing starts on an object on its way out.  As
    // a command whose worker could not be made.
    error_.store(kErrorCommunication);
    state_.store(kStateFailed);
    return 0;
  }
  state_.store(state_code);
  record(recorded_);
  if (busy_) {
    // The running flow has shown its outcome already: the game was right to
    // start this one, and it runs when that flow ends.  The last command
    // started meanwhile is the one that runs, with the arguments recorded
    // last.
    if (published_early_) held_command_ = HeldCommand{true, state_code, command, below_normal};
    return 0;
  }
  // The previous worker has passed its last step (it cleared the mark);
  // what is left of it ends at once.
  if (worker_.joinable()) worker_.join();
  if (retired_worker_.joinable()) retired_worker_.join();
  LaunchLocked(state_code, command, below_normal);
  return busy_ ? started_.serial : 0;
}

void CVetra::LaunchLocked(int32_t state_code, Command command, bool below_normal) {
  end_state_.store(state_code);
  recorded_.command = command;
  ++started_.serial;
  started_.command = command;
  // The card id leads both forms of the request buffer.
  static_assert(offsetof(VETRA_USER_DATA, card_id) == 0, "card id first in the record");
  std::memcpy(started_.card_id, recorded_.request.card_id, sizeof started_.card_id);
  started_.card_id[sizeof started_.card_id - 1] = '\0';
  if (!IsMemberRead(command)) {
    foreground_ = started_;
    foreground_ended_ = false;
  }
  busy_ = true;
  published_early_ = false;
  try {
    // The worker takes part in the steps of a clock that steps (tests).
    worker_ = std::thread(
        [this](plat::ClockThread part) {
          part.attach();
          WorkerMain();
        },
        clock_->enrol());
  } catch (const std::system_error&) {
    // No thread: as a request that could not be sent.
    busy_ = false;
    error_.store(kErrorCommunication);
    state_.store(kStateFailed);
    idle_.notify_all();
    return;
  }
  if (below_normal) {
    // Best effort: the ranking loads while the display keeps its frame rate.
    plat::set_thread_priority(worker_, plat::ThreadPriority::BelowNormal);
  }
}

void CVetra::WorkerMain() {
  Arguments args;
  WorkerHook hook;
  {
    // The starter holds the lock until it has marked the controller busy
    // and stored this thread: only then is the command taken over.
    std::lock_guard<std::mutex> lock(mutex_);
    args = recorded_;
    hook = worker_hook_;
  }
  if (hook) hook(args);
  Publish(Run(args));
}

CVetra::Outcome CVetra::Run(const Arguments& args) {
  switch (args.command) {
    case kCmdLogin: return Login(args);
    case kCmdRegistUser: return Regist(args);
    case kCmdRequestUser: return ReadUser(args);
    case kCmdUpdateUser: return Update(args);
    case kCmdUpdateCard:
    case kCmdVerupCard: return MoveCard(args);
    case kCmdRequestUserMission: return ReadMemberMission(args);
    case kCmdRequestUserBattle: return ReadMemberBattle(args);
    case kCmdRankingMission:
    case kCmdRankingBattle:
    case kCmdRankingBattleMonthly:
    case kCmdRankingStory:
    case kCmdRankingCamp:
    case kCmdRankingSingleBattle:
    case kCmdRankingEvent: return Ranking(args);
    case kCmdMatchingBattle: return MatchBattle(args);
    default: return Outcome{kStateFailed, kErrorCommunication};
  }
}

// Card renewal and version-up: the account moves from the old card (the
// second argument) to the new one (the first) on the lobby server.
CVetra::Outcome CVetra::MoveCard(const Arguments& args) {
  std::unique_ptr<CLobbyCard> card(new (std::nothrow) CLobbyCard(game_.lobby));
  if (!card) return Outcome{kStateFailed, kErrorCommunication};
  card->Set_card_id(args.request.card_id);
  card->Set_old_card_id(args.old_card_id);
  const int status = args.command == kCmdVerupCard ? card->Verup() : card->Renew();
  if (status == 0) return Outcome{kStateFailed, kErrorCommunication};
  return Outcome{VETRA_STATE_SUCCEEDED, std::nullopt};
}

void CVetra::PublishEarly(int32_t state) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.store(state);
  ForegroundShowsLocked(state);
  published_early_ = true;
}

void CVetra::EndForegroundLocked(int32_t state, int32_t error) {
  if (started_.serial != foreground_.serial) return;  // a read of another player's record ends
  foreground_ended_ = true;
  foreground_state_ = state;
  foreground_error_ = error;
}

void CVetra::ForegroundShowsLocked(int32_t state) {
  // Only what the foreground command showed is followed: a read of another
  // player's record that runs or ended shows its own.
  if (started_.serial == foreground_.serial) foreground_state_ = state;
}

void CVetra::Publish(const Outcome& outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  const HeldCommand held = held_command_;
  held_command_ = HeldCommand{};
  published_early_ = false;
  if (held.held) {
    // A command the game started after this flow had shown its outcome.
    // The state shows that command's code (its starter wrote it), not this
    // flow's end.
    if (outcome.state != kStateFailed && !stopping_) {
      // This thread starts its successor and ends; the next start or the
      // destructor joins it.  One retired before it (a chain of held
      // commands) has ended already.
      if (retired_worker_.joinable()) retired_worker_.join();
      retired_worker_ = std::move(worker_);
      // This flow ends with what it showed early (or its acknowledgement).
      EndForegroundLocked(foreground_state_, error_.load());
      // The card poll may have acknowledged this flow's early outcome over
      // the code meanwhile: the state shows the command that runs now.
      state_.store(held.state_code);
      LaunchLocked(held.state_code, held.command, held.below_normal);
      return;
    }
    // This flow failed after all (or the library unloads): the held command
    // is refused where the game looks for its outcome.
    busy_ = false;
    end_state_.store(held.state_code);
    error_.store(kErrorCommunication);
    state_.store(kStateFailed);
    EndForegroundLocked(kStateFailed, kErrorCommunication);
    idle_.notify_all();
    return;
  }
  busy_ = false;
  if (outcome.state) {
    // The error first: a reader that sees state 7 sees its error.
    if (outcome.error) error_.store(*outcome.error);
    state_.store(*outcome.state);
  }
  EndForegroundLocked(state_.load(), error_.load());
  idle_.notify_all();
}

int CVetra::LoginUser(const char* card_id) {
  Start(VETRA_STATE_LOGIN, kCmdLogin, false, [&](Arguments& a) { copy_text(a.request.card_id, card_id); });
  return 0;
}

int CVetra::RequestUser(const char* card_id, VETRA_USER_DATA* out) {
  Start(VETRA_STATE_READING, kCmdRequestUser, false, [&](Arguments& a) {
    copy_text(a.request.card_id, card_id);
    a.user_out = out;
  });
  return 0;
}

int CVetra::RequestUserMission(int player_id, MEMBER_RECORD_MISSION* out) {
  Start(VETRA_STATE_READING, kCmdRequestUserMission, false, [&](Arguments& a) {
    a.mission_out = out;
    a.member_player_id = player_id;
    if (out != nullptr) out->player_id = player_id;
  });
  return 0;
}

int CVetra::RequestUserBattle(int player_id, MEMBER_RECORD_BATTLE* out) {
  Start(VETRA_STATE_READING, kCmdRequestUserBattle, false, [&](Arguments& a) {
    a.battle_out = out;
    a.member_player_id = player_id;
    if (out != nullptr) out->player_id = player_id;
  });
  return 0;
}

int CVetra::RegistUser(const VETRA_USER_DATA* data) {
  Start(VETRA_STATE_REGISTERING, kCmdRegistUser, false,
        [&](Arguments& a) { a.request.user = data != nullptr ? *data : VETRA_USER_DATA{}; });
  return 0;
}

int CVetra::UpdateUser(const VETRA_USER_DATA* data) {
  Start(VETRA_STATE_UPDATING, kCmdUpdateUser, false,
        [&](Arguments& a) { a.request.user = data != nullptr ? *data : VETRA_USER_DATA{}; });
  return 0;
}

int CVetra::UpdateCard(const char* card_id, const char* old_card_id) {
  Start(VETRA_STATE_CARD_UPDATE, kCmdUpdateCard, false, [&](Arguments& a) {
    copy_text(a.request.card_id, card_id);
    copy_text(a.old_card_id, old_card_id);
  });
  return 0;
}

int CVetra::VerupCard(const char* card_id, const char* old_card_id) {
  Start(VETRA_STATE_CARD_UPDATE, kCmdVerupCard, false, [&](Arguments& a) {
    copy_text(a.request.card_id, card_id);
    copy_text(a.old_card_id, old_card_id);
  });
  return 0;
}

bool CVetra::StartRanking(Command command) {
  Start(VETRA_STATE_READING, command, true, [](Arguments&) {});
  return true;
}

bool CVetra::MatchingBattle() {
  Start(VETRA_STATE_READING, kCmdMatchingBattle, false, [&](Arguments&) { matching_error_.store(false); });
  return true;
}

int CVetra::LogoutUser() {
  SetState(kStateIdle);
  return 0;
}

void CVetra::SetState(int32_t state) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.store(state);
  // Over an overtaken command's outcome too: a login the game ended so is
  // not chained after the reads that overtook it either.
  if (foreground_ended_) foreground_state_ = state;
}

bool CVetra::GetGameServerVersion(char* buffer) {
  if (buffer == nullptr) return false;
  // Two one-byte flags only the game writes.
  if (game_.version_bypass[0] == 0 && game_.version_bypass[1] != 0) {
    std::memcpy(buffer, kBypassVersion, sizeof kBypassVersion);
    return true;
  }
  buffer[0] = '\0';
  // Asked of the lobby's world server program, synchronously on the game's
  // thread.  An object that cannot be made counts as a failed request.
  std::unique_ptr<CLobbyWorldserver> request;
  try {
    request = std::make_unique<CLobbyWorldserver>(game_.lobby);
  } catch (...) {
    return false;
  }
  if (request->Ver() == 0) return false;
  // The max version, four characters at most: the game's buffer holds five.
  const char* max = request->Get_max();
  const size_t length = strnlen(max, 4);
  std::memcpy(buffer, max, length);
  buffer[length] = '\0';
  return length >= 4;
}

CVetra::StartedCommand CVetra::LastStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

CVetra::Progress CVetra::GetProgress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Progress progress;
  progress.state = state_.load();
  progress.error = error_.load();
  progress.busy = busy_;
  progress.started = started_;
  progress.foreground = foreground_;
  progress.foreground_ended = foreground_ended_;
  progress.foreground_state = foreground_state_;
  progress.foreground_error = foreground_error_;
  return progress;
}

uint64_t CVetra::ChainRequestUser(uint64_t after_serial, const char* card_id, VETRA_USER_DATA* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A command the game started since (running or ended) keeps its state
  // and its arguments: the chained read is dropped instead.  Reads of
  // another player's record that overtook the login have ended: the read
  // follows them.
  if (busy_ || foreground_.serial != after_serial) return 0;
  return StartLocked(VETRA_STATE_READING, kCmdRequestUser, false, [&](Arguments& a) {
    copy_text(a.request.card_id, card_id);
    a.user_out = out;
  });
}

bool CVetra::Acknowledge(uint64_t serial, int32_t ack) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The last command, or the one the reads of another player's record
  // overtook once they have ended (their success is replaced then: the
  // game waits for the acknowledgement, and the read delivered into its
  // record).
  if (started_.serial != serial && (foreground_.serial != serial || busy_)) return false;
  // The game may write the state meanwhile (a logout), and such a read may
  // have failed: only a success is replaced.
  int32_t state = VETRA_STATE_SUCCEEDED;
  if (!state_.compare_exchange_strong(state, ack)) return false;
  if (foreground_.serial == serial) foreground_state_ = ack;
  return true;
}

bool CVetra::IsBusy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

bool CVetra::IsStopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

void CVetra::WaitUntilIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return !busy_; });
}

CVetra::Arguments CVetra::RecordedArguments() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recorded_;
}

void CVetra::SetWorkerHookForTesting(WorkerHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  worker_hook_ = std::move(hook);
}
