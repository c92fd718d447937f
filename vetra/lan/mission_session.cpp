// CMissionLan's session protocol on this cabinet: the repair rules of
// session_rules.h carried out (a record that must go leaves and enters its
// mode again), entering and leaving the modes, the player data a cabinet
// publishes, the copy of session members into the game module, recruiting,
// and the game's operations on all of these.
#include <cstdio>
#include <cstring>

#include "platform/debug.h"
#include "vetra/lan/mission_lan.h"
#include "vetra/sjis_text.h"

namespace {

// The names of players without a card in mission mode, by the cabinet's
// rank modulo 16: every cabinet of a session shows a different one.
const char* const kNoCardMissionNames[16] = {
    "ＰＬ　１", "ＰＬ　２",   "ＰＬ　３",   "ＰＬ　４",   "ＰＬ　５",   "ＰＬ　６",   "ＰＬ　７",   "ＰＬ　８",
    "ＰＬ　９", "ＰＬ　１０", "ＰＬ　１１", "ＰＬ　１２", "ＰＬ　１３", "ＰＬ　１４", "ＰＬ　１５", "ＰＬ　１６",
};
// The name of a player without a card in battle mode.
constexpr char kNoCardBattleName[] = "－－－";

// A count for a one-byte field: 255 or more is 255; smaller values keep
// their low byte.
uint8_t CappedByte(int value) { return value >= 255 ? uint8_t{255} : static_cast<uint8_t>(value & 0xFF); }
// Wraps where CappedByte stops: 300 becomes 44 here and 255 there.
uint8_t LowByte(int value) { return static_cast<uint8_t>(value & 0xFF); }

bool HasSession(const LAN_MEMBER& member) { return member.session != kLanNoSession; }

// The four mission count arrays of a member record (game or LAN), in order.
template <typename Record>
auto CountField(Record& record, int array, int mission) -> decltype(&record.top_count[0]) {
  // The game's record and the LAN record name these arrays alike but may store them in different
  // element types. One pair of indexes therefore addresses the same count in both, and the copy
  // loops need no code per array. The order matters only in being the same for both.
  decltype(&record.top_count[0]) const arrays[4] = {record.clear_count_single, record.clear_count_multi,
                                                    record.play_count_multi, record.top_count};
  return &arrays[array][mission];
}

}  // namespace

// ---- The repair rules carried out ------------------------------------------------

void CMissionLan::MoveOutLocked(uint32_t kind) {
  if (kind == kLanKindBattle) {
    OutBattleModeLocked();
    InBattleModeLocked();
  } else {
    OutMissionModeLocked();
    InMissionModeLocked();
  }
  SetPlayerDataNoCardLocked();
}

void CMissionLan::FixOverflowLocked() {
  if (own_ == nullptr) return;
  if (const uint32_t kind = lanrules::OverflowMove(Slots(), *own_)) MoveOutLocked(kind);
}

void CMissionLan::ApplyMemberUpdateRulesLocked(const LAN_MEMBER& member) {
  if (own_ == nullptr) return;
  if (lanrules::KindClash(*own_, member)) MoveOutLocked(kLanKindMission);
  // After a move the own record is in its new session, whose locks it
  // learns from that session's records.
  lanrules::SpreadLock(*own_, member);
}

// The place is the number of session members in lower slots: with members in slots 2, 5 and 9, the
// one in slot 9 gets place 2. The argument must be a slot of the table, not a copy, because
// IndexOf works on its address.
int CMissionLan::SlotOfLocked(const LAN_MEMBER& member) {
  const int index = IndexOf(&member);
  int before = 0;
  for (int i = 0; i < index; ++i) {
    if (SlotAt(i).in_use && SlotAt(i).session == member.session) ++before;
  }
  // A battle session can have 8 members but the game has 4 records. The remainder keeps the index
  // inside the array: a member with 5 before it gets place 1.
  return before % kGameMissionMembers;
}

void CMissionLan::CopyMemberToGameLocked(const LAN_MEMBER& member) {
  // A player id of 0 means that the cabinet has not published a player yet. The own player is
  // written by SetPlayerDataLocked instead.
  if (own_ == nullptr || &member == own_ || member.player_id == 0 || member.session != own_->session) return;
  MEMBER_RECORD_MISSION& record = game_.mission_members[SlotOfLocked(member)];
  // Clears what another cabinet may have left in this place, since places shift when members come
  // and go.
  std::memset(&record, 0, sizeof record);
  record.player_id = static_cast<int>(member.player_id);
  sjis::copy(record.player_name, sizeof record.player_name, member.name, sizeof member.name);
  record.character_id = member.character_id;
  record.job_id = member.job_id;
  record.skin_id = member.skin_id;
  record.custom_skin_id = member.custom_skin_id;
  record.class_id = member.class_id;
  record.level_id = member.level_id;
  record.emblem_id = member.emblem_id;
  for (int array = 0; array < 4; ++array) {
    for (int m = 0; m < kLanMissionCount; ++m) *CountField(record, array, m) = *CountField(member, array, m);
  }
}

// Reads own_ without a test, so the caller must have made sure that there is an own record.
bool CMissionLan::IsOwnSessionMemberLocked(const LAN_MEMBER& slot) const {
  return slot.in_use && slot.session == own_->session;
}

LAN_MEMBER* CMissionLan::OwnLeaderLocked() {
  if (own_ == nullptr || !HasSession(*own_)) return nullptr;
  return lanrules::LeaderOf(Slots(), own_->session);
}

// ---- Modes and player data ----------------------------------------------------

void CMissionLan::ClearClientListLocked() { std::memset(game_.mission_members, 0, sizeof game_.mission_members); }

void CMissionLan::InMissionModeLocked() {
  ClearClientListLocked();
  game_.mission_seconds_left = kNoCountdownSeconds;
  lanrules::JoinSession(Slots(), *own_, kLanKindMission);
  session_error_ = false;
  Print();
  SetPlayerDataLocked(game_.player_id);
  own_->mode_entry = Now();
  own_->wait_ticks = 0;
  own_->in_mission_mode = 1;
  in_mission_mode_ = true;
}

// Leaving a mode returns the own record to idle: every field a phase of
// either kind wrote goes back to none, so that nothing of the last session
// speaks for the next one (a server still marked active, at an old
// address, before anybody has matched).  The player's data stays.
void CMissionLan::ClearPhaseFieldsLocked() {
  LAN_MEMBER& own = *own_;
  // Mission phases: the map and difficulty chosen, the leader's ready
  // mark, the movie.
  own.map_choice = kLanNoMapChoice;
  own.difficulty_choice = 0;
  own.mission_ready = 0;
  own.movie_finished = 0;
  // Battle phases: the team wish and the drawn team, the battle server the
  // leader named and its active mark.
  own.battle_team = kLanNoTeam;
  own.drawn_team = kLanNoTeam;
  std::memset(own.battle_server_address, 0, sizeof own.battle_server_address);
  own.battle_server_port = 0;
  own.server_active = 0;
}

void CMissionLan::OutMissionModeLocked() {
  lanrules::LeaveSession(Slots(), *own_);
  Print();
  ClearPhaseFieldsLocked();
  own_->in_mission_mode = 0;
  in_mission_mode_ = false;
  session_error_ = false;
}

void CMissionLan::InBattleModeLocked() {
  if (game_.lan_battle == 0) return;
  ClearClientListLocked();
  lanrules::JoinSession(Slots(), *own_, kLanKindBattle);
  session_error_ = false;
  Print();
  own_->in_battle_mode = 1;
  own_->battle_team = kLanNoTeam;
  own_->drawn_team = kLanNoTeam;
  SetPlayerDataLocked(game_.player_id);
  own_->mode_entry = Now();
  own_->wait_ticks = 0;
}

void CMissionLan::OutBattleModeLocked() {
  if (game_.lan_battle == 0) return;
  lanrules::LeaveSession(Slots(), *own_);
  Print();
  ClearPhaseFieldsLocked();
  own_->in_battle_mode = 0;
  session_error_ = false;
}

// Publishes the player in the own LAN record, as the game's player_data_mode asks; a mode other
// than 1 or 2 changes nothing. Mission mode also fills the game's record 0, battle mode leaves it
// alone.
void CMissionLan::SetPlayerDataLocked(int player_id) {
  MEMBER_RECORD_MISSION& record = game_.mission_members[0];
  LAN_MEMBER& own = *own_;
  // The ids travel as single bytes, so values above 255 lose their high part. The emblem has 16
  // bits: 70000 would go out as 4464.
  const auto publish_ids = [&own](int character, int job, int skin, int custom_skin, int class_id, int level,
                                  int emblem) {
    own.character_id = LowByte(character);
    own.job_id = LowByte(job);
    own.skin_id = LowByte(skin);
    own.custom_skin_id = LowByte(custom_skin);
    own.class_id = LowByte(class_id);
    own.level_id = LowByte(level);
    own.emblem_id = static_cast<uint16_t>(emblem & 0xFFFF);
  };
  switch (game_.player_data_mode) {
    case 1:  // mission
      if (player_id != 0) {
        sjis::copy(record.player_name, game_.player_name);
        record.player_id = player_id;
        record.character_id = game_.character_id;
        record.job_id = game_.job_id;
        record.skin_id = game_.skin_id;
        record.custom_skin_id = game_.custom_skin_id;
        record.class_id = game_.class_id;
        record.level_id = game_.level_id;
        record.emblem_id = game_.emblem_id;
        sjis::copy(own.name, sizeof own.name, record.player_name, sizeof record.player_name);
        publish_ids(record.character_id, record.job_id, record.skin_id, record.custom_skin_id, record.class_id,
                    record.level_id, record.emblem_id);
        own.player_id = static_cast<uint32_t>(record.player_id);
        // The player's mission counts follow from the lobby server into
        // record 0; Update copies them into the own record.
        if (request_mission_record_) request_mission_record_(player_id, &record);
      } else {
        // Clears the mission counts as well. While the cabinet is in mission mode, Update then
        // publishes zeros for this player.
        std::memset(&record, 0, sizeof record);
        // Adding 16 keeps the index in 0..15 for a negative rank too: -1 % 16 is -1, which becomes
        // 15. Rank 17 gives index 1, the second name.
        const char* name = kNoCardMissionNames[((own.rank % 16) + 16) % 16];
        sjis::copy(record.player_name, name);
        record.player_id = static_cast<int>(kNoCardPlayerId);
        sjis::copy(own.name, name);
        publish_ids(0, 0, 0, 0, 0, 0, 0);
        own.player_id = kNoCardPlayerId;
        // The game's own name field gets the substitute too, and SetPlayerDataNoCardLocked later
        // reads the name from there.
        sjis::copy(game_.player_name, name);
      }
      break;
    case 2:  // battle
      if (player_id != 0) {
        sjis::copy(own.name, sizeof own.name, game_.player_name, sizeof game_.player_name);
        publish_ids(game_.character_id, game_.job_id, game_.skin_id, game_.custom_skin_id, game_.class_id,
                    game_.level_id, game_.emblem_id);
        own.player_id = static_cast<uint32_t>(player_id);
        own.versus_mvp_count = CappedByte(game_.versus_mvp_count);
        sjis::copy(own.history_date, sizeof own.history_date, game_.history_date, sizeof game_.history_date);
        // The first two totals keep their low byte while the last two stop at 255, so a reader
        // must not treat the four alike.
        own.history_totals[0] = LowByte(game_.history_count);
        own.history_totals[1] = LowByte(game_.history_win_sum);
        own.history_totals[2] = CappedByte(game_.history_defeat_sum);
        own.history_totals[3] = CappedByte(game_.history_restart_sum);
      } else {
        sjis::copy(own.name, kNoCardBattleName);
        publish_ids(0, 0, 0, 0, 0, 0, 0);
        own.player_id = kNoCardPlayerId;
      }
      break;
    default: break;
  }
}

void CMissionLan::SetPlayerDataNoCardLocked() {
  // The character stays; only the card's identity goes.
  MEMBER_RECORD_MISSION& record = game_.mission_members[0];
  sjis::copy(record.player_name, game_.player_name);
  record.player_id = static_cast<int>(kNoCardPlayerId);
  record.character_id = game_.character_id;
  record.job_id = game_.job_id;
  record.skin_id = game_.skin_id;
  record.custom_skin_id = game_.custom_skin_id;
  record.class_id = game_.class_id;
  record.level_id = game_.level_id;
  record.emblem_id = game_.emblem_id;
  LAN_MEMBER& own = *own_;
  sjis::copy(own.name, sizeof own.name, record.player_name, sizeof record.player_name);
  own.player_id = kNoCardPlayerId;
  own.character_id = LowByte(record.character_id);
  own.job_id = LowByte(record.job_id);
  own.skin_id = LowByte(record.skin_id);
  own.custom_skin_id = LowByte(record.custom_skin_id);
  own.class_id = LowByte(record.class_id);
  own.level_id = LowByte(record.level_id);
  own.emblem_id = static_cast<uint16_t>(record.emblem_id & 0xFFFF);
  // MVP count and battle history belong to the card, so they are wiped rather than left from an
  // earlier publish.
  own.versus_mvp_count = 0;
  std::memset(own.history_date, 0, sizeof own.history_date);
  std::memset(own.history_totals, 0, sizeof own.history_totals);
}

// ---- Update's session steps -------------------------------------------------------

void CMissionLan::CopyMissionCountsLocked() {
  if (own_ == nullptr) return;
  MEMBER_RECORD_MISSION& record = game_.mission_members[0];
  for (int array = 0; array < 4; ++array) {
    for (int m = 0; m < kLanMissionCount; ++m) *CountField(*own_, array, m) = CappedByte(*CountField(record, array, m));
  }
}

void CMissionLan::UpdateRecruitingLocked(uint32_t kind) {
  const bool mission = kind == kLanKindMission;
  uint8_t recruiting = 0;
  const int s = lanrules::FindJoinable(Slots(), kind);
  if (s >= 0 && (own_->role == kLanRoleNone || own_->session == s)) {
    const LAN_MEMBER* leader = lanrules::LeaderOf(Slots(), s);
    if (leader != nullptr && (mission ? leader->in_mission_mode : leader->in_battle_mode) != 0) {
      // Whole seconds since the leader entered its mode (ticks / 10).
      const int64_t left = int64_t{game_.recruiting_time_limit} - int64_t{leader->wait_ticks / 10};
      (mission ? game_.mission_seconds_left : game_.battle_seconds_left) = left < 0 ? 0.0f : static_cast<float>(left);
      recruiting = leader != own_ ? 1 : 0;
    }
  }
  (mission ? game_.mission_recruiting : game_.battle_recruiting) = recruiting;
}

// ---- The game's operations ------------------------------------------------------

void CMissionLan::InMissionMode() {
  WithOwn([this](LAN_MEMBER&) { InMissionModeLocked(); });
}

void CMissionLan::OutMissionMode() {
  WithOwn([this](LAN_MEMBER&) { OutMissionModeLocked(); });
}

void CMissionLan::InBattleMode() {
  WithOwn([this](LAN_MEMBER&) { InBattleModeLocked(); });
}

void CMissionLan::OutBattleMode() {
  WithOwn([this](LAN_MEMBER&) { OutBattleModeLocked(); });
}

void CMissionLan::SetPlayerDataNoCard() {
  WithOwn([this](LAN_MEMBER&) { SetPlayerDataNoCardLocked(); });
}

bool CMissionLan::LockOwnSession() {
  // An idle cabinet has no session to close: a lock made now would close
  // the next session it joins early, or keep it leader of one it founds.
  WithOwn([this](LAN_MEMBER& own) {
    if (HasSession(own)) lanrules::Lock(Slots(), own);
  });
  return true;
}

bool CMissionLan::IsLeader() {
  return WithOwn(false, [](const LAN_MEMBER& own) { return HasSession(own) && own.role == kLanRoleLeader; });
}

bool CMissionLan::IsAliveLeader() {
  return WithLeader(false, [](const LAN_MEMBER&) { return true; });
}

bool CMissionLan::IsFullMember() {
  return WithLeader(false, [this](const LAN_MEMBER& leader) {
    return leader.locked == 1 || lanrules::IsFull(Slots(), own_->session);
  });
}

int CMissionLan::GetTeamPlayerNum() {
  return WithOwn(
      0, [this](const LAN_MEMBER& own) { return HasSession(own) ? lanrules::MembersOf(Slots(), own.session) : 0; });
}

int CMissionLan::GetWaitTime() {
  return WithLeader(0, [](const LAN_MEMBER& leader) { return static_cast<int>(leader.wait_ticks / 10); });
}

bool CMissionLan::GetLeaderAddress(unsigned char* address) {
  return WithLeader(false, [address](const LAN_MEMBER& leader) {
    if (address == nullptr) return false;
    std::memcpy(address, leader.address.ipv4, sizeof leader.address.ipv4);
    return true;
  });
}

bool CMissionLan::IsSessionError() {
  return Locked([this] { return session_error_; });
}

void CMissionLan::ResetSessionError() {
  Locked([this] { session_error_ = false; });
}

bool CMissionLan::IsSkinSelectEnd() {
  return WithOwn(false, [this](const LAN_MEMBER&) {
    return NoOwnSessionMemberLocked([](const LAN_MEMBER& m) { return m.character_id == 0; });
  });
}

void CMissionLan::SetMapAndDifficulty(int map, int difficulty) {
  WithOwn([map, difficulty](LAN_MEMBER& own) {
    own.map_choice = static_cast<int8_t>(map);
    own.difficulty_choice = static_cast<int8_t>(difficulty);
  });
}

bool CMissionLan::IsMissionSelectEnd() {
  return WithOwn(false, [this](const LAN_MEMBER&) {
    return NoOwnSessionMemberLocked([](const LAN_MEMBER& m) { return m.map_choice < 0; });
  });
}

bool CMissionLan::SetMissionReady() {
  return WithLeader(false, [](LAN_MEMBER& leader) {
    leader.mission_ready = 1;
    return true;
  });
}

bool CMissionLan::IsMissionReady() {
  return WithLeader(false, [](const LAN_MEMBER& leader) { return leader.mission_ready != 0; });
}

void CMissionLan::FinishMissionMovie() {
  WithOwn([](LAN_MEMBER& own) { own.movie_finished = 1; });
}

bool CMissionLan::IsFinishMissionMovie() {
  return WithOwn(false, [this](const LAN_MEMBER&) {
    // A mission played alone waits for nobody's movie.
    return game_.mission_multi == 0 ||
           NoOwnSessionMemberLocked([](const LAN_MEMBER& m) { return m.movie_finished == 0; });
  });
}

void CMissionLan::ClearClientList() {
  Locked([this] { ClearClientListLocked(); });
}

void CMissionLan::PrintMember() {
  std::lock_guard<std::mutex> lock(mutex_);
  Print();
  for (int i = 0; i < kGameMissionMembers; ++i) {
    const MEMBER_RECORD_MISSION& record = game_.mission_members[i];
    // One byte longer than the field, which leaves room for a terminator when the name fills it.
    char name[sizeof record.player_name + 1];
    sjis::copy(name, sizeof name, record.player_name, sizeof record.player_name);
    char line[128];
    // Takes one value per line, and its type must match the format, because the compiler cannot
    // check a format passed as a variable. Longer lines are cut to the buffer.
    const auto out = [&line](const char* format, auto value) {
      std::snprintf(line, sizeof line, format, value);
      plat::debug_output(line);
    };
    out("---ミッションメンバー[%d]-------\n", i);
    out("プレイヤーID[%d]\n", record.player_id);
    out("キャラクター名[%s]\n", static_cast<const char*>(name));
    out("種族[%d]\n", record.character_id);
    out("職業[%d]\n", record.job_id);
    out("性別[%d]\n", record.skin_id);
    out("クラス[%d]\n", record.class_id);
    out("レベル[%d]\n", record.level_id);
  }
}

void CMissionLan::SetBattleTeam(int team) {
  WithOwn([team](LAN_MEMBER& own) { own.battle_team = static_cast<int16_t>(team); });
}

int CMissionLan::GetBattleTeamPlayerNum(int team) {
  return WithOwn(0, [this, team](const LAN_MEMBER&) {
    int members = 0;
    for (const LAN_MEMBER& slot : Slots()) {
      if (IsOwnSessionMemberLocked(slot) && LanPlayingTeam(slot) == team) ++members;
    }
    return members;
  });
}

void CMissionLan::SetBattleServer(const char* address, int port) {
  WithLeader([address, port](LAN_MEMBER& leader) {
    sjis::copy(leader.battle_server_address, address);
    leader.battle_server_port = static_cast<uint32_t>(port);
  });
}

void CMissionLan::GetBattleServer(char* address, int* port) {
  WithLeader([address, port](const LAN_MEMBER& leader) {
    if (address != nullptr) {
      sjis::copy(address, sizeof leader.battle_server_address, leader.battle_server_address,
                 sizeof leader.battle_server_address);
    }
    if (port != nullptr) *port = static_cast<int>(leader.battle_server_port);
  });
}

bool CMissionLan::SetServerActivate() {
  return WithLeader(false, [](LAN_MEMBER& leader) {
    leader.server_active = 1;
    return true;
  });
}

bool CMissionLan::IsServerActive() {
  return WithLeader(false, [](const LAN_MEMBER& leader) { return leader.server_active != 0; });
}
