// Battle matching (command 12): the player enters the lobby server's
// matching queue, the worker waits for a matching, and the eight battle
// slots of the game state are filled: the humans of the matching in their
// teams and computers in the empty places.  Without network battle the
// cabinet gets an all-computer match after a countdown; a failed matching
// ends with computer opponents too, so the game can always start.  In a LAN
// battle only the mission LAN's leader matches, to learn the battle server.
//
// The game reads the countdown and waits for `matched` while the worker
// writes: those two are stored atomically (release), the slots before
// `matched`.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "vetra/core/game_fields.h"
#include "vetra/core/flow_util.h"
#include "vetra/core/vetra.h"
#include "vetra/lan/lan_random.h"
#include "vetra/lan/mission_lan.h"
#include "vetra/lobby/lobby_entry.h"
#include "vetra/lobby/lobby_matching.h"
#include "vetra/sjis_text.h"

namespace {

constexpr int kSlots = 8;
constexpr int kTeamSlots = 4;
constexpr int kPlaceholderEmblem = 83;
constexpr int kUnreadPlayerId = 999;  // a matched player whose record is missing
constexpr int kOfflineCountdownSeconds = 30;
constexpr int kOfflineAfterCountdownMs = 5000;
constexpr int kEntryRetryLimitSeconds = 30;
constexpr int kEntryRetrySeconds = 5;
constexpr int kStepMs = 1000;  // the waits look at the clock once a second

const char* const kRedWord = "レッド";
const char* const kBlueWord = "ブルー";
const char* const kRedComputer = "赤ＣＯＭ";
const char* const kBlueComputer = "青ＣＯＭ";
const char* const kDigits[10] = {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"};
const char* const kFixedPlayDate = "2000-01-23 12:34:56";
const char* const kPlaceholderPrefecture = "神奈川県";
const char* const kPlaceholderStore = "ケスト海老名";
const char* const kComputerPlace = "－－－";
const char* const kUnreadStore = "結果取得失敗";

bool red_slot(int slot) { return slot < kTeamSlots; }

// "レッド　１": the team word, a full-width space, a full-width digit.
void member_name(char (&dst)[16], int slot, int digit) {
  char text[64];
  std::snprintf(text, sizeof text, "%s　%s", red_slot(slot) ? kRedWord : kBlueWord, kDigits[digit % 10]);
  sjis::copy(dst, text);
}

// "赤ＣＯＭ１": the computer word and the digit joined.
void computer_name(char (&dst)[16], int slot, int digit) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%s", red_slot(slot) ? kRedComputer : kBlueComputer, kDigits[digit % 10]);
  sjis::copy(dst, text);
}

void random_appearance(MEMBER_RECORD_BATTLE& r, CLanRandom& draw) {
  r.character_id = (draw.Next() & 1) + 1;
  draw.Next();
  draw.Next();
  r.job_id = draw.Next() % 5 + 1;
  r.skin_id = (draw.Next() & 1) + 1;
}

// A computer's history by the class it plays at.
void computer_strength(ZEF_BATTLE_MEMBER& m, int class_id) {
  struct Strength {
    int from_class, wins, defeats, restarts;
  };
  // clang-format off
  static const Strength kByClass[] = {
      {8, 15, 100, 20},
      {5, 10,  80, 60},
      {2,  7,  60, 80},
      {0,  5,  40, 100},
  };
  // clang-format on
  for (const Strength& s : kByClass) {
    if (class_id >= s.from_class || &s == &kByClass[3]) {
      m.history_count = 20;
      m.win_sum = s.wins;
      m.defeat_sum = s.defeats;
      m.restart_sum = s.restarts;
      return;
    }
  }
}

template <typename T>
void publish(T& field, T value) {
  __atomic_store(&field, &value, __ATOMIC_RELEASE);
}

// The player's own slot: the player's id, name and appearance.
void own_slot(const CardPlayerFields& player, MEMBER_RECORD_BATTLE& r) {
  r.player_id = player.player_id;
  sjis::copy(r.player_name, player.player_name);
  r.character_id = player.character_id;
  r.job_id = player.job_id;
  r.skin_id = player.skin_id;
  r.custom_skin_id = player.custom_skin_id;
  r.class_id = player.class_id;
  r.level_id = player.level_id;
  r.emblem_id = player.emblem_id;
}

// Slots whose player id is 0 become computers by name, numbered 1, 2, ...
// within each team.
void name_computers(const LineUpFields& line_up) {
  int red = 0;
  int blue = 0;
  for (int i = 0; i < kSlots; ++i) {
    MEMBER_RECORD_BATTLE& r = line_up.battle_members[i].record;
    if (r.player_id != 0) continue;
    computer_name(r.player_name, i, red_slot(i) ? ++red : ++blue);
  }
}

bool is_guest(const CardPlayerFields& player) { return player.card_id[0] == '\0'; }

// A request sent on a schedule until it succeeds: the first at `first` s
// from now, each next `interval` s after the one before, for at most
// `limit` s; the first request at or after the limit is the last.  So no
// two requests are ever closer than the interval, the last one included.
// The clock is looked at once a second.  send() answers true to end it;
// pause(ms) answers false when the worker is asked to stop (*stopped).
template <typename Now, typename Pause, typename Send>
bool send_on_schedule(int64_t first, int64_t interval, int64_t limit, Now now, Pause pause, Send send, bool* stopped) {
  const int64_t start = now();
  int64_t due = start + first;
  for (;;) {
    while (now() < due) {
      if (!pause(kStepMs)) {
        *stopped = true;
        return false;
      }
    }
    const int64_t sent_at = now();
    if (send()) return true;
    if (sent_at - start >= limit) return false;  // that was the last time
    due = sent_at + interval;
  }
}

}  // namespace

bool CVetra::PauseMs(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !clock_->wait_ms(lock, stop_wake_, ms, [this] { return stopping_; });
}

int64_t CVetra::NowSeconds() { return clock_->now_ms() / 1000; }

CVetra::Outcome CVetra::MatchBattle(const Arguments&) {
  if (game_.line_up.lan_battle == 1) {
    // Only the mission LAN's leader asks the lobby: for the battle server.
    // The others' slots come from the LAN.
    if (!lan_.IsLeader()) return Outcome{};
    return MatchLan();
  }
  if (!game_.line_up.network_battle_available) return MatchOffline();
  const Outcome outcome = MatchOnline();
  if (!__atomic_load_n(&game_.line_up.matched, __ATOMIC_ACQUIRE)) FillDummy();
  return outcome;
}

CVetra::Outcome CVetra::MatchOffline() {
  for (int n = kOfflineCountdownSeconds; n >= 1; --n) {
    publish(game_.line_up.battle_seconds_left, static_cast<float>(n));
    if (!PauseMs(kStepMs)) return Outcome{};
  }
  publish(game_.line_up.battle_seconds_left, 0.0f);
  if (!PauseMs(kOfflineAfterCountdownMs)) return Outcome{};

  CLanRandom draw(static_cast<uint32_t>(clock_->now_ms() / 1000));
  for (int i = 0; i < kSlots; ++i) {
    ZEF_BATTLE_MEMBER& m = game_.line_up.battle_members[i];
    m = ZEF_BATTLE_MEMBER{};
    MEMBER_RECORD_BATTLE& r = m.record;
    member_name(r.player_name, i, red_slot(i) ? i % kTeamSlots : i % kTeamSlots + 1);
    random_appearance(r, draw);
    r.class_id = game_.player.class_id;
    r.level_id = game_.player.level_id;
    r.emblem_id = kPlaceholderEmblem;
    sjis::copy(r.play_date, kFixedPlayDate);
    computer_strength(m, game_.player.class_id);
    sjis::copy(m.prefecture, kPlaceholderPrefecture);
    sjis::copy(m.store_name, kPlaceholderStore);
  }
  if (is_guest(game_.player)) {
    game_.player.player_id = kUnreadPlayerId;
    member_name(game_.line_up.battle_members[0].record.player_name, 0, 1);
    sjis::copy(game_.player.player_name, game_.line_up.battle_members[0].record.player_name);
  }
  own_slot(game_.player, game_.line_up.battle_members[0].record);
  game_.line_up.own_drawn_team = 1;
  name_computers(game_.line_up);
  game_.line_up.human_count = 1;
  publish(game_.line_up.matched, true);
  return Outcome{};  // the state stays at 2
}

void CVetra::FillDummy() {
  CLanRandom draw(static_cast<uint32_t>(clock_->now_ms() / 1000));
  for (int i = 0; i < kSlots; ++i) {
    ZEF_BATTLE_MEMBER& m = game_.line_up.battle_members[i];
    m = ZEF_BATTLE_MEMBER{};
    MEMBER_RECORD_BATTLE& r = m.record;
    member_name(r.player_name, i, i + 1);
    random_appearance(r, draw);
    r.class_id = game_.player.class_id;
    r.level_id = game_.player.level_id;
    r.emblem_id = kPlaceholderEmblem;
    sjis::copy(r.play_date, kFixedPlayDate);
    r.battle_point = 100;
    r.damage_point = 100;
    r.win_count = 22;
    r.lose_count = 33;
    r.draw_count = 44;
    r.win_streak = 9;
    r.best_win_streak = 9;
    r.defeat_count = 55;
    r.tag_count = 66;
    r.mvp_count = 7;
    r.restart_count = 8;
    r.comeback_count = 9;
    sjis::copy(m.prefecture, kPlaceholderPrefecture);
    sjis::copy(m.store_name, kPlaceholderStore);
  }
  if (is_guest(game_.player)) game_.player.player_id = kUnreadPlayerId;
  own_slot(game_.player, game_.line_up.battle_members[0].record);
  game_.line_up.own_drawn_team = 1;
  game_.line_up.human_count = 1;
  publish(game_.line_up.matched, true);
}

bool CVetra::EnterQueue(bool versus) {
  std::lock_guard<std::mutex> lock(entry_mutex_);
  if (!held_entry_) {
    held_entry_ = flow::make<CLobbyEntry>(game_.lobby);
    if (!held_entry_) return false;
  }
  held_entry_->SetVersus(versus ? 1 : 0);
  return true;
}

bool CVetra::SendEntry() {
  std::lock_guard<std::mutex> lock(entry_mutex_);
  if (!held_entry_) return false;
  // Set before every send: a failed poll empties the fields it reads, the
  // class among them, and the next try must send it all the same.
  CLobbyEntry& entry = *held_entry_;
  entry.Set_team_id(0);
  entry.Set_class_id(game_.player.class_id);
  if (is_guest(game_.player)) {
    entry.Set_character_id(game_.player.character_id);
    entry.Set_job_id(game_.player.job_id);
    entry.Set_skin_id(game_.player.skin_id);
  }
  return entry.Entry(game_.player.player_id) != 0;
}

int CVetra::PollMatching() {
  std::lock_guard<std::mutex> lock(entry_mutex_);
  if (!held_entry_ || held_entry_->Matching(game_.player.player_id) == 0) return 0;
  return held_entry_->GetInt_matching_id();
}

void CVetra::DropEntry(bool release) {
  std::lock_guard<std::mutex> lock(entry_mutex_);
  if (release && held_entry_) held_entry_->Release();
  held_entry_.reset();
}

CVetra::Outcome CVetra::MatchingFailed() {
  matching_error_.store(true);
  return Outcome{VETRA_STATE_FAILED, VETRA_ERROR_COMMUNICATION};
}

// Steps shared by the online and the LAN match: the entry, sent at once and
// every 5 s for at most 30 s; then the matching poll every check_time s for
// at most wait_timeout s.  The last request of each is the first one due at
// or after its limit, never one more in the same second.  The matching id,
// or 0 after a failure (the entry dealt with as the failure requires).
int CVetra::EnterAndWaitForMatching(bool versus, bool* stopped) {
  *stopped = false;
  if (!EnterQueue(versus)) return 0;

  const auto now = [this] { return NowSeconds(); };
  const auto pause = [this](int ms) { return PauseMs(ms); };
  // At once, then every 5 s; the one at 30 s is the last.
  const bool entered = send_on_schedule(
      0, kEntryRetrySeconds, kEntryRetryLimitSeconds, now, pause, [this] { return SendEntry(); }, stopped);
  if (*stopped) return 0;
  if (!entered) {
    DropEntry(false);
    return 0;
  }

  int check_time;
  int wait_timeout;
  {
    std::lock_guard<std::mutex> lock(entry_mutex_);
    if (!held_entry_) return 0;  // released meanwhile by the game
    if (is_guest(game_.player)) game_.player.player_id = held_entry_->GetInt_player_id();
    check_time = std::max(1, held_entry_->GetInt_check_time());
    wait_timeout = std::max(0, held_entry_->GetInt_wait_timeout());
  }
  if (game_.line_up.lan_battle == 0) publish(game_.line_up.battle_seconds_left, static_cast<float>(wait_timeout));

  // Every check_time s from the entry on; the first poll at or after
  // wait_timeout s is the last (at once when wait_timeout is 0).
  int matching_id = 0;
  send_on_schedule(
      std::min<int64_t>(check_time, wait_timeout), check_time, wait_timeout, now, pause,
      [this, &matching_id] {
        matching_id = PollMatching();
        return matching_id != 0;
      },
      stopped);
  if (*stopped) return 0;
  if (matching_id == 0) {
    if (is_guest(game_.player)) game_.player.player_id = 0;
    DropEntry(true);
  }
  return matching_id;
}

std::unique_ptr<CLobbyMatching> CVetra::ReadMatching(int matching_id, bool versus) {
  game_.line_up.matching_id = matching_id;
  auto matching = flow::make<CLobbyMatching>(game_.lobby);
  if (matching) {
    matching->SetVersus(versus ? 1 : 0);
    if (matching->Get(matching_id) != 0) return matching;
  }
  // The next attempt enters as a guest again.
  if (is_guest(game_.player)) game_.player.player_id = 0;
  ReleaseEntry();
  return nullptr;
}

CVetra::Outcome CVetra::MatchOnline() {
  // Placeholders first: the line-up shows something while the lobby works.
  CLanRandom placeholder_draw(static_cast<uint32_t>(clock_->now_ms() / 1000));
  for (int i = 0; i < kSlots; ++i) {
    ZEF_BATTLE_MEMBER& m = game_.line_up.battle_members[i];
    MEMBER_RECORD_BATTLE& r = m.record;
    r.player_id = 0;
    char name[16];
    std::snprintf(name, sizeof name, "PL-%d", i);
    sjis::copy(r.player_name, name);
    random_appearance(r, placeholder_draw);
    r.custom_skin_id = 0;
    r.class_id = game_.player.class_id;
    r.level_id = game_.player.level_id;
    r.emblem_id = kPlaceholderEmblem;
    sjis::copy(m.prefecture, kPlaceholderPrefecture);
    sjis::copy(m.store_name, kPlaceholderStore);
  }
  if (is_guest(game_.player)) game_.player.player_id = 0;

  bool stopped = false;
  const int matching_id = EnterAndWaitForMatching(false, &stopped);
  if (stopped) return Outcome{};
  if (matching_id == 0) return MatchingFailed();

  std::unique_ptr<CLobbyMatching> matching = ReadMatching(matching_id, false);
  if (!matching) return MatchingFailed();
  const int reds = std::clamp(matching->GetInt_red_cnt(), 0, kTeamSlots);
  const int blues = std::clamp(matching->GetInt_blue_cnt(), 0, kTeamSlots);
  if (!game_.line_up.battle_server_fixed) {
    flow::put_text(game_.line_up.battle_server_address, matching->Get_ip_addr());
    game_.line_up.battle_server_port = matching->GetInt_port();
  }

  // Every cabinet of the matching draws the same computers: the seed comes
  // from the first player of the matching and the team sizes.
  matching->SelectPlayer(reds == 0 ? kTeamSlots + 1 : 1);
  const uint32_t seed =
      static_cast<uint32_t>(matching->GetInt_battle_point()) + static_cast<uint32_t>(matching->GetInt_level_id()) +
      static_cast<uint32_t>(matching->GetInt_class_id()) + static_cast<uint32_t>(matching->GetInt_skin_id()) +
      static_cast<uint32_t>(matching->GetInt_job_id()) + static_cast<uint32_t>(matching->GetInt_character_id()) +
      static_cast<uint32_t>(blues) + static_cast<uint32_t>(reds);
  CLanRandom draw(seed);

  int highest_class = 0;
  for (int k = 1; k <= reds + blues; ++k) {
    matching->SelectPlayer(k <= reds ? k : kTeamSlots + (k - reds));
    highest_class = std::max(highest_class, matching->GetInt_class_id());
  }

  int red_computers = 0;
  int blue_computers = 0;
  for (int i = 0; i < kSlots; ++i) {
    const bool empty = red_slot(i) ? i >= reds : i >= kTeamSlots + blues;
    if (!empty) continue;
    ZEF_BATTLE_MEMBER& m = game_.line_up.battle_members[i];
    m = ZEF_BATTLE_MEMBER{};
    MEMBER_RECORD_BATTLE& r = m.record;
    computer_name(r.player_name, i, red_slot(i) ? ++red_computers : ++blue_computers);
    random_appearance(r, draw);
    r.class_id = highest_class;
    r.level_id = 1;
    r.emblem_id = kPlaceholderEmblem;
    sjis::copy(r.play_date, kFixedPlayDate);
    computer_strength(m, highest_class);
    sjis::copy(m.prefecture, kComputerPlace);
    sjis::copy(m.store_name, kComputerPlace);
  }

  for (int k = 1; k <= reds + blues; ++k) {
    const bool red = k <= reds;
    const int slot = red ? k - 1 : kTeamSlots + (k - reds) - 1;
    matching->SelectPlayer(red ? k : kTeamSlots + (k - reds));
    ZEF_BATTLE_MEMBER& m = game_.line_up.battle_members[slot];
    m = ZEF_BATTLE_MEMBER{};
    MEMBER_RECORD_BATTLE& r = m.record;
    r.player_id = matching->GetInt_player_id();
    if (r.player_id == 0) {
      r.player_id = kUnreadPlayerId;
      member_name(r.player_name, slot, 0);
      random_appearance(r, draw);
      r.class_id = game_.player.class_id;
      r.level_id = game_.player.level_id;
      r.emblem_id = game_.module.GetDefaultEmblemID(game_.player.class_id);
      sjis::copy(r.play_date, kFixedPlayDate);
      sjis::copy(m.prefecture, kPlaceholderPrefecture);
      sjis::copy(m.store_name, kUnreadStore);
      continue;
    }
    flow::put_text(r.player_name, matching->Get_player_name());
    r.character_id = matching->GetInt_character_id();
    r.job_id = matching->GetInt_job_id();
    r.skin_id = matching->GetInt_skin_id();
    r.custom_skin_id = matching->GetInt_custom_skin_id();
    r.class_id = matching->GetInt_class_id();
    r.level_id = matching->GetInt_level_id();
    const int emblem = matching->GetInt_custom_emblem_id();
    r.emblem_id = emblem != 0 ? emblem : game_.module.GetDefaultEmblemID(r.class_id);
    flow::put_text(r.play_date, matching->Get_play_date());
    r.battle_point = matching->GetInt_battle_point();
    r.damage_point = matching->GetInt_damage_point();
    r.win_count = matching->GetInt_win_num();
    r.lose_count = matching->GetInt_lose_num();
    r.draw_count = matching->GetInt_draw_num();
    r.win_streak = 0;
    r.best_win_streak = matching->GetInt_max_winwin_num();
    r.defeat_count = matching->GetInt_defeat_num();
    r.tag_count = matching->GetInt_tag_num();
    r.mvp_count = matching->GetInt_mvp_num();
    r.restart_count = matching->GetInt_restart_num();
    r.comeback_count = matching->GetInt_comeback_num();
    r.monthly = matching->GetInt_monthly();
    m.history_count = matching->GetInt_history_num();
    m.win_sum = matching->GetInt_sum_win_num();
    m.defeat_sum = matching->GetInt_sum_defeat_num();
    m.restart_sum = matching->GetInt_sum_restart_num();
    flow::put_text(m.prefecture, matching->Get_prefecture_name());
    flow::put_text(m.store_name, matching->Get_tenpo_name());
    m.store_id = matching->GetInt_tenpo_id();
    if (r.player_id == game_.player.player_id) {
      game_.line_up.own_drawn_team = red ? 1 : 0;
      flow::put_text(game_.player.player_name, r.player_name);
    }
  }
  game_.line_up.human_count = reds + blues;
  publish(game_.line_up.matched, true);
  return Outcome{VETRA_STATE_SUCCEEDED, std::nullopt};
}

CVetra::Outcome CVetra::MatchLan() {
  bool stopped = false;
  const int matching_id = EnterAndWaitForMatching(true, &stopped);
  if (stopped) return Outcome{};
  if (matching_id == 0) return MatchingFailed();
  std::unique_ptr<CLobbyMatching> matching = ReadMatching(matching_id, true);
  if (!matching) return MatchingFailed();
  if (!game_.line_up.battle_server_fixed) {
    flow::put_text(game_.line_up.battle_server_address, matching->Get_ip_addr());
    game_.line_up.battle_server_port = matching->GetInt_port();
  }
  publish(game_.line_up.matched, true);
  return Outcome{};  // the state stays at 2; the mission LAN fills the slots
}

bool CVetra::ReleaseEntry() {
  std::lock_guard<std::mutex> lock(entry_mutex_);
  if (!held_entry_) return false;
  held_entry_->Release();
  held_entry_.reset();
  return true;
}
