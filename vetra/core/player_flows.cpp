// The command flows that read and write a player's data on the lobby
// server: the login's card check, the read of the player's data with the
// profile load, another player's mission and battle records, the
// registration of a new card and the update after a play.
//
// Each step creates its request object, sends one request and deletes the
// object.  A request that fails (or an object that cannot be created) ends
// the flow with state 7, error -5; what the flow already wrote into the
// game state stays written.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "vetra/core/events.h"
#include "vetra/core/flow_util.h"
#include "vetra/core/vetra.h"
#include "vetra/lan/mission_lan.h"
#include "vetra/lobby/lobby_card.h"
#include "vetra/lobby/lobby_player.h"
#include "vetra/lobby/lobby_record.h"

namespace {

// The status of a card record as the lobby's card check answers it.  The
// game tells the player why a card is refused by the error each one maps to.
enum LobbyCardStatus : int {
  kLobbyCardUnregistered = 0,  // no account on the card yet: the game offers registration
  kLobbyCardActive = 1,
  kLobbyCardSuspended = 2,
  kLobbyCardExpired = 3,
  kLobbyCardOldKind = 4,  // playable; the game offers a version-up
  kLobbyCardLost = 5,
  kLobbyCardRetired = 6,  // its account has moved to another card
};

// A card's remaining uses as the lobby counts them: none left at 0 or below.
bool no_uses_left(int limit_count) { return limit_count <= 0; }

constexpr int kMissions = 9;
constexpr int kChapters = 10;
constexpr int kSlots = 8;
constexpr int kMessageChars = 63;

// The player's date and 13 battle counters from a battle record (the
// game's battle and versus records, another player's battle record).
template <typename Record>
void copy_battle(Record& dst, const CLobbyRecordBattle& src) {
  flow::put_text(dst.play_date, src.Get_play_date());
  dst.battle_point = src.GetInt_battle_point();
  dst.damage_point = src.GetInt_damage_point();
  dst.win_count = src.GetInt_win_num();
  dst.lose_count = src.GetInt_lose_num();
  dst.draw_count = src.GetInt_draw_num();
  dst.win_streak = src.GetInt_winwin_num();
  dst.best_win_streak = src.GetInt_max_winwin_num();
  dst.defeat_count = src.GetInt_defeat_num();
  dst.tag_count = src.GetInt_tag_num();
  dst.mvp_count = src.GetInt_mvp_num();
  dst.restart_count = src.GetInt_restart_num();
  dst.comeback_count = src.GetInt_comeback_num();
  dst.monthly = src.GetInt_monthly();
}

// Name, character, job, skin, class and level from a character read, into
// any of the records that carry them.
template <typename Record>
void copy_member(Record& dst, const CLobbyChara& src) {
  flow::put_text(dst.player_name, src.Get_player_name());
  dst.character_id = src.GetInt_character_id();
  dst.job_id = src.GetInt_job_id();
  dst.skin_id = src.GetInt_skin_id();
  dst.class_id = src.GetInt_class_id();
  dst.level_id = src.GetInt_level_id();
}

// The class's default emblem stands in for a player who chose none.
int emblem_or_default(const GameModuleCalls& module, int emblem, int class_id) {
  return emblem != 0 ? emblem : module.GetDefaultEmblemID(class_id);
}

// Story flags: the chapter's number of the two-character story value.
void copy_story_flags(const CardPlayerFields& player, const CLobbyChara& chara) {
  for (int i = 1; i <= kChapters; ++i) player.story_flags[i - 1] = chara.GetStory(i);
}

// The equipped list: the filled slots below the slot count, in slot order.
void rebuild_equipped(const CardPlayerFields& player) {
  int count = 0;
  const int slots = std::clamp(player.slot_count, 0, kSlots);
  for (int k = 0; k < slots; ++k) {
    if (player.slot_weapon_id[k] == 0) continue;
    player.equipped_weapon_id[count] = player.slot_weapon_id[k];
    player.equipped_color_id[count] = player.slot_color_id[k];
    ++count;
  }
  player.equipped_count = count;
}

// Battle result as the lobby counts it: 3 won, 2 drawn, 1 lost.  Team 2
// scored team score A, any other team team score B.
int battle_result(int team, int score_a, int score_b) {
  const int own = team == 2 ? score_a : score_b;
  const int other = team == 2 ? score_b : score_a;
  if (own > other) return 3;
  if (own == other) return 2;
  return 1;
}

}  // namespace

// ---- login -----------------------------------------------------------------

CVetra::Outcome CVetra::Login(const Arguments& args) {
  auto card = flow::make<CLobbyCard>(game_.lobby);
  if (!card || card->Check(args.request.card_id) == 0) return Outcome{VETRA_STATE_FAILED, VETRA_ERROR_COMMUNICATION};
  switch (card->GetInt_status()) {
    case kLobbyCardUnregistered: return Outcome{VETRA_STATE_FAILED, VETRA_ERROR_CARD_UNKNOWN};
    case kLobbyCardActive: return Outcome{VETRA_STATE_SUCCEEDED, std::nullopt};
    case kLobbyCardSuspended:
    case kLobbyCardLost:
    case kLobbyCardRetired: return Outcome{VETRA_STATE_FAILED, VETRA_ERROR_CARD_REFUSED};
    case kLobbyCardExpired: return Outcome{VETRA_STATE_FAILED, VETRA_ERROR_CARD_STATUS_3};
    case kLobbyCardOldKind: return Outcome{VETRA_STATE_FAILED, VETRA_ERROR_CARD_STATUS_4};
    default:
      // A status the lobby should not answer: the game sees the login as
      // still running.
      return Outcome{};
  }
}

// ---- profile load ------------------------------------------------------------

// P1 to P8: battle, versus, the scheduled map's single battle scores, the
// history summary, the event and its record, the mission records.  The
// event record is read when (character, job, skin) may take part.
bool CVetra::LoadRecords(int character_id, int job_id, int skin_id) {
  const int player = game_.player.player_id;
  {
    auto battle = flow::make<CLobbyRecordBattle>(game_.lobby);
    if (!battle || battle->Get(player) == 0) return false;
    copy_battle(game_.player.battle_record, *battle);
  }
  {
    auto versus = flow::make<CLobbyRecordBattleVs>(game_.lobby);
    if (!versus || versus->Get(player) == 0) return false;
    copy_battle(game_.player.versus_record, *versus);
  }
  const int map = events::GetMapSchedule(game_.lobby);
  if (map == -1) return false;
  game_.module.SetBattleMapID_Schedule(map);
  {
    auto single = flow::make<CLobbyRecordBattleSingle>(game_.lobby);
    if (!single || single->GetAll(player, game_.module.GetBattleMapID()) == 0) return false;
    for (int level = 1; level <= 3; ++level) {
      single->Select(game_.module.GetBattleMapID(), level);
      game_.player.single_battle_high_score[level - 1] = single->GetInt_high_score();
    }
    flow::put_text(game_.player.single_battle_play_date, single->Get_play_date());
  }
  {
    auto history = flow::make<CLobbyRecordBattleHistory>(game_.lobby);
    if (!history || history->GetSum(player) == 0) return false;
    flow::put_text(game_.player.history_play_date, history->Get_play_date());
    game_.player.history_count = history->GetInt_history_num();
    game_.player.history_win_sum = history->GetInt_sum_win_num();
    game_.player.history_defeat_sum = history->GetInt_sum_defeat_num();
    game_.player.history_restart_sum = history->GetInt_sum_restart_num();
  }
  if (!events::CheckEvent(game_.attract, game_.lobby)) return false;
  if (events::PlayerMayEnter(game_.attract, character_id, job_id, skin_id)) {
    auto event = flow::make<CLobbyRecordBattleEvent>(game_.lobby);
    if (!event || event->Get(player, game_.attract.event_id) == 0) return false;
    ZEF_EVENT_RECORD& r = game_.player.event_record;
    r.battle_point = event->GetInt_battle_point();
    r.defeat_count = event->GetInt_defeat_num();
    r.tag_count = event->GetInt_tag_num();
    r.mvp_count = event->GetInt_mvp_num();
    r.comeback_count = event->GetInt_comeback_num();
    r.sg = event->GetInt_sg();
  }
  {
    auto mission = flow::make<CLobbyRecordMission>(game_.lobby);
    if (!mission || mission->GetAll(player) == 0) return false;
    for (int i = 1; i <= kMissions; ++i) {
      mission->Select(i);
      ZEF_MISSION_RECORD& r = game_.player.mission_records[i - 1];
      flow::put_text(r.play_date, mission->Get_play_date());
      r.high_score = mission->GetInt_high_score();
      r.clear_time = mission->GetInt_clear_time();
      r.clear_count_single = mission->GetInt_clear_numS();
      r.play_count_single = mission->GetInt_play_numS();
      r.defeat_count = mission->GetInt_defeat_num();
      r.death_count = mission->GetInt_death_num();
      r.clear_count_multi = mission->GetInt_clear_numM();
      r.play_count_multi = mission->GetInt_play_numM();
      r.top_count = mission->GetInt_top_num();
    }
  }
  return true;
}

// P9: the story records.
bool CVetra::LoadStory() {
  auto story = flow::make<CLobbyRecordStory>(game_.lobby);
  if (!story || story->GetAll(game_.player.player_id) == 0) return false;
  for (int i = 1; i <= kChapters; ++i) {
    story->Select(i);
    ZEF_STORY_RECORD& r = game_.player.story_records[i - 1];
    flow::put_text(r.play_date, story->Get_play_date());
    r.high_score = story->GetInt_high_score();
    r.clear_time = story->GetInt_clear_time();
    r.continue_count = story->GetInt_continue_num();
    for (int s = 0; s < CLobbyRecordStory::kStages; ++s) {
      r.time[s] = story->GetTime(s);
      r.score[s] = story->GetScore(s);
    }
  }
  return true;
}

// Missions open group by group: the first of each group always; a cleared
// mission opens every mission of its group up to itself, and the one after
// a cleared mission opens too.
void CVetra::UnlockMissions() {
  auto cleared = [this](int m) {
    const ZEF_MISSION_RECORD& r = game_.player.mission_records[m];
    return r.clear_count_single > 0 || r.clear_count_multi > 0;
  };
  for (int g = 0; g < 3; ++g) {
    for (int i = 0; i < 3; ++i) {
      const int m = 3 * g + i;
      game_.play.mission_unlock[m] = false;
      if (i == 0) {
        game_.play.mission_unlock[m] = true;
        continue;
      }
      if (cleared(m)) {
        for (int k = 3 * g; k <= m; ++k) game_.play.mission_unlock[k] = true;
      }
      if (cleared(m - 1)) game_.play.mission_unlock[m] = true;
    }
  }
}

// ---- read of the player's data -------------------------------------------------

CVetra::Outcome CVetra::ReadUser(const Arguments& args) {
  const Outcome failed{VETRA_STATE_FAILED, VETRA_ERROR_COMMUNICATION};
  VETRA_USER_DATA scratch{};  // a game that passed no record gets nothing
  VETRA_USER_DATA& out = args.user_out != nullptr ? *args.user_out : scratch;
  {
    auto card = flow::make<CLobbyCard>(game_.lobby);
    if (!card || card->Get(args.request.card_id) == 0) return failed;
    card_limit_.store(card->GetInt_limit_count());
    out.limit_count = card->GetInt_limit_count();
    game_.player.player_id = card->GetInt_player_id();
  }
  {
    auto chara = flow::make<CLobbyChara>(game_.lobby);
    if (!chara || chara->Get(game_.player.player_id) == 0) return failed;
    copy_member(out, *chara);
    game_.player.custom_skin_id = chara->GetInt_custom_skin_id();
    game_.player.emblem_id = emblem_or_default(game_.module, chara->GetInt_custom_emblem_id(), out.class_id);
    copy_story_flags(game_.player, *chara);
    game_.player.slot_count = chara->GetInt_flag_slot();
    for (int k = 1; k <= kSlots; ++k) {
      game_.player.slot_weapon_id[k - 1] = chara->GetWeaponId(k);
      game_.player.slot_color_id[k - 1] = chara->GetColorId(k);
    }
    rebuild_equipped(game_.player);
    static_assert(sizeof game_.player.messages[0] == kMessageChars + 1, "a message fills its field");
    for (int i = 0; i < CLobbyChara::kMessages; ++i) flow::put_text(game_.player.messages[i], chara->GetMessage(i));
  }
  if (!LoadRecords(out.character_id, out.job_id, out.skin_id)) return failed;
  UnlockMissions();
  if (!LoadStory()) return failed;
  if (no_uses_left(card_limit_.load())) return Outcome{VETRA_STATE_FAILED, VETRA_ERROR_NO_USES_LEFT};
  return Outcome{VETRA_STATE_SUCCEEDED, std::nullopt};
}

// ---- another player's records ----------------------------------------------------

// The record is written under the mission LAN's lock: the LAN's own record
// 0 among the game's mission member records is the one it asks to be
// filled, and its receive thread and periodic step read and write that
// record under that lock.  (A record of the game's own is written under it
// too; the lock is only held for the copy.)
CVetra::Outcome CVetra::ReadMemberMission(const Arguments& args) {
  const Outcome failed{VETRA_STATE_FAILED, VETRA_ERROR_COMMUNICATION};
  MEMBER_RECORD_MISSION* out = args.mission_out;
  if (out == nullptr) return failed;
  const int player = args.member_player_id;
  {
    auto chara = flow::make<CLobbyChara>(game_.lobby);
    if (!chara || chara->Get(player) == 0) return failed;
    const int emblem = emblem_or_default(game_.module, chara->GetInt_custom_emblem_id(), chara->GetInt_class_id());
    lan_.WriteUnderLock([&] {
      copy_member(*out, *chara);
      out->custom_skin_id = chara->GetInt_custom_skin_id();
      out->emblem_id = emblem;
    });
  }
  auto mission = flow::make<CLobbyRecordMission>(game_.lobby);
  if (!mission || mission->GetAll(player) == 0) return failed;
  MEMBER_RECORD_MISSION counts{};
  for (int i = 1; i <= kMissions; ++i) {
    mission->Select(i);
    counts.clear_count_single[i - 1] = mission->GetInt_clear_numS();
    counts.clear_count_multi[i - 1] = mission->GetInt_clear_numM();
    counts.play_count_multi[i - 1] = mission->GetInt_play_numM();
    counts.top_count[i - 1] = mission->GetInt_top_num();
  }
  lan_.WriteUnderLock([&] {
    std::memcpy(out->clear_count_single, counts.clear_count_single, sizeof counts.clear_count_single);
    std::memcpy(out->clear_count_multi, counts.clear_count_multi, sizeof counts.clear_count_multi);
    std::memcpy(out->play_count_multi, counts.play_count_multi, sizeof counts.play_count_multi);
    std::memcpy(out->top_count, counts.top_count, sizeof counts.top_count);
  });
  return Outcome{VETRA_STATE_SUCCEEDED, std::nullopt};
}

CVetra::Outcome CVetra::ReadMemberBattle(const Arguments& args) {
  const Outcome failed{VETRA_STATE_FAILED, VETRA_ERROR_COMMUNICATION};
  MEMBER_RECORD_BATTLE* out = args.battle_out;
  if (out == nullptr) return failed;
  const int player = args.member_player_id;
  {
    auto chara = flow::make<CLobbyChara>(game_.lobby);
    if (!chara || chara->Get(player) == 0) return failed;
    copy_member(*out, *chara);
  }
  auto battle = flow::make<CLobbyRecordBattle>(game_.lobby);
  if (!battle || battle->Get(player) == 0) return failed;
  copy_battle(*out, *battle);
  return Outcome{VETRA_STATE_SUCCEEDED, std::nullopt};
}

// ---- registration ----------------------------------------------------------------

CVetra::Outcome CVetra::Regist(const Arguments& args) {
  const Outcome failed{VETRA_STATE_FAILED, VETRA_ERROR_COMMUNICATION};
  const VETRA_USER_DATA& user = args.request.user;
  {
    auto card = flow::make<CLobbyCard>(game_.lobby);
    if (!card) return failed;
    card->Set_card_id(user.card_id);
    card->Set_player_name(user.player_name);
    card->Set_character_id(user.character_id);
    card->Set_job_id(user.job_id);
    card->Set_skin_id(user.skin_id);
    if (card->Entry() == 0) return failed;
    // The card entry exists: the game may go on while the new player's
    // records load.
    PublishEarly(VETRA_STATE_SUCCEEDED);
    if (card->Get(user.card_id) == 0) return failed;
    game_.player.player_id = card->GetInt_player_id();
    game_.player.limit_count = card->GetInt_limit_count();
  }
  {
    auto chara = flow::make<CLobbyChara>(game_.lobby);
    if (!chara || chara->Get(game_.player.player_id) == 0) return failed;
    game_.player.level_id = chara->GetInt_level_id();
    copy_story_flags(game_.player, *chara);
  }
  {
    auto chara = flow::make<CLobbyChara>(game_.lobby);
    if (!chara) return failed;
    const int slots = game_.module.GetWeaponSlotMax_Class(game_.player.class_id);
    chara->Set_player_id(game_.player.player_id);
    chara->Set_class_id(game_.player.class_id);
    chara->Set_level_id(game_.player.level_id);
    chara->Set_play_flag(0);
    chara->Set_clear_flag(0);
    chara->Set_flag_slot(slots);
    chara->Set_prize_money(0);
    game_.player.slot_count = slots;
    for (int s = 0; s < kSlots; ++s) {
      game_.player.slot_weapon_id[s] = game_.module.GetDefaultWeaponID_JobRaceSlot(user.job_id, user.character_id, s);
      game_.player.slot_color_id[s] = 0;
    }
    rebuild_equipped(game_.player);
    if (chara->Put() == 0) return failed;
  }
  {
    // A new player starts with the battle points of the classes below his.
    int64_t points = 0;
    const int classes = std::clamp(game_.player.class_id, 0, static_cast<int>(std::size(game_.play.class_table)));
    for (int c = 0; c < classes; ++c) points += game_.play.class_table[c];
    auto battle = flow::make<CLobbyRecordBattle>(game_.lobby);
    if (!battle) return failed;
    battle->Set_player_id(game_.player.player_id);
    battle->Set_battle_point(flow::clamp_int(points));
    battle->Set_damage_point(0);
    battle->Set_defeat_num(0);
    battle->Set_tag_num(0);
    battle->Set_restart_num(0);
    battle->Set_battle_result(0);
    battle->Set_mvp_flag(0);
    battle->Set_comeback_flag(0);
    if (battle->Put() == 0) return failed;
  }
  if (!LoadRecords(user.character_id, user.job_id, user.skin_id)) return failed;
  if (!LoadStory()) return failed;
  // The state stays as the entry set it (or as the card poll changed it).
  return Outcome{};
}

// ---- update after a play -----------------------------------------------------------

CVetra::Outcome CVetra::Update(const Arguments& args) {
  const Outcome failed{VETRA_STATE_FAILED, VETRA_ERROR_COMMUNICATION};
  const VETRA_USER_DATA& user = args.request.user;
  const int player = game_.player.player_id;
  const bool record_void = game_.play.record_void != 0;
  {
    auto card = flow::make<CLobbyCard>(game_.lobby);
    if (!card) return failed;
    card->Set_card_id(user.card_id);
    card->Set_continue_flag(no_card_use_.load());
    if (card->Put() == 0) return failed;
  }
  auto chara = flow::make<CLobbyChara>(game_.lobby);
  if (!chara) return failed;
  chara->Set_player_id(player);
  chara->Set_class_id(game_.player.class_id);
  chara->Set_level_id(game_.player.level_id);
  chara->Set_play_flag(1);

  if (game_.module.IsStoryMode()) {
    const int story_id = game_.play.story_chapter_index + 1;
    if (!record_void) {
      auto story = flow::make<CLobbyRecordStory>(game_.lobby);
      if (!story) return failed;
      story->Set_story_id(story_id);
      story->Set_player_id(player);
      story->Set_high_score(game_.play.story_high_score);
      story->Set_continue_num(game_.play.story_continue_count);
      int64_t total = 0;
      for (int s = 0; s < CLobbyRecordStory::kStages; ++s) {
        const int t = flow::hundredths(game_.play.story_stage_time[s]);
        story->SetScore(s, game_.play.story_stage_score[s]);
        story->SetTime(s, t);
        total += t;
      }
      story->Set_clear_time(flow::clamp_int(total));
      if (story->Put() == 0) return failed;
    }
    chara->Set_story_id(story_id);
    chara->Set_clear_flag(game_.module.IsStageClear() ? 1 : 0);
    chara->Set_play_flag(1);
  }

  if (game_.module.IsMissionMode()) {
    const int mission_id = game_.play.mission_group * 3 + game_.play.mission_index + 1;
    if (!record_void) {
      auto mission = flow::make<CLobbyRecordMission>(game_.lobby);
      if (!mission) return failed;
      mission->Set_mission_id(mission_id);
      mission->Set_player_id(player);
      mission->Set_high_score(game_.play.mission_high_score);
      mission->Set_clear_time(flow::hundredths(game_.play.mission_clear_time));
      mission->Set_defeat_num(game_.play.mission_defeat_count);
      mission->Set_death_num(game_.play.mission_death_count);
      mission->Set_clear_flag(game_.module.IsStageClear() ? 1 : 0);
      mission->Set_top_flag(game_.play.mission_top != 0 ? 1 : 0);
      mission->Set_sm_flag(game_.play.mission_multi);
      if (mission->Put() == 0) return failed;
    }
    chara->Set_mission_id(mission_id);
    chara->Set_clear_flag(game_.module.IsStageClear() ? 1 : 0);
    chara->Set_play_flag(1);
  }

  chara->Set_flag_slot(game_.module.GetWeaponSlotMax_Class(game_.player.class_id));
  if (game_.module.IsStoryMode()) {
    chara->Set_prize_money(game_.play.story_money);
  } else if (game_.module.IsMissionMode()) {
    chara->Set_prize_money(game_.play.mission_money);
  } else if (game_.module.IsBattleMode()) {
    chara->Set_prize_money(game_.play.battle_money);
  }
  if (chara->Put() == 0) return failed;
  chara.reset();

  if (game_.module.IsBattleMode()) {
    if (game_.play.battle_type == 0) {
      if (!PutVersusBattle()) return failed;
    } else if (!record_void) {
      if (!PutSingleBattle()) return failed;
    }
  }
  return Outcome{VETRA_STATE_SUCCEEDED, std::nullopt};
}

bool CVetra::PutVersusBattle() {
  const int player = game_.player.player_id;
  const bool record_void = game_.play.record_void != 0;
  const int result =
      record_void ? 1 : battle_result(game_.play.battle_team, game_.play.team_score_a, game_.play.team_score_b);
  const int comeback = (!record_void && game_.play.battle_restart_count == 0) ? 1 : 0;
  const int mvp = game_.play.battle_mvp != 0 ? 1 : 0;

  auto fill = [&](CLobbyRecordBattle& battle) {
    battle.Set_player_id(player);
    battle.Set_battle_point(game_.play.battle_point);
    battle.Set_damage_point(game_.play.battle_damage_point);
    battle.Set_defeat_num(game_.play.battle_defeat_count);
    battle.Set_tag_num(game_.play.battle_tag_count);
    battle.Set_restart_num(game_.play.battle_restart_count);
    battle.Set_battle_result(result);
    battle.Set_mvp_flag(mvp);
    battle.Set_comeback_flag(comeback);
  };

  if (game_.play.lan_battle == 1) {
    auto versus = flow::make<CLobbyRecordBattleVs>(game_.lobby);
    if (!versus) return false;
    fill(*versus);
    return versus->Put() != 0;
  }
  {
    auto battle = flow::make<CLobbyRecordBattle>(game_.lobby);
    if (!battle) return false;
    fill(*battle);
    if (battle->Put() == 0) return false;
  }
  {
    auto history = flow::make<CLobbyRecordBattleHistory>(game_.lobby);
    if (!history) return false;
    history->Set_player_id(player);
    history->Set_defeat_num(game_.play.battle_defeat_count);
    history->Set_restart_num(game_.play.battle_restart_count);
    history->Set_damage_point(game_.play.battle_damage_point);
    history->Set_tag_num(game_.play.battle_tag_count);
    history->Set_battle_result(result);
    history->Set_matching_id(game_.play.matching_id);
    history->Set_rank(record_void ? 8 : flow::clamp_int(int64_t{game_.play.battle_rank} + 1));
    if (history->Put() == 0) return false;
  }
  if (events::PlayerMayEnter(game_.attract, game_.player.character_id, game_.player.job_id, game_.player.skin_id)) {
    auto event = flow::make<CLobbyRecordBattleEvent>(game_.lobby);
    if (!event) return false;
    event->Set_player_id(player);
    event->Set_event_id(game_.attract.event_id);
    event->Set_battle_point(game_.play.battle_point);
    event->Set_defeat_num(game_.play.battle_defeat_count);
    event->Set_tag_num(game_.play.battle_tag_count);
    event->Set_mvp_flag(mvp);
    event->Set_comeback_flag(comeback);
    event->Set_sg(game_.play.battle_money);
    if (event->Put() == 0) return false;
  }
  return true;
}

// A single battle's score is stored when it beats the stored high score on
// this map and level, or when there is none yet.
bool CVetra::PutSingleBattle() {
  const int player = game_.player.player_id;
  const bool single = game_.play.battle_type == 1;
  const int level_index = game_.play.single_battle_level;
  const bool level_known = level_index >= 0 && level_index < 3;
  const int new_score = single ? game_.play.single_battle_score : 0;
  const int stored = (single && level_known) ? game_.player.single_battle_high_score[level_index] : 0;
  const int map = single ? game_.module.GetBattleMapID() : 0;
  const int level = single ? level_index + 1 : 0;

  auto record = flow::make<CLobbyRecordBattleSingle>(game_.lobby);
  if (!record || record->GetAll(player, game_.module.GetBattleMapID()) == 0) return false;
  record->Select(map, level);
  if (record->GetInt_tenpo_id() != 0 && new_score <= stored) return true;
  // The score goes under the map and level it was played on, also when the
  // select found no record to take them from.
  record->Set_player_id(player);
  record->Set_map_id(map);
  record->Set_level_id(level);
  record->Set_high_score(new_score);
  return record->Put() != 0;
}
