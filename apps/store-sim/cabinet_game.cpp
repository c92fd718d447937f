// store-cabinet: one cabinet of the simulated store, and the reference for
// how a game drives the two libraries.  Everything here goes through the
// exports of include/vekman.h and include/vetra.h and the game module's
// g_Global, as a game does; the only simulation is the player, who moves
// the board (jvs-board in a process of its own, behind a pseudo-terminal
// and a sense file) through its control lines.
//
// A game's order of work, as this file follows it:
//
//   boot     Vek_Init, then wait for Vek_IsEnable (bus reset and
//            enumeration take a second or more), Vek_EnableCardIn.
//            Vetra_Attestation (the lobby's host and port go into
//            g_Global), Vetra_GetNews, VetraCfg_GetCfg and its state,
//            VetraIncomeOpen and the power-on report (VetraIncome 19).
//   I/O      a link error (Vek_GetState negative: the sense line dropped,
//            a reply given up on) stops the link until the game restarts
//            it: Vek_Exit, Vek_Init, and card-in enabled again.
//   attract  Vetra_CheckEvent and the rankings, one command at a time:
//            start it, poll Vetra_GetState until it leaves "reading".  A
//            card pushed in meanwhile is left in the reader until the
//            command in flight has ended.
//   coins    Vek_GetCoin shows what the board counted; the game takes them
//            with Vek_SetCoin (the board decreases its counter; wait for
//            Vek_CheckCoinDec) and tells the income recorder one
//            VetraIncome 21 per coin.
//   card     VetraCard_GetState 5: the id (VetraCard_GetID) goes into
//            g_Global.card_id and Vetra_LoginUser starts the login.  From
//            then on ZEFNET_GetState is the card's flow: 10 the player's
//            data is in g_Global, -1 an unknown card (offer registration:
//            fill the new player into g_Global, ZEFNET_RegistUser, wait for
//            11), anything negative a card that is not let in.
//   play     GAME_START / GAME_END income reports (24/25) around the play;
//            the results into g_Global, ZEFNET_UpdateUser, wait for 12.
//   eject    ZEFNET_EjectCard; the player takes the card at the mouth; the
//            flow goes back to 1.
//
// Every command and flow wait is bounded; what the game waited for, how
// long and how it ended goes to the journal (one line per write, so the
// lines stay whole when the power is cut), which the store's ledger reads.
//
//   store-cabinet --cabinet K --seed S --cabinets N --visits V --minutes M
//                 --day-start MS --service IP --journal FILE --board PATH
//                 [--boot B] [--faults none|some|many]
//                 [--inject lost-coin,cut-file]
//
// --inject (test only) puts a fault into this program that the ledger must
// find: lost-coin takes the first coin without telling the income
// recorder; cut-file keeps the first news picture cut to half its bytes,
// as a download saved before its end would be.
//
// The working directory is the cabinet's disk (zef/news/, the downloads,
// the income log); after a power cut the same folder boots again and the
// visits already begun are not replayed.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "day_plan.h"
#include "game/gamecab.h"
#include "sim/jvs/board/board_process.h"
#include "vekman.h"
#include "vetra.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// ---- the journal

int g_journal = -1;
int64_t g_day_start = 0;
int g_boot = 1;

void journal(const std::string& text) {
  const std::string line = std::to_string(now_ms()) + " " + std::to_string(g_boot) + " " + text + "\n";
  const ssize_t n = write(g_journal, line.data(), line.size());
  (void)n;
}

// ---- bounds (ms)

// A lobby command: the HTTP client's time-outs and the library's retries
// fit well within it, also with the slow lobby of the fault schedule.
constexpr int kCommandBoundMs = 60000;
constexpr int kCardReadBoundMs = 15000;
constexpr int kEjectBoundMs = 10000;
constexpr int kPollMs = 5;

// The configuration download's states (VetraCfg_GetState).
constexpr int kCfgRunning = 1;
constexpr int kCfgIdle = 2;
constexpr int kCfgFailed = 3;

bool wait_for(const std::function<bool()>& pred, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  return pred();
}

// A command has ended when the library shows its outcome: succeeded (6),
// failed (7) or one of the "seen" states 11-14.
bool command_ended(int state) {
  return state == VETRA_STATE_SUCCEEDED || state == VETRA_STATE_FAILED ||
         (state >= VETRA_STATE_USER_COPIED && state <= VETRA_STATE_CARD_UPDATE_SEEN) || state == VETRA_STATE_IDLE;
}
bool command_running() {
  const int s = Vetra_GetState();
  return s >= VETRA_STATE_LOGIN && s <= VETRA_STATE_CARD_UPDATE;
}

// Waits for the command just started to end and journals it: its kind, the
// state it ended in ("hang" when it did not within the bound) and the wait.
int finish_command(const char* kind, int64_t started) {
  const bool ended = wait_for([] { return !command_running(); }, kCommandBoundMs);
  const int state = Vetra_GetState();
  journal(std::string("cmd ") + kind + " " + (ended && command_ended(state) ? std::to_string(state) : "hang") + " " +
          std::to_string(now_ms() - started));
  return state;
}

// ---- the player's hands on the board

class Player {
 public:
  explicit Player(jvsboard::BoardProcess& board) : board_(board) {}

  // One coin into slot 1: the board's counter goes up by one.  Only between
  // the game's coin takes, which end before this runs (one thread).
  void insert_coin() {
    const long count = number("get coin 1 1");
    if (count < 0 || board_.command("coin 1 1 " + std::to_string(count + 1)) != "ok") {
      journal("player coin-refused");
      return;
    }
    journal("coin-in 1");
  }
  void push_card(const std::string& id) {
    if (board_.command("card insert " + id) == "ok") journal("card-in " + id);
  }
  bool card_at_mouth() { return board_.command("get card") == "ok mouth"; }
  void take_card() {
    if (board_.command("card take") == "ok") journal("card-taken");
  }
  long coins_on_board() { return number("get coin 1 1"); }
  std::string command(const std::string& line) { return board_.command(line); }

 private:
  long number(const std::string& line) {
    const std::string a = board_.command(line);
    if (a.rfind("ok ", 0) != 0) return -1;
    return std::strtol(a.c_str() + 3, nullptr, 10);
  }
  jvsboard::BoardProcess& board_;
};

// ---- faults the ledger must find (--inject, test only)

bool g_lose_a_coin = false;
bool g_cut_a_file = false;

// Keeps the first half of a file, as a cut download would leave it.
void cut_file(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec) std::filesystem::resize_file(path, size / 2, ec);
}

// ---- the game

// The I/O link stops for good on a link error (the sense line dropped, a
// reply the link gave up on): the game restarts it, Vek_Exit and Vek_Init,
// and enables what it had enabled.  The board keeps its coin counter and
// the card in its reader meanwhile.
bool start_io() {
  if (!Vek_Init()) return false;
  if (!wait_for([] { return Vek_IsEnable(); }, 20000)) return false;
  Vek_SetLockout(false);
  Vek_SoundMuteOff();
  Vek_EnableCardIn();
  return true;
}

void keep_io() {
  const int state = Vek_GetState();
  if (state >= 0) return;
  const int64_t t = now_ms();
  Vek_Exit();
  const bool ok = start_io();
  journal("io-restart " + std::to_string(state) + " " + (ok ? "ok" : "failed") + " " + std::to_string(now_ms() - t));
}

// Takes what the board counted, as the game's coin handler does.
void take_coins() {
  const int counted = Vek_GetCoin(0);
  if (counted <= 0 || !Vek_CheckCoinDec(0)) return;
  Vek_SetCoin(0, counted);
  // The decrease is done once the board acknowledged it and the next
  // switch read shows the lower count.
  const bool done = wait_for([&] { return Vek_CheckCoinDec(0) && Vek_GetCoin(0) <= 0; }, 3000);
  int reported = counted;
  if (g_lose_a_coin) {
    --reported;
    g_lose_a_coin = false;
  }
  for (int i = 0; i < reported; ++i) VetraIncome(21, nullptr);
  journal("coin-taken " + std::to_string(counted) + (done ? "" : " unacknowledged"));
}

void income(int event) {
  VetraIncome(event, nullptr);
  journal("income " + std::to_string(event));
}

// What the attract display cycles through between players.
using RankingStart = bool (*)();
const RankingStart kAttractCommands[] = {Vetra_GetRankingBattle, Vetra_GetRankingMission, Vetra_GetRankingStory,
                                         Vetra_GetRankingCamp, Vetra_GetRankingEvent};
const char* const kAttractNames[] = {"ranking-battle", "ranking-mission", "ranking-story", "ranking-camp",
                                     "ranking-event"};

// A file the cabinet keeps: whole is a JPEG from its start to its end
// marker, or a configuration file exactly as the store's service holds it.
void check_file(const std::string& path, const std::string& expected) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    journal("file " + path + " missing");
    return;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  bool whole;
  if (expected.empty()) {
    whole = bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
            static_cast<unsigned char>(bytes[1]) == 0xD8 &&
            static_cast<unsigned char>(bytes[bytes.size() - 2]) == 0xFF &&
            static_cast<unsigned char>(bytes[bytes.size() - 1]) == 0xD9;
  } else {
    whole = bytes == expected;
  }
  journal("file " + path + " " + (whole ? "whole" : "cut") + " " + std::to_string(bytes.size()));
}

// The configuration files as the cabinet keeps them.  The download's state
// is 2 after each of its five files, not only after the last, so a game
// cannot tell from it that the run is over: they are checked at the day's
// end, when the run has long ended.  A file is replaced only when all of it
// came, so each is the old one or the new one; a run that failed (state 3)
// leaves the files after the failed one as they were, absent on a new disk.
void check_config_files() {
  const bool failed = VetraCfg_GetState() == kCfgFailed;
  for (const char* f : {"/zef/cfg/config.cfg", "/zef/cfg/skill.cfg", "/zefmp/cfg/config.cfg", "/zefmp/cfg/battle.cfg",
                        "/zefmp/cfg/mission.cfg"}) {
    for (const std::string dir : {".", "./download"}) {
      const std::string path = dir + f;
      if (failed && !std::filesystem::exists(path)) {
        journal("file " + path + " not-fetched");
        continue;
      }
      check_file(path, std::string("// the store's ") + f + "\n");
    }
  }
}

bool boot(const std::string& service_ip) {
  if (!start_io()) {
    journal("boot io-not-ready");
    return false;
  }
  std::snprintf(g_Global.certify_host, sizeof g_Global.certify_host, "%s", service_ip.c_str());
  std::snprintf(g_Global.certify_path, sizeof g_Global.certify_path, "%s", "/server/certify.php");
  std::snprintf(g_Global.base_dir, sizeof g_Global.base_dir, ".");
  // The service may be restarting: a cabinet retries attestation.
  bool attested = false;
  for (int attempt = 0; attempt < 20 && !attested; ++attempt) {
    attested = Vetra_Attestation();
    if (!attested) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  journal(std::string("attestation ") + (attested ? "ok" : "failed"));
  if (!attested) return false;
  if (Vetra_GetNews()) {
    if (g_cut_a_file) cut_file("zef/news/news.jpeg");
    check_file("zef/news/news.jpeg", "");
  }
  VetraCfg_GetCfg(nullptr);
  const bool cfg =
      wait_for([] { return VetraCfg_GetState() != kCfgRunning; }, kCommandBoundMs) && VetraCfg_GetState() == kCfgIdle;
  journal(std::string("config ") + (cfg ? "ok" : "failed"));
  VetraIncomeOpen();
  income(19);
  return true;
}

// The card flow's end after a login: the player ready, or why not; 0 when
// nothing came within the bound.
int wait_login() {
  int outcome = 0;
  wait_for(
      [&] {
        const int s = ZEFNET_GetState();
        if (s == VETRA_CARD_FLOW_PLAYER_READY || (s < 0 && s != VETRA_CARD_FLOW_CARD_STATUS_4)) outcome = s;
        return outcome != 0;
      },
      kCommandBoundMs);
  return outcome;
}

bool wait_flow(int wanted, int ms) {
  return wait_for([&] { return ZEFNET_GetState() == wanted; }, ms);
}

void story_play(const storesim::Visit& v) {
  auto& g = g_Global;
  income(24);
  g.play_mode = CZEFGlobal::kPlayStory;
  g.story_chapter_index = 0;
  g.stage_clear = true;
  g.record_void = 0;
  const int score = 1000 + v.cabinet * 10 + v.index;
  for (int s = 0; s < 5; ++s) {
    g.story_stage_score[s] = score / 5;
    g.story_stage_time[s] = 40.0f + s;
  }
  g.story_high_score = score;
  g.story_continue_count = 0;
  g.story_money = 100;
  income(25);
}

void eject(Player& player) {
  ZEFNET_EjectCard();
  const bool out = wait_for([&] { return player.card_at_mouth(); }, kEjectBoundMs);
  player.take_card();
  const bool flow = wait_flow(VETRA_CARD_FLOW_NO_CARD, kEjectBoundMs);
  journal(std::string("eject ") + (out && flow ? "ok" : "stuck"));
}

// One player's visit from the card in the reader to the card taken.
void card_visit(Player& player, const storesim::Visit& v) {
  if (!wait_for([] { return VetraCard_GetState() == VETRA_CARD_STATE_READY; }, kCardReadBoundMs)) {
    journal("card-not-read " + v.card_id);
    eject(player);
    return;
  }
  // A ranking may still be in flight: the login waits for it.
  wait_for([] { return !command_running(); }, kCommandBoundMs);
  char id[32] = {};
  VetraCard_GetID(id);
  std::memcpy(g_Global.card_id, id, sizeof g_Global.card_id);
  g_Global.card_id[sizeof g_Global.card_id - 1] = '\0';
  journal(std::string("card-read ") + g_Global.card_id);
  const int64_t started = now_ms();
  Vetra_LoginUser(g_Global.card_id);
  const int outcome = wait_login();
  finish_command("login", started);
  journal("login " + std::to_string(outcome) + " player=" + std::to_string(g_Global.player_id));
  if (outcome == VETRA_CARD_FLOW_PLAYER_READY) {
    story_play(v);
    const int64_t t = now_ms();
    ZEFNET_UpdateUser();
    const bool stored = wait_flow(VETRA_CARD_FLOW_UPDATED, kCommandBoundMs);
    finish_command("update", t);
    journal(std::string("play ") + g_Global.card_id + " player=" + std::to_string(g_Global.player_id) +
            (stored ? " stored" : " not-stored"));
  } else if (outcome == VETRA_CARD_FLOW_CARD_UNKNOWN) {
    auto& g = g_Global;
    std::snprintf(g.player_name, sizeof g.player_name, "N%d-%d", v.cabinet, v.index);
    g.character_id = 2;
    g.job_id = 1;
    g.skin_id = 1;
    g.class_id = 1;
    g.level_id = 1;
    const int64_t t = now_ms();
    ZEFNET_RegistUser();
    const bool registered = wait_flow(VETRA_CARD_FLOW_REGISTERED, kCommandBoundMs);
    // Registration goes on reading the new player's records after the flow
    // showed it done.
    finish_command("regist", t);
    income(22);
    journal(std::string("regist ") + g_Global.card_id + (registered ? " ok" : " failed") +
            " player=" + std::to_string(g_Global.player_id));
    // The registration shows itself done (11) as soon as the card has its
    // player, and its flow goes on loading the new player's records into
    // g_Global; nothing says when that load has ended, and the eject below
    // resets the same fields.  The library runs one command at a time and
    // holds a command started meanwhile until the running flow has ended:
    // the welcome screen's story ranking, once it has ended, shows that
    // the load is over too.
    const int64_t w = now_ms();
    if (Vetra_GetRankingStory()) finish_command("ranking-story", w);
  }
  eject(player);
}

struct Options {
  int cabinet = 1;
  storesim::DaySize size;
  std::string service, journal, board;
  std::string faults = "none";  // the day's level: the board's line is noisy with some or many
};

// The board's line misbehaving, each for a while and then well again: bad
// checksums on a few answers, the board silent, the sense line dropped (the
// master must reset the bus and enumerate it again).  At seeded moments of
// the attract loop, between visits, so a fault meets the rankings' traffic
// and the card reader's polls rather than a coin in hand.
struct BoardFault {
  int64_t at_ms;    // from the start of the day
  std::string on;   // the board's command
  std::string off;  // the command that ends it, empty for a count
  int64_t for_ms;   // how long it lasts before off
};

std::vector<BoardFault> board_faults(const Options& o) {
  if (o.faults == "none") return {};
  const int64_t day_ms = static_cast<int64_t>(o.size.minutes) * 60000;
  const uint64_t mix = o.size.seed * 2654435761ULL + static_cast<uint64_t>(o.cabinet) * 40503ULL;
  const auto at = [&](int k) { return day_ms / 5 + static_cast<int64_t>((mix + k * 7919ULL) % (day_ms / 2)); };
  std::vector<BoardFault> out = {{at(1), "fault checksum 1 3", "", 0},
                                 {at(2), "fault silent 1 on", "fault silent 1 off", 300}};
  if (o.faults == "many") out.push_back({at(3), "sense drop on", "sense drop off", 500});
  std::sort(out.begin(), out.end(), [](const BoardFault& a, const BoardFault& b) { return a.at_ms < b.at_ms; });
  return out;
}

// The visits this boot still has to play: the ones not begun before a
// power cut (the journal says which began).
size_t first_visit_left(const std::string& journal_path) {
  std::ifstream in(journal_path);
  std::string line;
  size_t next = 0;
  while (std::getline(in, line)) {
    const size_t at = line.find(" visit-start ");
    if (at != std::string::npos) next = std::strtoul(line.c_str() + at + 13, nullptr, 10) + 1;
  }
  return next;
}

int run(const Options& o) {
  const auto visits = storesim::visits_of(o.size, o.cabinet);
  const size_t first = first_visit_left(o.journal);
  g_journal = open(o.journal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (g_journal < 0) return 1;
  journal("boot " + std::to_string(g_boot));

  jvsboard::BoardProcess board(o.board, {"--nodes", "1"});
  std::string error;
  if (!board.start(&error)) {
    journal("boot board-failed");
    std::fprintf(stderr, "store-cabinet %d: jvs-board: %s\n", o.cabinet, error.c_str());
    return 1;
  }
  setenv("ZEF_SERIAL_COM2", board.pty_path().c_str(), 1);
  setenv("ZEF_SERIAL_SENSE", "file", 1);
  setenv("ZEF_SERIAL_SENSE_FILE", board.sense_path().c_str(), 1);
  Player player(board);
  if (!boot(o.service)) return 1;
  journal("ready");

  const int64_t day_end = g_day_start + static_cast<int64_t>(o.size.minutes) * 60000;
  size_t next = first;
  size_t attract = 0;
  auto noise = board_faults(o);
  size_t next_noise = 0;
  // Faults a boot before a power cut already played stay played.
  while (next_noise < noise.size() && noise[next_noise].at_ms < now_ms() - g_day_start) ++next_noise;
  while (now_ms() < day_end || next < visits.size()) {
    if (next_noise < noise.size() && now_ms() - g_day_start >= noise[next_noise].at_ms) {
      const BoardFault& f = noise[next_noise++];
      journal("fault board " + f.on + " " + player.command(f.on));
      if (!f.off.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(f.for_ms));
        journal("fault board " + f.off + " " + player.command(f.off));
      }
    }
    keep_io();
    take_coins();
    if (next < visits.size() && now_ms() - g_day_start >= visits[next].at_ms) {
      const storesim::Visit& v = visits[next];
      journal("visit-start " + std::to_string(v.index) + " " + storesim::visit_kind_name(v.kind) + " " +
              (v.card_id.empty() ? "-" : v.card_id));
      // The player pushes the card in while the attract loop runs, then
      // puts the coins in.
      if (!v.card_id.empty()) player.push_card(v.card_id);
      for (int c = 0; c < v.coins; ++c) player.insert_coin();
      wait_for([] { return Vek_GetCoin(0) > 0; }, 2000);
      keep_io();
      take_coins();
      if (!v.card_id.empty()) {
        card_visit(player, v);
      } else {
        income(24);
        income(25);
      }
      income(20);
      journal("visit-end " + std::to_string(v.index));
      ++next;
      continue;
    }
    // The attract loop: the event, then the next ranking.
    const int64_t t = now_ms();
    if (attract % (std::size(kAttractCommands) + 1) == 0) {
      const bool ok = Vetra_CheckEvent();
      journal(std::string("cmd event ") + (ok ? "6" : "7") + " " + std::to_string(now_ms() - t));
      if (g_Global.event_image_ready) check_file("zef/news/event.jpeg", "");
    } else {
      const size_t r = attract % (std::size(kAttractCommands) + 1) - 1;
      if (kAttractCommands[r]()) finish_command(kAttractNames[r], t);
    }
    ++attract;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  keep_io();
  take_coins();
  income(20);
  check_config_files();
  journal("coins-left " + std::to_string(player.coins_on_board()));
  VetraIncomeClose();
  Vek_Exit();
  journal("day-end");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--cabinet")
      o.cabinet = std::atoi(v.c_str());
    else if (a == "--seed")
      o.size.seed = std::strtoull(v.c_str(), nullptr, 10);
    else if (a == "--cabinets")
      o.size.cabinets = std::atoi(v.c_str());
    else if (a == "--visits")
      o.size.visits = std::atoi(v.c_str());
    else if (a == "--minutes")
      o.size.minutes = std::atoi(v.c_str());
    else if (a == "--day-start")
      g_day_start = std::strtoll(v.c_str(), nullptr, 10);
    else if (a == "--service")
      o.service = v;
    else if (a == "--journal")
      o.journal = v;
    else if (a == "--board")
      o.board = v;
    else if (a == "--boot")
      g_boot = std::atoi(v.c_str());
    else if (a == "--faults" && (v == "none" || v == "some" || v == "many"))
      o.faults = v;
    else if (a == "--inject") {
      std::stringstream list(v);
      for (std::string f; std::getline(list, f, ',');) {
        if (f == "lost-coin")
          g_lose_a_coin = true;
        else if (f == "cut-file")
          g_cut_a_file = true;
        else {
          std::fprintf(stderr, "store-cabinet: unknown --inject %s\n", f.c_str());
          return 2;
        }
      }
    } else {
      std::fprintf(stderr, "store-cabinet: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (o.service.empty() || o.journal.empty() || o.board.empty()) {
    std::fprintf(stderr, "store-cabinet: --service, --journal and --board are needed\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  setenv("ZEF_SERVICE_DIGEST_SECRET", "12345678", 0);
  setenv("ZEF_INCOME_LOG", "income.log", 0);
  std::error_code ec;
  std::filesystem::create_directories("zef/news", ec);
  for (const char* d : {"zef/cfg", "zefmp/cfg", "download/zef/cfg", "download/zefmp/cfg"})
    std::filesystem::create_directories(d, ec);
  return run(o);
}
