// The terminal cabinet (terminal_cabinet.h).  Map of this file:
//
//   names       the libraries' states in words, the numbers beside them
//   Panel       what the player holds on the board: switch words, coins,
//               analog channels; every change goes to the board at once
//   Service     the simulated operator service, its lobby and attestation
//   Game        what a game does with the exports each frame: lamps, the
//               watchdog, the card's login and registration, the attract
//               display's event and rankings
//   Screen      the drawing (one full redraw per frame; curses sends only
//               what changed) and the keys
//
// One thread: the screen's loop runs the game's frame, draws, then waits up
// to one frame for a key.  The libraries' own threads do the rest.
#include "terminal_cabinet.h"

#include <curses.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "flow_names.h"
#include "game/gamecab.h"
#include "platform/codepage.h"
#include "platform/settings.h"
#include "sim/service/lobby_store.h"
#include "sim/service/operator_service.h"
#include "vekman.h"
#include "vetra.h"

namespace cabsim {

namespace {

// The simulator's own card and its player (as the scripted road knows them).
constexpr const char* kKnownCard = "4410000012345678";
// A card of a kind the service does not take (no accepted prefix).
constexpr const char* kForeignCard = "9990000000000001";
constexpr const char* kServiceIp = "127.0.0.8";

// ---- names ---------------------------------------------------------------

const char* link_state_name(int s) {
  switch (s) {
    case VEK_STATE_OPENING: return "OPENING";
    case VEK_STATE_IDLE: return "IDLE";
    case VEK_STATE_RELEASED: return "RELEASED";
    case VEK_STATE_EXCHANGING: return "EXCHANGING";
    case VEK_STATE_CLOSED: return "CLOSED";
    case VEK_STATE_TOO_MANY_NODES: return "TOO_MANY_NODES";
    case VEK_STATE_COMM_ERROR: return "COMM_ERROR";
    default: return "?";
  }
}

const char* card_state_name(int s) {
  switch (s) {
    case VEK_CARD_NONE: return "NONE";
    case VEK_CARD_DRAWING_IN: return "DRAWING_IN";
    case VEK_CARD_PUSHING_OUT: return "PUSHING_OUT";
    case VEK_CARD_DRAWN_IN: return "DRAWN_IN";
    case VEK_CARD_READING: return "READING";
    case VEK_CARD_READY: return "READY";
    case VEK_CARD_FAILED: return "FAILED";
    default: return "?";
  }
}

const char* service_state_name(int s) {
  switch (s) {
    case VETRA_STATE_IDLE: return "IDLE";
    case VETRA_STATE_LOGIN: return "LOGIN";
    case VETRA_STATE_READING: return "READING";
    case VETRA_STATE_REGISTERING: return "REGISTERING";
    case VETRA_STATE_UPDATING: return "UPDATING";
    case VETRA_STATE_CARD_UPDATE: return "CARD_UPDATE";
    case VETRA_STATE_SUCCEEDED: return "SUCCEEDED";
    case VETRA_STATE_FAILED: return "FAILED";
    case VETRA_STATE_USER_COPIED: return "USER_COPIED";
    case VETRA_STATE_REGIST_SEEN: return "REGIST_SEEN";
    case VETRA_STATE_UPDATE_SEEN: return "UPDATE_SEEN";
    case VETRA_STATE_CARD_UPDATE_SEEN: return "CARD_UPDATE_SEEN";
    default: return "?";
  }
}

const char* service_error_name(int e) {
  switch (e) {
    case 0: return "none";
    case VETRA_ERROR_CARD_UNKNOWN: return "CARD_UNKNOWN";
    case VETRA_ERROR_CARD_REFUSED: return "CARD_REFUSED";
    case VETRA_ERROR_NO_USES_LEFT: return "NO_USES_LEFT";
    case VETRA_ERROR_CARD_STATUS_3: return "CARD_STATUS_3";
    case VETRA_ERROR_COMMUNICATION: return "COMMUNICATION";
    case VETRA_ERROR_CARD_STATUS_4: return "CARD_STATUS_4";
    default: return "?";
  }
}

// A fixed-width, NUL-terminated Shift_JIS field of the game state in UTF-8;
// a field whose NUL is missing is read up to its end, never beyond.
template <size_t N>
std::string utf8_field(const char (&field)[N]) {
  // N is deduced from the array, so the bound follows the field's declared size and a plain
  // pointer does not compile.
  return plat::cp932_to_utf8(std::string(field, strnlen(field, N)));
}

// ---- the board as the player holds it -------------------------------------

// Switch word bits (system byte in 31..24, player 1's bytes below).
constexpr uint32_t kTestSwitch = 0x80000000u;     // Vek_GetSw(2)
constexpr uint32_t kStartButton = 0x00100000u;    // Vek_GetSw(1)
constexpr uint32_t kServiceSwitch = 0x00400000u;  // Vek_GetSw(4)
// The six push buttons, in the order of the keys 1..6.
constexpr uint32_t kButtons[6] = {0x00020000u, 0x00010000u, 0x00008000u, 0x00004000u, 0x00002000u, 0x00001000u};
// The card slot's sensors (node 1): 1 sees the card fully in, 2 at the mouth.
constexpr uint32_t kSensor1 = 0x00000100u;
constexpr uint32_t kSensor2 = 0x00000200u;
// Output word bits as the board received them.
constexpr uint16_t kStartLamp = 1u << 6;
constexpr uint16_t kOnlineLamp = 1u << 7;
constexpr uint16_t kMotorIn = 1u << 8;
constexpr uint16_t kMotorOut = 1u << 9;
constexpr uint16_t kSoundOn = 1u << 10;
constexpr uint16_t kSolenoid1 = 1u << 11;
constexpr uint16_t kSolenoid2 = 1u << 12;
// Set while coins are accepted, so it reads the opposite way from the game's lockout flag.
constexpr uint16_t kCoinsAccepted = 1u << 14;

// Analog channels of node 1: the two sticks (x, y each), volume, rotary.
constexpr int kStick1X = 2, kStick1Y = 3, kStick2X = 4, kStick2Y = 5, kVolume = 7, kRotary = 8;
// The sticks move between the limits the game calibrates them to.
constexpr int kStickLow = 0x1000, kStickHigh = 0xF000, kStickCentre = 0x8000, kStickStep = 0x1000;
constexpr int kCoinMax = 0x3FFF;  // 14 bits on the wire

// The wanted position of each switch, coin counter and analog channel. The arrays are indexed with
// the board's own numbers, which start at 1, so element 0 of each is not used. A change sends the
// whole new word or value, not a difference, so the board holds what the panel holds after each
// call.
class Panel {
 public:
  explicit Panel(CabinetBoard& board) : board_(board) {
    analog_[kStick1X] = analog_[kStick1Y] = analog_[kStick2X] = analog_[kStick2Y] = kStickCentre;
    analog_[kVolume] = 0x8000;
    analog_[kRotary] = 0x8000;
    // Channels 1 and 6 are sent too and stay at 0. With the two switch words below, the board
    // starts from the same state as the panel.
    for (int ch = 1; ch <= 8; ++ch) board_.set_analog(ch, static_cast<uint16_t>(analog_[ch]));
    send_switches(1);
    send_switches(2);
  }

  uint32_t held(int node) const { return switches_[node]; }
  // A terminal reports a key going down but not coming up, so each press flips the switch: the
  // first press holds it, the second lets go. The exclusive or leaves the other bits of the word
  // as they are.
  void toggle(int node, uint32_t bits) {
    switches_[node] ^= bits;
    send_switches(node);
  }
  void coin(int slot) {
    // The board gets the running total, not a coin event. At 16383 the count stops instead of
    // wrapping, and a further coin sends the same total again.
    if (coins_[slot] < kCoinMax) ++coins_[slot];
    board_.set_coin(slot, static_cast<uint16_t>(coins_[slot]));
  }
  // The sum is formed and clamped as an int before it is narrowed to 16 bits, so a step past a
  // limit stops there rather than wrapping. From the centre, 0x8000, a stick reaches 0xF000 after
  // seven steps of 0x1000, and an eighth changes nothing.
  void move(int channel, int delta, int low, int high) {
    analog_[channel] = std::clamp(analog_[channel] + delta, low, high);
    board_.set_analog(channel, static_cast<uint16_t>(analog_[channel]));
  }
  void centre_sticks() {
    // The delta is the distance back to the centre: a stick at 0xA000 moves by -0x2000 and lands
    // on 0x8000. The full 16-bit range is passed so that no limit cuts the move short.
    for (int ch : {kStick1X, kStick1Y, kStick2X, kStick2Y}) move(ch, kStickCentre - analog_[ch], 0, 0xFFFF);
  }

 private:
  void send_switches(int node) { board_.set_switch_word(node, switches_[node]); }

  CabinetBoard& board_;
  uint32_t switches_[3] = {};  // index = node
  int coins_[3] = {};          // index = slot
  int analog_[9] = {};         // index = channel
};

// ---- the operator service -------------------------------------------------

class Service {
 public:
  // The store is built here, but whether that worked is asked in start(), which can return the
  // reason as text.
  explicit Service(const std::string& lobby_db) : store_(lobby_db) {}

  // Starts the service and attests the cabinet; what went wrong otherwise.
  std::string start() {
    // Each step below returns its reason at once, and an empty string means that all of them
    // worked. attested_ is set only after the last one, so any early return leaves the cabinet to
    // run without its service side.
    if (!store_.ok()) return "lobby database: " + store_.error();
    // The event picture's place, as on the cabinet.
    std::error_code ec;
    // The path is relative, so the process must already be in its state folder. The error_code
    // form does not throw, and its outcome does not stop the start.
    std::filesystem::create_directories("zef/news", ec);
    // The store is attached before the service starts to listen, so it is in place when the first
    // request arrives.
    store_.attach(service_);
    if (!service_.start(kServiceIp, 80)) {
      return std::string("no service: cannot listen on ") + kServiceIp +
             ":80 (root, or a user and network namespace of its own: scripts/run.sh)";
    }
    // The store's name and address go in as code page 932, while the event and player names for
    // the lobby below are EUC-JP. The two conversions are not interchangeable.
    service_.set_store(plat::utf8_to_cp932("ゲームセンターZEF 秋葉原店"),
                       plat::utf8_to_cp932("東京都千代田区外神田1-1"));
    // The port and, further down, the base URL are asked for only after the service has started.
    service_.set_lobby(kServiceIp, service_.port());
    seed_known_player();
    svcsim::EventSeed event;
    event.event_id = 1;
    // The conversion gives an optional. The plain ASCII name stands in when it yields nothing, so
    // the event has a name either way.
    event.name = svcsim::utf8_to_eucjp("冬のバトル祭り").value_or("EVENT");
    event.image_url = service_.base_url() + "/news/event.jpeg";
    event.register_unixtime = 1765584000;
    store_.set_event(event);
    // The event picture: the service's own (event.jpeg), a real JPEG.

    std::snprintf(g_Global.certify_host, sizeof g_Global.certify_host, "%s", kServiceIp);
    // The host and path are in g_Global before Vetra_Attestation() is called, which takes no
    // arguments. Giving sizeof the field as the limit cuts a longer text and still terminates it.
    std::snprintf(g_Global.certify_path, sizeof g_Global.certify_path, "%s", svcsim::kDefaultCertifyPath);
    // A secret that the settings already carry is kept. The simulator's default is put in only
    // when there is none.
    if (!plat::setting("service.digest_secret")) {
      plat::override_setting("service.digest_secret", svcsim::kDefaultSecret);
    }
    if (!Vetra_Attestation()) return "attestation failed";
    attested_ = true;
    return "";
  }

  bool attested() const { return attested_; }

  // The known card's player, made when the lobby has none; a card whose
  // uses ran out is renewed, as the operator renews a worn-out card.
  void seed_known_player() {
    // The lobby database may already hold this card, so three cases are told apart. An unknown
    // card gets a player, an active card with no uses left gets a new set of uses, and any other
    // known card is left as it stands. A card with another status keeps its count, even at 0.
    const auto known = store_.card(kKnownCard);
    if (known && known->status == svcsim::kCardActive && known->limit_count <= 0) {
      store_.set_card_uses(kKnownCard, svcsim::kDefaultCardUses);
    }
    if (known) return;
    svcsim::PlayerSeed seed;
    seed.name = svcsim::utf8_to_eucjp("ゼフ太郎").value_or("ZEF");
    seed.character_id = 1;
    seed.job_id = 2;
    seed.skin_id = 1;
    seed.class_id = 3;
    seed.level_id = 12;
    seed.card_id = kKnownCard;
    store_.add_player(seed);
  }

  // A card the lobby knows, with no player on it yet.
  void add_new_card(const std::string& id) { store_.add_card(id); }

 private:
  svcsim::OperatorService service_;
  svcsim::LobbyStore store_;
  bool attested_ = false;
};

// ---- the log pane ---------------------------------------------------------

class Log {
 public:
  // The attribute counts the hidden object argument as number 1, so the format is 2 and its values
  // begin at 3. The message is cut at 255 characters, and the stamped buffer leaves room for the
  // time in front of it. When more than 200 lines are held, the oldest go first.
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The steady clock keeps the stamps rising even when the system time is changed.
    const auto now = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(now - start_).count();
    char stamped[300];
    std::snprintf(stamped, sizeof stamped, "%7.2f  %s", s, line);
    lines_.emplace_back(stamped);
    while (lines_.size() > kKept) lines_.pop_front();
  }
  const std::deque<std::string>& lines() const { return lines_; }

 private:
  static constexpr size_t kKept = 200;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::deque<std::string> lines_;
};

// ---- the game -------------------------------------------------------------

struct Ranking {
  const char* title;
  bool (*start)();
};
// The order here is the order of fetching. The titles serve both the log and the note that
// draw_rankings() puts beside the heading.
constexpr Ranking kRankings[] = {
    {"battle", Vetra_GetRankingBattle},   {"battle/month", Vetra_GetRankingBattleMonthly},
    {"mission", Vetra_GetRankingMission}, {"story", Vetra_GetRankingStory},
    {"camp", Vetra_GetRankingCamp},       {"single", Vetra_GetRankingSingleBattle},
    {"event", Vetra_GetRankingEvent},
};
// Doubles as the index that means no ranking is under way. It is derived from the table, so adding
// a row moves that mark as well.
constexpr int kRankingCount = static_cast<int>(sizeof kRankings / sizeof kRankings[0]);

// Plays the game's part on the libraries' exports, one frame() for each pass of the screen's loop.
// The lamp, I/O and watchdog calls are made with or without a service, while the card and attract
// parts need one. Logins, registrations and rankings are started in one frame and followed in
// later ones, with handled_card_, registered_ and ranking_ remembering how far things have come.
class Game {
 public:
  Game(Log& log, bool service) : log_(log), service_(service) {}

  bool feeding_watchdog() const { return feeding_; }
  int watchdog_feeds() const { return feeds_; }
  bool io_started() const { return io_started_; }
  bool coins_locked_out() const { return locked_out_; }
  bool muted() const { return muted_; }
  // The attract display's fetch: index of the ranking under way, or
  // kRankingCount when none is.
  int ranking_under_way() const { return ranking_; }

  // One frame of the game.
  void frame() {
    // Nothing is sent while the library is not enabled. start_io() therefore runs in the first
    // enabled frame, and io_started_ keeps it from running again.
    if (!Vek_IsEnable()) return;
    if (!io_started_) start_io();
    // One feed per frame. When the player stops the feeding, the calls and the counter stop
    // together, so the number on the screen stands still.
    if (feeding_) {
      Vek_CountWDT();
      ++feeds_;
    }
    // The start lamp lights while the start button is held.
    Vek_SetStartLED(Vek_GetSw(1) != 0);
    if (service_) {
      card_frame();
      attract_frame();
    }
  }

  void toggle_lockout() {
    locked_out_ = !locked_out_;
    Vek_SetLockout(locked_out_);
    log_.add("game: coins %s", locked_out_ ? "locked out" : "accepted");
  }
  void toggle_mute() {
    muted_ = !muted_;
    if (muted_) {
      Vek_SoundMuteOn();
    } else {
      Vek_SoundMuteOff();
    }
    log_.add("game: sound %s", muted_ ? "muted" : "on");
  }
  // solenoid_next_ starts at 1, so the first press fires the first output and later presses
  // alternate between the two.
  void fire_solenoid() {
    Vek_PutSolenoid(solenoid_next_);
    log_.add("game: solenoid %s output", solenoid_next_ ? "first" : "second");
    solenoid_next_ = solenoid_next_ ? 0 : 1;
  }
  // Only the feeding changes here. The watchdog that start_io() enabled stays enabled, which is
  // how the player can watch its timeout happen.
  void toggle_watchdog_feeding() {
    feeding_ = !feeding_;
    log_.add(feeding_ ? "game: feeds the watchdog again"
                      : "game: stopped feeding the watchdog (the I/O closes 180 s after the last feed)");
  }
  // Nothing is reset here: card_frame() forgets the card once the reader reports that it is empty.
  void eject() {
    ZEFNET_EjectCard();
    log_.add("game: card ejected (ZEFNET_EjectCard)");
  }
  // A story play of chapter 1 a little better than the best so far, and
  // its results stored.
  void play() {
    // Results can be stored only for a player who is loaded, which is so after a login, a
    // registration or an earlier update. In any other flow nothing in g_Global is touched.
    const int flow = ZEFNET_GetState();
    if (flow != VETRA_CARD_FLOW_PLAYER_READY && flow != VETRA_CARD_FLOW_REGISTERED && flow != VETRA_CARD_FLOW_UPDATED) {
      log_.add("game: no player to play (card flow %d %s)", flow, flow_name(flow).name);
      return;
    }
    auto& g = g_Global;
    const int best = g.story_records[0].high_score;
    g.play_mode = CZEFGlobal::kPlayStory;
    g.story_chapter_index = 0;
    g.stage_clear = true;
    g.record_void = 0;
    for (int s = 0; s < 5; ++s) {
      // With a best score of 1000 the five stages get 300 to 304, and the chapter's score below
      // becomes 1500. Each play thus beats the one before it, once the stored record has followed.
      g.story_stage_score[s] = (best + 500) / 5 + s;
      g.story_stage_time[s] = 40.0f + s;
    }
    g.story_high_score = best + 500;
    g.story_continue_count = 0;
    g.story_money = 120;
    // The update takes no arguments, so all results have to be in g_Global before this call.
    ZEFNET_UpdateUser();
    log_.add("game: story chapter 1 played, score %d; storing the results", g.story_high_score);
  }
  void refresh_rankings() {
    if (!service_) return;
    // This only raises a flag. attract_frame() acts on it once no ranking is under way and the
    // reader is empty, so a request made during a player's stay is kept until the card has gone.
    attract_wanted_ = true;
    log_.add("game: attract display: event and rankings again");
  }

 private:
  void start_io() {
    io_started_ = true;
    // Stick calibration as the calibration tool would store it.
    AnalogVol limits{};
    // The first limit of a pair is the one that reads +1.0: right and up.
    const uint16_t pairs[8] = {kStickHigh, kStickLow, kStickHigh, kStickLow,
                               kStickHigh, kStickLow, kStickHigh, kStickLow};
    // Eight 16-bit values are copied as one block, high end first for each axis. Half-way between
    // 0x1000 and 0xF000 lies 0x8000, the panel's centre, so a centred stick reads close to 0.
    std::memcpy(limits.limit, pairs, sizeof pairs);
    Vek_SetStickLimit(&limits);
    Vek_SetLockout(false);
    Vek_SoundMuteOff();
    // The online lamp tells whether the cabinet was attested at the start; it is not changed
    // later.
    Vek_SetOnlineLED(service_);
    Vek_EnableCardIn();
    // Enabled as the last step. frame() goes on to the first feed straight after this method
    // returns.
    Vek_EnableWDT();
    log_.add("game: I/O ready: sticks calibrated, coins accepted, sound on, card-in enabled, watchdog armed");
  }

  // The game's side of the card: a card ready is logged in (unless the
  // library calls it foreign), an unknown one registered with a new player.
  void card_frame() {
    // Runs each frame and acts at most once per step of a card's stay. handled_card_ names the
    // card already dealt with, and registered_ notes that its registration has been started.
    const int reader = VetraCard_GetState();
    const int flow = ZEFNET_GetState();
    if (reader != VETRA_CARD_STATE_READY) {
      // Only an empty reader forgets the card, so a passing state such as a failed read does not
      // cause a second login. Taking the card out and putting it back does start a new one. The
      // comma puts both resets under the one condition.
      if (reader == VETRA_CARD_STATE_NONE) handled_card_.clear(), registered_ = false;
      return;
    }
    char id[32] = {};
    if (!VetraCard_GetID(id)) return;
    // The last byte is forced to zero so that building the string below stops inside the buffer.
    id[sizeof id - 1] = '\0';
    const std::string card(id);
    if (card == handled_card_) {
      // The answer to a login arrives in a later frame. If it says that the card is unknown,
      // registration starts here, once per stay.
      if (flow == VETRA_CARD_FLOW_CARD_UNKNOWN && !registered_) register_player(card);
      return;
    }
    // The poll thread's status for this card: wait until it has seen the
    // card ready, and leave a card it calls foreign alone.  A ranking under
    // way holds the login back: one command at a time.
    if (flow == VETRA_CARD_FLOW_NO_CARD || flow == VETRA_CARD_FLOW_DRAWING_IN || flow == VETRA_CARD_FLOW_EJECTING ||
        flow == VETRA_CARD_FLOW_READING_CARD || ranking_ < kRankingCount) {
      // handled_card_ does not name this card yet, so the next frame tries again.
      return;
    }
    // Marked before the error test, so a foreign card is logged once and not in every frame it
    // stays in the reader.
    handled_card_ = card;
    registered_ = false;
    if (flow == VETRA_CARD_FLOW_CARD_ERROR) {
      log_.add("game: card %s is not one of ours: eject it (E)", id);
      return;
    }
    // The login gets the copy in g_Global, which lasts beyond this frame, unlike the local id.
    std::snprintf(g_Global.card_id, sizeof g_Global.card_id, "%s", id);
    Vetra_LoginUser(g_Global.card_id);
    log_.add("game: card %s in the reader, login started", id);
  }

  void register_player(const std::string& card) {
    // Set before the command is sent, because the flow may still say that the card is unknown in
    // the next frames.
    registered_ = true;
    // The name ends in the card number's last four digits: 4420000012345678 gives NEW5678. A
    // number shorter than 16 characters gives NEW0000 instead of reading past its end.
    std::snprintf(g_Global.player_name, sizeof g_Global.player_name, "NEW%.4s",
                  card.size() >= 16 ? card.c_str() + 12 : "0000");
    g_Global.character_id = 2;
    g_Global.job_id = 1;
    g_Global.skin_id = 2;
    g_Global.class_id = 1;
    g_Global.level_id = 1;
    ZEFNET_RegistUser();
    log_.add("game: card not registered: registering player %s", g_Global.player_name);
  }

  // Between players: the event, then the seven rankings one at a time, each
  // started when the last has ended and no card is in the reader.
  void attract_frame() {
    if (ranking_ < kRankingCount) {
      if (Vetra_GetState() == VETRA_STATE_READING) return;
      const bool ok = Vetra_GetState() == VETRA_STATE_SUCCEEDED;
      if (!ok) log_.add("game: ranking %s failed (error %d)", kRankings[ranking_].title, Vetra_GetError());
      ++ranking_;
      if (ranking_ == kRankingCount) log_.add("game: rankings read");
    }
    if (ranking_ < kRankingCount) {
      if (VetraCard_GetState() != VETRA_CARD_STATE_NONE) return;
      kRankings[ranking_].start();
      return;
    }
    // The flag stays up while a card is in the reader, so the round begins after the player has
    // left.
    if (!attract_wanted_ || VetraCard_GetState() != VETRA_CARD_STATE_NONE) return;
    // Lowered before the event check, so a check that fails is logged once instead of being
    // repeated each frame. The rankings follow whatever the check says.
    attract_wanted_ = false;
    const bool answered = Vetra_CheckEvent();
    if (!answered) {
      log_.add("game: event check failed");
    } else if (g_Global.event_active) {
      log_.add("game: event %d running", g_Global.event_id);
    } else {
      log_.add("game: no event running");
    }
    ranking_ = 0;
    kRankings[ranking_].start();
  }

  Log& log_;
  const bool service_;
  bool io_started_ = false;
  bool feeding_ = true;
  int feeds_ = 0;
  bool locked_out_ = false;
  bool muted_ = false;
  int solenoid_next_ = 1;
  std::string handled_card_;
  bool registered_ = false;
  bool attract_wanted_ = true;
  int ranking_ = kRankingCount;
};

// ---- the screen -----------------------------------------------------------

// Writes at (y, x), cut at the screen's right edge.
void put(int y, int x, const char* format, ...) __attribute__((format(printf, 3, 4)));
void put(int y, int x, const char* format, ...) {
  // Rows below the screen are dropped without a word, so draw() can lay out all its sections
  // without testing the height for each.
  if (y < 0 || y >= LINES || x >= COLS) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The text is already formatted and goes out as it is, so a percent sign inside a name has no
  // effect. The length -1 lets curses write up to the right edge.
  mvaddnstr(y, x, text, -1);
}

// Both forms are three characters wide, so the text after a box does not shift when it changes.
const char* box(bool on) { return on ? "[X]" : "[ ]"; }

// A stick axis (-1.0 .. +1.0) as a bar: the centre '|', the stick '#'.
std::string bar(float axis) {
  // An odd width gives a true middle cell, number 10. Adding 0.5 before the cast rounds to the
  // nearest cell: -1.0 gives cell 0, 0.0 gives 10, +0.5 gives 15 and +1.0 gives 20. Without the
  // clamp an axis of 1.2 would give cell 22, past the end. At rest the stick's mark covers the
  // centre's.
  constexpr int kWidth = 21;
  std::string cells(kWidth, '-');
  cells[kWidth / 2] = '|';
  const float clamped = std::clamp(axis, -1.0f, 1.0f);
  const int at = static_cast<int>((clamped + 1.0f) * 0.5f * (kWidth - 1) + 0.5f);
  cells[static_cast<size_t>(at)] = '#';
  return "[" + cells + "]";
}

std::string on_off(bool on, const char* yes, const char* no) { return on ? yes : no; }

// The values watch() logged last. Any first reading other than 999 counts as a change, so the
// states at the start get into the log too.
struct Seen {
  int link = 999, card = 999, service = 999, flow = 999;
};

// Shows what the board, the libraries and the game report, and turns keys into calls on the panel,
// the game or the board. It keeps references, so those objects and the log must outlive it. The
// intended order in each pass is watch(), then draw(), so that a change is already in the log pane
// when it is drawn.
class Screen {
 public:
  Screen(CabinetBoard& board, Panel& panel, Game& game, Log& log, const std::string& service_note)
      : board_(board), panel_(panel), game_(game), log_(log), service_note_(service_note) {}

  bool quit() const { return quit_; }

  // Notes what changed since the last frame in the log.
  void watch() {
    const int link = Vek_GetState();
    // A working link moves between the states from IDLE to EXCHANGING, and logging each move would
    // flood the pane. They are folded into one here: IDLE to EXCHANGING logs nothing, while
    // COMM_ERROR is logged, and so is the return to running. The test relies on these states
    // having consecutive numbers.
    const bool running = link >= VEK_STATE_IDLE && link <= VEK_STATE_EXCHANGING;
    const int link_shown = running ? VEK_STATE_IDLE : link;
    if (link_shown != seen_.link) {
      log_.add("link %d %s", link, running ? "running" : link_state_name(link));
      seen_.link = link_shown;
    }
    const int card = Vek_GetCardState();
    if (card != seen_.card) {
      log_.add("card state %d %s", card, card_state_name(card));
      seen_.card = card;
    }
    const int service = Vetra_GetState();
    if (service != seen_.service) {
      log_.add("service state %d %s", service, service_state_name(service));
      seen_.service = service;
    }
    const int flow = ZEFNET_GetState();
    if (flow != seen_.flow) {
      log_.add("card flow %d %s: %s", flow, flow_name(flow).name, flow_name(flow).words);
      seen_.flow = flow;
    }
  }

  void draw() {
    erase();
    // The size is read again in each frame, so the full picture comes back as soon as the window
    // is large enough.
    if (COLS < 80 || LINES < 24) {
      put(0, 0, "The terminal cabinet needs at least 80x24 (this is %dx%d). q quits.", COLS, LINES);
      refresh();
      return;
    }
    int y = 0;
    const int link = Vek_GetState();
    attron(A_BOLD);
    put(y, 0, "ZEF CABINET");
    attroff(A_BOLD);
    put(y, 13, "link %d %s%s", link, link_state_name(link), Vek_IsEnable() ? "" : " (the bus is being opened)");
    y += 2;

    // Inputs as the game reads them.
    put(y++, 0, "INPUTS");
    for (int node = 1; node <= 2; ++node) {
      // Read back through the library rather than from the panel. The full mask keeps the card
      // slot's two sensor bits in the word shown for board 1.
      const uint32_t sw = Vek_GetSwRaw(node, 0xFFFFFFFFu);
      std::string buttons;
      for (int b = 0; b < 6; ++b) buttons += std::to_string(b + 1) + box((sw & kButtons[b]) != 0) + " ";
      if (node == 1) {
        put(y++, 2, "board 1  %08X  start %s test %s service %s  buttons %s%s", sw, box(sw & kStartButton),
            box(sw & kTestSwitch), box(sw & kServiceSwitch), buttons.c_str(), digits_board_ == 1 ? "<- 1-6" : "");
      } else {
        put(y++, 2, "board 2  %08X  test %s service %s  buttons %s%s", sw, box(sw & kTestSwitch),
            box(sw & kServiceSwitch), buttons.c_str(), digits_board_ == 2 ? "<- 1-6" : "");
      }
    }
    AnalogVol vol{};
    Vek_GetStick(&vol);
    // Adding 0.0 turns a negative zero into a positive one, so a stick exactly at rest prints
    // +0.00 and not -0.00.
    put(y++, 2, "stick 1  x %s %+.2f   y %s %+.2f", bar(vol.axis[0]).c_str(), vol.axis[0] + 0.0,
        bar(vol.axis[1]).c_str(), vol.axis[1] + 0.0);
    put(y++, 2, "stick 2  x %s %+.2f   y %s %+.2f", bar(vol.axis[2]).c_str(), vol.axis[2] + 0.0,
        bar(vol.axis[3]).c_str(), vol.axis[3] + 0.0);
    put(y++, 2, "volume %d%%   rotary %d", Vek_GetMasterVolume(), Vek_GetRE_Raw());
    // The library numbers the coin slots from 0 and the board from 1, so Vek_GetCoin(0) and
    // coin_count(1) belong to the same slot.
    put(y++, 2, "coins    slot 1: %d   slot 2: %d   board counters %d / %d", Vek_GetCoin(0), Vek_GetCoin(1),
        board_.coin_count(1), board_.coin_count(2));
    ++y;

    // Outputs as the board last received them.
    const uint16_t out = board_.output_word();
    // Shifting by ten shows only the upper bits of each level: 0x8000 is printed as 32 and 0xFC00
    // as 63.
    const auto lamps = board_.analog_outputs();
    put(y++, 0, "OUTPUTS");
    // The strings made by on_off() live until the put() call ends, so their c_str() pointers stay
    // valid while it formats.
    put(y++, 2, "start lamp %s   online lamp %s   sound %s   coins %s   solenoid %s %s",
        on_off(out & kStartLamp, "ON ", "off").c_str(), on_off(out & kOnlineLamp, "ON ", "off").c_str(),
        on_off(out & kSoundOn, "on   ", "muted").c_str(),
        on_off(out & kCoinsAccepted, "accepted ", "locked out").c_str(),
        on_off(out & kSolenoid1, "1:ON", "1:-").c_str(), on_off(out & kSolenoid2, "2:ON", "2:-").c_str());
    // The words armed and STARVED come from the game's own feeding flag, not from anything the
    // board reports.
    put(y++, 2, "lamp 0 %2d %2d %2d   lamp 1 %2d %2d %2d   watchdog %s, fed %d times", lamps[0] >> 10, lamps[1] >> 10,
        lamps[2] >> 10, lamps[3] >> 10, lamps[4] >> 10, lamps[5] >> 10, game_.feeding_watchdog() ? "armed" : "STARVED",
        game_.watchdog_feeds());
    ++y;

    // The card slot and reader.
    const uint32_t sensors = Vek_GetSwRaw(1, kSensor1 | kSensor2);
    // Both direction bits together mean that the card is held. That case is tested first, since
    // either single test would match it as well.
    const char* motor = (out & kMotorIn) && (out & kMotorOut) ? "held"
                        : (out & kMotorIn)                    ? "drawing in"
                        : (out & kMotorOut)                   ? "pushing out"
                                                              : "stopped";
    const int card = Vek_GetCardState();
    put(y++, 0, "CARD SLOT");
    put(y++, 2, "sensor 1 (in) %s  sensor 2 (mouth) %s  motor %-11s  card state %d %s", box(sensors & kSensor1),
        box(sensors & kSensor2), motor, card, card_state_name(card));
    // One byte more than a 16-character card number, and zeroed, so the text is terminated.
    unsigned char id[17] = {};
    put(y++, 2, "card id  %s", Vek_GetCardID(id) ? reinterpret_cast<const char*>(id) : "-");
    ++y;

    // The service side.
    const int service = Vetra_GetState();
    const int error = Vetra_GetError();
    const int flow = ZEFNET_GetState();
    put(y++, 0, "SERVICE");
    put(y++, 2, "%s", service_note_.c_str());
    put(y++, 2, "service state %d %s   error %d %s", service, service_state_name(service), error,
        service_error_name(error));
    put(y++, 2, "card flow %d %s: %s", flow, flow_name(flow).name, flow_name(flow).words);
    const auto& g = g_Global;
    // The player's fields are shown only in flows that belong to a player. A card with no uses
    // left is among them, so its owner's name still appears.
    if (flow == VETRA_CARD_FLOW_PLAYER_READY || flow == VETRA_CARD_FLOW_REGISTERED || flow == VETRA_CARD_FLOW_UPDATED ||
        flow == VETRA_CARD_FLOW_NO_USES_LEFT || flow == VETRA_CARD_FLOW_UPDATING) {
      put(y++, 2, "player %s  (id %d, character %d, job %d, skin %d, class %d, level %d, %d card uses left)",
          utf8_field(g.player_name).c_str(), g.player_id, g.character_id, g.job_id, g.skin_id, g.class_id, g.level_id,
          g.limit_count);
    } else {
      put(y++, 2, "player -");
    }
    ++y;

    // The attract display.
    put(y++, 0, "ATTRACT");
    if (g.event_active) {
      put(y++, 2, "event %d %s, picture %s", g.event_id, utf8_field(g.event_name).c_str(),
          g.event_image_ready ? "ready" : "not available");
    } else {
      put(y++, 2, "no event running");
    }
    y = draw_rankings(y);

    // The log fills what is left above the help.
    const std::vector<std::string> help = help_lines(COLS);
    const int help_rows = static_cast<int>(help.size());
    // The last 1 leaves a blank row above the help. y is 35 here, so on 50 rows with three rows of
    // help 11 remain: the heading and the ten newest lines. On a low screen the result is negative
    // and the log is left out.
    const int log_rows = LINES - y - help_rows - 1;
    if (log_rows > 0) {
      put(y++, 0, "LOG");
      const auto& lines = log_.lines();
      const size_t shown = std::min(lines.size(), static_cast<size_t>(log_rows - 1 > 0 ? log_rows - 1 : 0));
      for (size_t i = lines.size() - shown; i < lines.size(); ++i) put(y++, 2, "%s", lines[i].c_str());
    }

    attron(A_REVERSE);
    // Drawn last and anchored to the bottom row, so on a low screen the help covers what was
    // written there. Padding each line to the full width makes the reversed bar reach the right
    // edge.
    for (int r = 0; r < static_cast<int>(help.size()); ++r) {
      put(LINES - static_cast<int>(help.size()) + r, 0, "%-*s", COLS, help[static_cast<size_t>(r)].c_str());
    }
    attroff(A_REVERSE);
    refresh();
  }

  // The keys, wrapped to the screen's width.
  static std::vector<std::string> help_lines(int width) {
    static const char* const kKeys[] = {
        "Enter start",  "1-6 buttons",    "Tab board 1/2", "t test",      "v service",  "arrows stick 1",
        "wasd stick 2", "h centre",       "c/C coin 1/2",  "+/- volume",  "[/] rotary", "K known card",
        "N new card",   "F foreign card", "E eject",       "X take card", "p play",     "r rankings",
        "l lockout",    "m mute",         "o solenoid",    "g watchdog",  "q quit",
    };
    std::vector<std::string> lines(1, " keys:");
    for (const char* k : kKeys) {
      // The 2 is for the blanks put before each entry, and an entry is not split. At width 80 a
      // line of 70 characters still takes an entry of 8 but not one of 9, which starts a new,
      // indented line.
      if (static_cast<int>(lines.back().size() + 2 + std::strlen(k)) > width) lines.emplace_back("      ");
      lines.back() += "  ";
      lines.back() += k;
    }
    return lines;
  }

  void key(int ch) {
    switch (ch) {
      case '\n':
      case '\r':
      case KEY_ENTER: toggle(1, kStartButton, "start button"); break;
      case '\t':
        // The choice also decides which board t and v reach. Enter stays with board 1.
        digits_board_ = digits_board_ == 1 ? 2 : 1;
        log_.add("keys 1-6: board %d", digits_board_);
        break;
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6': {
        // The digits have consecutive codes, so key 1 gives index 0 and key 6 gives index 5.
        const int b = ch - '1';
        char what[32];
        std::snprintf(what, sizeof what, "button %d", b + 1);
        toggle(digits_board_, kButtons[b], what);
        break;
      }
      case 't': toggle(digits_board_, kTestSwitch, "test switch"); break;
      case 'v': toggle(digits_board_, kServiceSwitch, "service switch"); break;
      case KEY_UP: panel_.move(kStick1Y, kStickStep, kStickLow, kStickHigh); break;
      case KEY_DOWN: panel_.move(kStick1Y, -kStickStep, kStickLow, kStickHigh); break;
      case KEY_RIGHT: panel_.move(kStick1X, kStickStep, kStickLow, kStickHigh); break;
      case KEY_LEFT: panel_.move(kStick1X, -kStickStep, kStickLow, kStickHigh); break;
      case 'w': panel_.move(kStick2Y, kStickStep, kStickLow, kStickHigh); break;
      case 's': panel_.move(kStick2Y, -kStickStep, kStickLow, kStickHigh); break;
      case 'd': panel_.move(kStick2X, kStickStep, kStickLow, kStickHigh); break;
      case 'a': panel_.move(kStick2X, -kStickStep, kStickLow, kStickHigh); break;
      case 'h': panel_.centre_sticks(); break;
      case '+': panel_.move(kVolume, -0x0800, 0, 0xFFFF); break;  // the knob reads louder at lower values
      case '-': panel_.move(kVolume, 0x0800, 0, 0xFFFF); break;
      // The rotary channel stops at 0 and 0xFFFF rather than going round.
      case ']': panel_.move(kRotary, 0x100, 0, 0xFFFF); break;
      case '[': panel_.move(kRotary, -0x100, 0, 0xFFFF); break;
      case 'c':
        panel_.coin(1);
        log_.add("coin into slot 1");
        break;
      case 'C':
        panel_.coin(2);
        log_.add("coin into slot 2");
        break;
      case 'K': insert(kKnownCard, "the known card"); break;
      case 'N': {
        char id[32];
        // The clock supplies the last twelve digits, so each press normally makes a new card. The
        // remainder keeps at most twelve digits and the padding fills them up: a remainder of 4567
        // gives 4420000000004567, 16 characters like the fixed cards.
        const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
        std::snprintf(id, sizeof id, "4420%012lld", static_cast<long long>(ticks % 1000000000000LL));
        // The lobby learns of the card before the reader can see it. Without a service the card
        // still goes in, which exercises the slot alone.
        if (service_) service_->add_new_card(id);
        insert(id, "a new card");
        break;
      }
      case 'F': insert(kForeignCard, "a foreign card"); break;
      case 'E': game_.eject(); break;
      case 'X': take(); break;
      case 'p': game_.play(); break;
      case 'r': game_.refresh_rankings(); break;
      case 'l': game_.toggle_lockout(); break;
      case 'm': game_.toggle_mute(); break;
      case 'o': game_.fire_solenoid(); break;
      case 'g': game_.toggle_watchdog_feeding(); break;
      case 'q':
      case 3:  // Ctrl-C: the terminal is raw
        quit_ = true;
        break;
      // The next draw() reads the new size, so this case only keeps the event from being logged as
      // an unused key.
      case KEY_RESIZE: break;
      default: {
        const char* name = keyname(ch);
        log_.add("key %s does nothing (the keys are listed below)", name ? name : "?");
        break;
      }
    }
  }

  // The service is not owned and must outlive the screen. The pointer stays null when attestation
  // failed.
  void set_service(Service* service) { service_ = service; }

 private:
  void toggle(int node, uint32_t bits, const char* what) {
    panel_.toggle(node, bits);
    log_.add("board %d: %s %s", node, what, (panel_.held(node) & bits) ? "pressed" : "released");
  }

  void insert(const std::string& id, const char* what) {
    // Asks in two ways: the sensors as the library reads them, and the board itself for a card
    // waiting at the mouth. Either one refuses a second card.
    if (Vek_GetSwRaw(1, kSensor1 | kSensor2) != 0 || board_.card_at_mouth()) {
      log_.add("a card is already in the slot: eject (E) and take it (X) first");
      return;
    }
    board_.insert_card(id);
    log_.add("%s %s pushed into the slot", what, id.c_str());
  }

  void take() {
    // Only a card at the mouth can be taken. One that is further in has to be ejected first.
    if (!board_.card_at_mouth()) {
      log_.add("no card at the mouth of the slot to take");
      return;
    }
    board_.take_card();
    log_.add("card taken out of the slot");
  }

  int draw_rankings(int y) {
    const auto& g = g_Global;
    // One routine prints tables whose rows differ in type. It gets the address of the first row's
    // common part and the size of a whole row, and the score callback takes a row number, so the
    // caller picks the column. y is captured by reference, so each call moves on one row.
    auto row = [&](const char* title, const ZEF_RANKING_COMMON* first, size_t stride, auto score) {
      std::string text;
      for (int r = 0; r < 3; ++r) {
        // The stride is in bytes, hence the detour over char pointers. With rows of 64 bytes, the
        // third common part lies 128 bytes after the first.
        const auto* c = reinterpret_cast<const ZEF_RANKING_COMMON*>(reinterpret_cast<const char*>(first) + r * stride);
        // An empty name marks the end of the entries, so a short table prints fewer than three.
        if (c->player_name[0] == '\0') break;
        text += std::to_string(r + 1) + ". " + utf8_field(c->player_name) + " " + score(r) + "   ";
      }
      put(y++, 2, "%-13s %s", title, text.empty() ? "(no entries yet)" : text.c_str());
    };
    const int under_way = game_.ranking_under_way();
    // Written before y moves on, so the note shares its row with the heading.
    if (under_way < kRankingCount) put(y, 40, "(reading the %s ranking)", kRankings[under_way].title);
    put(y++, 2, "rankings");
    row("battle", &g.ranking_battle.rows[0].common, sizeof g.ranking_battle.rows[0],
        [&](int r) { return std::to_string(g.ranking_battle.rows[r].battle_point) + " BP"; });
    row("battle/month", &g.ranking_battle_monthly.rows[0].common, sizeof g.ranking_battle_monthly.rows[0],
        [&](int r) { return std::to_string(g.ranking_battle_monthly.rows[r].battle_point) + " BP"; });
    row("mission", &g.ranking_mission.rows[0].common, sizeof g.ranking_mission.rows[0],
        [&](int r) { return std::to_string(g.ranking_mission.rows[r].high_score); });
    row("story", &g.ranking_story.rows[0].common, sizeof g.ranking_story.rows[0],
        [&](int r) { return std::to_string(g.ranking_story.rows[r].high_score); });
    {
      // The camp table's rows have their own layout.
      std::string text;
      for (int r = 0; r < 3 && g.ranking_camp.rows[r].player_name[0] != '\0'; ++r) {
        text += std::to_string(r + 1) + ". " + utf8_field(g.ranking_camp.rows[r].player_name) + " " +
                std::to_string(g.ranking_camp.rows[r].battle_point) + " BP   ";
      }
      put(y++, 2, "%-13s %s", "camp", text.empty() ? "(no entries yet)" : text.c_str());
    }
    row("single", &g.ranking_single_battle.rows[0].common, sizeof g.ranking_single_battle.rows[0],
        [&](int r) { return std::to_string(g.ranking_single_battle.rows[r].high_score); });
    row("event", &g.ranking_event.rows[0].common, sizeof g.ranking_event.rows[0],
        [&](int r) { return std::to_string(g.ranking_event.rows[r].battle_point) + " BP"; });
    // Leaves one blank row before the log.
    return y + 1;
  }

  CabinetBoard& board_;
  Panel& panel_;
  Game& game_;
  Log& log_;
  std::string service_note_;
  Service* service_ = nullptr;
  Seen seen_;
  int digits_board_ = 1;
  bool quit_ = false;
};

// While the screen runs, standard output and error go to a file, so no
// stray line (the board's sniffer, a debug line) lands over the screen; the
// screen itself writes to the terminal through a descriptor of its own.
class OutputAside {
 public:
  explicit OutputAside(const std::string& path) {
    tty_ = dup(STDOUT_FILENO);
    saved_err_ = dup(STDERR_FILENO);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // All three descriptors are needed. If one is missing, nothing has been redirected yet,
    // terminal() gives -1, and Curses then reports that it is not ok. The destructor closes
    // whichever copies were made.
    if (tty_ < 0 || saved_err_ < 0 || file < 0) {
      if (file >= 0) close(file);
      return;
    }
    // Flushed before the switch, so text already buffered still reaches its old destination
    // instead of the file.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(file, STDOUT_FILENO);
    dup2(file, STDERR_FILENO);
    // Descriptors 1 and 2 now refer to the file themselves, so this one is no longer needed.
    close(file);
    aside_ = true;
  }
  ~OutputAside() {
    // Flushed before the descriptors go back, so output buffered while the screen ran ends up in
    // the file and not on the terminal.
    std::fflush(stdout);
    std::fflush(stderr);
    if (aside_) {
      dup2(tty_, STDOUT_FILENO);
      dup2(saved_err_, STDERR_FILENO);
    }
    if (tty_ >= 0) close(tty_);
    if (saved_err_ >= 0) close(saved_err_);
  }
  // A copy would restore and close the same descriptors a second time.
  OutputAside(const OutputAside&) = delete;
  OutputAside& operator=(const OutputAside&) = delete;

  // The terminal's descriptor, or -1.
  int terminal() const { return aside_ ? tty_ : -1; }

 private:
  int tty_ = -1;
  int saved_err_ = -1;
  bool aside_ = false;
};

// Holds the curses session for as long as it lives. A failure in the constructor leaves screen_
// null, which ok() reports, and the destructor undoes only the steps that were reached.
class Curses {
 public:
  explicit Curses(int fd) {
    // The stream gets a duplicate of its own, so fclose() below does not close the descriptor that
    // OutputAside needs to restore standard output.
    out_ = fd >= 0 ? fdopen(dup(fd), "w") : nullptr;
    if (out_ == nullptr) return;
    // newterm() writes to the stream it is given, whereas initscr() would use standard output,
    // which leads to the file by now. It also returns null on failure, where initscr() ends the
    // program.
    screen_ = newterm(nullptr, out_, stdin);
    if (screen_ == nullptr) return;
    raw();
    noecho();
    keypad(stdscr, TRUE);
    curs_set(0);
    // Makes getch() return ERR after 33 ms without a key. This wait is what paces the main loop.
    timeout(kFrameMs);
  }
  ~Curses() {
    if (screen_ != nullptr) {
      // The terminal's modes are restored before the screen is freed, and both happen while the
      // stream is still open.
      endwin();
      delscreen(screen_);
    }
    if (out_ != nullptr) std::fclose(out_);
  }
  Curses(const Curses&) = delete;
  Curses& operator=(const Curses&) = delete;

  bool ok() const { return screen_ != nullptr; }

  // A frame of the screen: about 30 a second.
  static constexpr int kFrameMs = 33;

 private:
  FILE* out_ = nullptr;
  SCREEN* screen_ = nullptr;
};

}  // namespace

// Keys come from standard input and the picture goes to standard output, so both have to be
// terminals.
bool on_a_terminal() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

// Returns 1 only when the screen cannot be set up. A service that does not start is no reason to
// stop: the cabinet then runs without it and shows the problem as its service note.
int terminal_cabinet(CabinetBoard& board, const std::string& lobby_db, const std::string& output_log) {
  // Set before curses starts, because curses follows the locale when it writes characters beyond
  // ASCII, such as the Japanese names.
  std::setlocale(LC_ALL, "");
  Log log;
  Service service(lobby_db);
  int rc = 0;
  {
    // The inner block fixes the order of clean-up: curses ends first, then standard output and
    // error are put back. The message after the block therefore reaches the terminal.
    OutputAside aside(output_log);
    Curses curses(aside.terminal());
    if (!curses.ok()) {
      rc = 1;
    } else {
      Panel panel(board);
      // Shown first because service.start() runs on this same thread, and nothing else is drawn
      // until it returns.
      put(0, 0, "ZEF CABINET  starting: the operator service and attestation ...");
      refresh();
      const std::string problem = service.start();
      const std::string note = problem.empty() ? "operator service on " + std::string(kServiceIp) +
                                                     ":80, attested: store " + plat::cp932_to_utf8(Vetra_StoreName())
                                               : problem;
      log.add("%s", note.c_str());
      log.add("other output of the simulation goes to %s", output_log.c_str());
      Game game(log, service.attested());
      Screen screen(board, panel, game, log, note);
      if (service.attested()) screen.set_service(&service);
      // A key takes effect after the drawing, so its result appears in the next pass. ERR means
      // that the wait ended without a key.
      while (!screen.quit()) {
        game.frame();
        screen.watch();
        screen.draw();
        const int ch = getch();
        if (ch != ERR) screen.key(ch);
      }
    }
  }
  if (rc != 0) std::fprintf(stderr, "cabinet-sim: the terminal cannot show the full-screen cabinet\n");
  return rc;
}

}  // namespace cabsim
