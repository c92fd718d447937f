// CMissionLan's decisions from the whole session: the stage vote, the team
// draw, the battle line-up with computer players, and mission unlocking.
//
// Nothing is exchanged for them beyond the broadcasts: every cabinet
// computes them from its own table, and the draws take their random numbers
// from a generator seeded with the session leader's record (LeaderSeed), so
// that cabinets holding the same table reach the same result.
#include <cstdio>
#include <cstring>

#include "platform/debug.h"
#include "vetra/lan/lan_random.h"
#include "vetra/lan/mission_lan.h"
#include "vetra/sjis_text.h"

namespace {

constexpr int kTeamBlue = 0;
constexpr int kTeamRed = 1;
constexpr int kTeamEither = 2;
constexpr int kTeamPlaces = 4;  // players per team
constexpr int kChoices = 3;     // maps, difficulties, missions per group

// Display names: a team word, a full-width space and a full-width numeral
// for players; a computer word and a numeral for computer players.
constexpr char kBlueWord[] = "ブルー";
constexpr char kRedWord[] = "レッド";
constexpr char kBlueComputer[] = "青ＣＯＭ";
constexpr char kRedComputer[] = "赤ＣＯＭ";
const char* const kNumerals[10] = {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"};
constexpr char kPlayerNameFormat[] = "%s　%s";
constexpr char kNoStore[] = "－－－";
constexpr char kComputerPlayDate[] = "2000-01-23 12:34:56";
constexpr int kComputerLevel = 1;
constexpr int kComputerEmblem = 83;

// A draw's passes end long before this; the cap only keeps a table nobody
// foresaw from holding the caller.
constexpr int kMaxDrawPasses = 1000;

// "ブルー　３": the team word and the numeral, or nothing past numeral 9.
bool PlayerName(char* out, size_t size, int team, int numeral) {
  if (numeral < 0 || numeral > 9) return false;
  std::snprintf(out, size, kPlayerNameFormat, team == kTeamBlue ? kBlueWord : kRedWord, kNumerals[numeral]);
  return true;
}

// Battle history of a computer player by the session's greatest class.
struct ComputerHistory {
  int min_class;
  int count, wins, defeats, restarts;
};
constexpr ComputerHistory kComputerHistories[] = {
    {8, 20, 15, 100, 20},
    {5, 20, 10, 80, 60},
    {2, 20, 7, 60, 80},
    {0, 20, 5, 40, 100},
};

int CountOf(const int (&teams)[CMemberTable::kSlotCount], int team) {
  int count = 0;
  for (const int t : teams) {
    if (t == team) ++count;
  }
  return count;
}

// Moves entries of one team to the other, a coin at a time, in passes over
// all positions, until at most four are left in it.  The coin is drawn only
// for an entry of the crowded team.
void ThinOut(int (&teams)[CMemberTable::kSlotCount], int crowded, int other, CLanRandom& random) {
  for (int pass = 0; pass < kMaxDrawPasses; ++pass) {
    for (int& entry : teams) {
      if (CountOf(teams, crowded) <= kTeamPlaces) return;
      if (entry == crowded && random.Coin() == 0) entry = other;
    }
  }
}

}  // namespace

uint32_t CMissionLan::LeaderSeedLocked() {
  // A session without a leader draws from seed 0: the same on every
  // cabinet that holds the same table.
  const LAN_MEMBER* leader = OwnLeaderLocked();
  if (leader == nullptr) return 0;
  return uint32_t{leader->character_id} + leader->job_id + leader->skin_id + leader->class_id + leader->level_id +
         leader->player_id;
}

void CMissionLan::LotMissionStage() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (own_ == nullptr) return;
  int votes[kChoices * kChoices] = {};
  for (int i = 0; i < kSlotCount; ++i) {
    const LAN_MEMBER& slot = SlotAt(i);
    if (!IsOwnSessionMemberLocked(slot) || slot.map_choice == kLanNoMapChoice) continue;
    // A choice outside the maps and difficulties counts for none.
    if (slot.map_choice < 0 || slot.map_choice >= kChoices) continue;
    if (slot.difficulty_choice < 0 || slot.difficulty_choice >= kChoices) continue;
    ++votes[slot.map_choice * kChoices + slot.difficulty_choice];
  }
  // Ties go to the higher index; without votes that is the last.
  int winner = 0;
  for (int i = 0; i < kChoices * kChoices; ++i) {
    if (votes[i] >= votes[winner]) winner = i;
  }
  game_.mission_group = winner / kChoices;
  game_.mission_index = winner % kChoices;
}

void CMissionLan::RequestTeamDraw() {
  WithOwn([](LAN_MEMBER& own) {
    if (own.drawn_team < 0) own.drawn_team = kLanTeamDrawRequested;
  });
}

bool CMissionLan::IsTeamDrawDone() {
  return WithOwn(false, [this](const LAN_MEMBER& own) {
    if (!NoOwnSessionMemberLocked([](const LAN_MEMBER& m) { return m.drawn_team < 0; })) return false;
    if (own.drawn_team == kLanTeamDrawRequested) TeamDrawLocked();
    return true;
  });
}

bool CMissionLan::IsTeamDrawReceived() {
  return WithOwn(false, [this](const LAN_MEMBER&) {
    const bool received = NoOwnSessionMemberLocked(
        [](const LAN_MEMBER& m) { return m.drawn_team < 0 || m.drawn_team == kLanTeamDrawRequested; });
    if (!received) return false;
    for (LAN_MEMBER& slot : Slots()) {
      if (IsOwnSessionMemberLocked(slot)) slot.battle_team = slot.drawn_team;
    }
    return true;
  });
}

void CMissionLan::TeamDrawLocked() {
  // The session's wishes in descending rank.
  int teams[kSlotCount];
  LAN_MEMBER* order[kSlotCount] = {};
  for (int& t : teams) t = -1;
  int own_position = -1;
  int count = 0;
  for (LAN_MEMBER* m = HighestOf(own_->session); m != nullptr && count < kSlotCount; m = NextLowerOf(*m)) {
    teams[count] = m->battle_team;
    order[count] = m;
    if (m == own_) own_position = count;
    ++count;
  }

  CLanRandom random(LeaderSeedLocked());
  ThinOut(teams, kTeamBlue, kTeamRed, random);
  ThinOut(teams, kTeamRed, kTeamBlue, random);
  for (int& entry : teams) {
    if (entry != kTeamEither) continue;
    const int blue = CountOf(teams, kTeamBlue);
    const int red = CountOf(teams, kTeamRed);
    entry = blue > red ? kTeamRed : blue < red ? kTeamBlue : random.Coin();
  }

  // Players without a card (ids up to 1000) are named by team, numbered
  // in rank order from 1; card players keep their names and use up no
  // numeral.
  int next_numeral[2] = {1, 1};
  for (int i = 0; i < count; ++i) {
    const int team = teams[i];
    if (order[i]->player_id > 1000 || (team != kTeamBlue && team != kTeamRed)) continue;
    char name[sizeof order[i]->name + 8];
    if (PlayerName(name, sizeof name, team, next_numeral[team]++)) sjis::copy(order[i]->name, name);
  }

  if (own_position < 0) return;
  own_->drawn_team = static_cast<int16_t>(teams[own_position]);
  game_.own_drawn_team = teams[own_position];
}

void CMissionLan::SetBattleMemberData() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (own_ == nullptr) return;
  CLanRandom random(LeaderSeedLocked());
  int max_class = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    if (IsOwnSessionMemberLocked(SlotAt(i)) && SlotAt(i).class_id > max_class) max_class = SlotAt(i).class_id;
  }
  const ComputerHistory* history = &kComputerHistories[0];
  while (max_class < history->min_class) ++history;

  // Every place a computer player first.
  constexpr int kSlots = 2 * kTeamPlaces;
  for (int k = 0; k < kSlots; ++k) {
    ZEF_BATTLE_MEMBER& slot = game_.battle_members[k];
    std::memset(&slot, 0, sizeof slot);
    PlayerName(slot.record.player_name, sizeof slot.record.player_name, k < kTeamPlaces ? kTeamRed : kTeamBlue,
               k % kTeamPlaces + 1);
    slot.record.character_id = random.Next() % 2 + 1;
    random.Next();
    random.Next();
    slot.record.job_id = random.Next() % 5 + 1;
    slot.record.skin_id = random.Next() % 2 + 1;
    slot.record.class_id = max_class;
    slot.record.level_id = kComputerLevel;
    slot.record.emblem_id = kComputerEmblem;
    sjis::copy(slot.record.play_date, kComputerPlayDate);
    sjis::copy(slot.prefecture, kNoStore);
    sjis::copy(slot.store_name, kNoStore);
    slot.history_count = history->count;
    slot.win_sum = history->wins;
    slot.defeat_sum = history->defeats;
    slot.restart_sum = history->restarts;
  }

  // The members into their team's places, in table order; a team that is
  // full takes nobody more.  A member's place follows its drawn team, never
  // the wish its latest datagram may still carry: every cabinet lines up
  // the same teams whatever order the datagrams came in.
  int next_place[2] = {kTeamPlaces, 0};  // blue from slot 4, red from slot 0
  for (int i = 0; i < kSlotCount; ++i) {
    LAN_MEMBER& m = SlotAt(i);
    const int team = LanPlayingTeam(m);
    if (!IsOwnSessionMemberLocked(m) || (team != kTeamBlue && team != kTeamRed)) continue;
    const int first = team == kTeamBlue ? kTeamPlaces : 0;
    if (next_place[team] >= first + kTeamPlaces) continue;
    MEMBER_RECORD_BATTLE& record = game_.battle_members[next_place[team]].record;
    ZEF_BATTLE_MEMBER& slot = game_.battle_members[next_place[team]++];
    if (m.player_id == kNoCardPlayerId) {
      // Players without a card are told apart by rank.
      record.player_id = m.rank + 1;
      if (&m == own_) {
        game_.player_id = m.rank + 1;
        sjis::copy(game_.player_name, sizeof game_.player_name, m.name, sizeof m.name);
      }
    } else {
      record.player_id = static_cast<int>(m.player_id);
    }
    sjis::copy(record.player_name, sizeof record.player_name, m.name, sizeof m.name);
    record.character_id = m.character_id;
    record.job_id = m.job_id;
    record.skin_id = m.skin_id;
    record.custom_skin_id = m.custom_skin_id;
    record.class_id = m.class_id;
    record.level_id = m.level_id;
    record.emblem_id = m.emblem_id;
    record.mvp_count = m.versus_mvp_count;
    sjis::copy(record.play_date, sizeof record.play_date, m.history_date, sizeof m.history_date);
    slot.history_count = m.history_totals[0];
    slot.win_sum = m.history_totals[1];
    slot.defeat_sum = m.history_totals[2];
    slot.restart_sum = m.history_totals[3];
  }

  // The places still empty are computer players, numbered per team.
  int next_computer[2] = {1, 1};
  for (int k = 0; k < kSlots; ++k) {
    MEMBER_RECORD_BATTLE& record = game_.battle_members[k].record;
    if (record.player_id != 0) continue;
    const int team = k < kTeamPlaces ? kTeamRed : kTeamBlue;
    std::snprintf(record.player_name, sizeof record.player_name, "%s%s",
                  team == kTeamRed ? kRedComputer : kBlueComputer, kNumerals[next_computer[team]++]);
  }
}

void CMissionLan::OpenMission() {
  std::lock_guard<std::mutex> lock(mutex_);
  in_mission_mode_ = false;
  if (own_ == nullptr) return;
  for (int i = 0; i < kSlotCount; ++i) {
    const LAN_MEMBER& m = SlotAt(i);
    if (!IsOwnSessionMemberLocked(m)) continue;
    for (int group = 0; group < kChoices; ++group) {
      for (int index = 0; index < kChoices; ++index) {
        const int k = group * kChoices + index;
        char line[96];
        std::snprintf(line, sizeof line, "Client[%d][%s] %d-%d S[%d] M[%d]\n", i, m.name, group, index,
                      m.clear_count_single[k], m.clear_count_multi[k]);
        plat::debug_output(line);
        const bool cleared = m.clear_count_single[k] != 0 || m.clear_count_multi[k] != 0;
        const bool before_cleared = index > 0 && (m.clear_count_single[k - 1] != 0 || m.clear_count_multi[k - 1] != 0);
        if (index == 0 || cleared || before_cleared) game_.mission_unlock[k] = true;
      }
    }
  }
}
