// CMissionLan's session protocol: sessions, roles and locks, the repair
// rules, entering and leaving the modes, the player data a cabinet
// publishes, the copy of session members into the game module, recruiting,
// and the game's operations on all of these.
//
// Every rule reads the local table only; cabinets that hold the same table
// decide alike.  A rule changes the own record, and where it marks another
// cabinet's record (a lock, a demotion) the change lasts only until that
// cabinet's next datagram brings its own view.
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
uint8_t LowByte(int value) { return static_cast<uint8_t>(value & 0xFF); }

bool IsLocked(const LAN_MEMBER& member) { return member.locked == 1; }

bool HasSession(const LAN_MEMBER& member) { return member.session != kLanNoSession; }

// The four mission count arrays of a member record (game or LAN), in order.
template <typename Record>
auto CountField(Record& record, int array, int mission) -> decltype(&record.top_count[0]) {
  decltype(&record.top_count[0]) const arrays[4] = {record.clear_count_single, record.clear_count_multi,
                                                    record.play_count_multi, record.top_count};
  return &arrays[array][mission];
}

}  // namespace

// ---- Sessions ---------------------------------------------------------------

LAN_MEMBER* CMissionLan::LeaderOfLocked(int32_t session) {
  if (session == kLanNoSession) return nullptr;
  for (int i = 0; i < kSlotCount; ++i) {
    LAN_MEMBER& slot = SlotAt(i);
    if (slot.in_use && slot.session == session && slot.role == kLanRoleLeader) return &slot;
  }
  return nullptr;
}

int CMissionLan::MembersOfLocked(int32_t session) {
  int members = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    if (SlotAt(i).in_use && SlotAt(i).session == session) ++members;
  }
  return members;
}

int CMissionLan::CapacityLocked(int32_t session) {
  const LAN_MEMBER* leader = LeaderOfLocked(session);
  if (leader == nullptr) return 0;
  switch (leader->session_kind) {
    case kLanKindBattle: return kBattleCapacity;
    case kLanKindMission: return kMissionCapacity;
    default: return 0;  // a kind nobody speaks: a session that takes nobody
  }
}

int CMissionLan::FindJoinableLocked(uint32_t kind) {
  for (int32_t s = 0; s < kSessionCount; ++s) {
    const int members = MembersOfLocked(s);
    if (members == 0 || members >= CapacityLocked(s)) continue;
    const LAN_MEMBER* leader = LeaderOfLocked(s);  // there is one: the capacity is not 0
    if (!IsLocked(*leader) && leader->session_kind == kind) return s;
  }
  return -1;
}

int CMissionLan::JoinSessionLocked(LAN_MEMBER& member, uint32_t kind) {
  if (member.role == kLanRoleLeader || member.role == kLanRoleMember) return member.session;
  const int joinable = FindJoinableLocked(kind);
  if (joinable >= 0) {
    member.role = kLanRoleMember;
    member.session = joinable;
    member.session_kind = kind;
    // The member that fills the session closes it.
    if (MembersOfLocked(joinable) >= CapacityLocked(joinable)) LockLocked(member);
    return joinable;
  }
  // Found a new session: the lowest number nobody uses.
  for (int32_t s = 0; s < kSessionCount; ++s) {
    if (MembersOfLocked(s) != 0) continue;
    member.session = s;
    member.session_kind = kind;
    member.role = kLanRoleLeader;
    return s;
  }
  return -1;
}

void CMissionLan::LockLocked(LAN_MEMBER& member) {
  if (LAN_MEMBER* leader = LeaderOfLocked(member.session)) leader->locked = 1;
  member.locked = 1;
}

bool CMissionLan::LeaveSessionLocked(LAN_MEMBER& member) {
  if (member.role == kLanRoleNone) return false;
  if (LAN_MEMBER* leader = LeaderOfLocked(member.session)) leader->locked = 0;
  member.locked = 0;
  member.session = kLanNoSession;
  member.role = kLanRoleNone;
  return true;
}

void CMissionLan::FixLeadersLocked() {
  for (int i = 0; i < kSlotCount; ++i) {
    const LAN_MEMBER& r = SlotAt(i);
    if (!r.in_use || r.role != kLanRoleLeader || IsLocked(r)) continue;
    for (int j = 0; j < kSlotCount; ++j) {
      LAN_MEMBER& o = SlotAt(j);
      if (j == i || !o.in_use || o.role != kLanRoleLeader || IsLocked(o)) continue;
      if (o.session != r.session || o.session_kind != r.session_kind) continue;
      // The leader with the smallest rank stays.
      if (r.rank < o.rank) o.role = kLanRoleMember;
    }
  }
}

void CMissionLan::FixOverflowLocked() {
  if (own_ == nullptr) return;
  for (int32_t s = 0; s < kSessionCount; ++s) {
    const int members = MembersOfLocked(s);
    if (members == 0) continue;
    const LAN_MEMBER* leader = LeaderOfLocked(s);
    if (leader == nullptr) continue;
    const uint32_t kind = leader->session_kind;
    if (kind != kLanKindBattle && kind != kLanKindMission) continue;
    if (members <= CapacityLocked(s)) continue;
    // The highest-ranked member that is not a leader moves out; every
    // cabinet picks the same one, and only that cabinet acts.
    LAN_MEMBER* mover = HighestOf(s);
    while (mover != nullptr && mover->role == kLanRoleLeader) mover = NextLowerOf(*mover);
    if (mover == nullptr || mover != own_) continue;
    if (kind == kLanKindBattle) {
      OutBattleModeLocked();
      InBattleModeLocked();
    } else {
      OutMissionModeLocked();
      InMissionModeLocked();
    }
    SetPlayerDataNoCardLocked();
  }
}

void CMissionLan::ApplyMemberUpdateRulesLocked(const LAN_MEMBER& member) {
  if (own_ == nullptr) return;
  // A battle member in the number of the own mission session: the mission
  // side gives way and looks for another session.
  if (HasSession(*own_) && member.session == own_->session && member.session_kind != own_->session_kind &&
      own_->session_kind == kLanKindMission) {
    OutMissionModeLocked();
    InMissionModeLocked();
    SetPlayerDataNoCardLocked();
  }
  // A lock anywhere in the own session closes it here too.  Two records
  // without a session share no session, and no lock.
  if (HasSession(*own_) && member.session == own_->session && IsLocked(member)) own_->locked = 1;
}

int CMissionLan::SlotOfLocked(const LAN_MEMBER& member) {
  const int index = IndexOf(&member);
  int before = 0;
  for (int i = 0; i < index; ++i) {
    if (SlotAt(i).in_use && SlotAt(i).session == member.session) ++before;
  }
  return before % kGameMissionMembers;
}

void CMissionLan::CopyMemberToGameLocked(const LAN_MEMBER& member) {
  if (own_ == nullptr || &member == own_ || member.player_id == 0 || member.session != own_->session) return;
  MEMBER_RECORD_MISSION& record = game_.mission_members[SlotOfLocked(member)];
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

bool CMissionLan::IsOwnSessionMemberLocked(const LAN_MEMBER& slot) const {
  return slot.in_use && slot.session == own_->session;
}

LAN_MEMBER* CMissionLan::OwnLeaderLocked() {
  if (own_ == nullptr || !HasSession(*own_)) return nullptr;
  return LeaderOfLocked(own_->session);
}

// ---- Modes and player data ----------------------------------------------------

void CMissionLan::ClearClientListLocked() { std::memset(game_.mission_members, 0, sizeof game_.mission_members); }

void CMissionLan::InMissionModeLocked() {
  ClearClientListLocked();
  game_.mission_seconds_left = kNoCountdownSeconds;
  JoinSessionLocked(*own_, kLanKindMission);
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
  LeaveSessionLocked(*own_);
  Print();
  ClearPhaseFieldsLocked();
  own_->in_mission_mode = 0;
  in_mission_mode_ = false;
  session_error_ = false;
}

void CMissionLan::InBattleModeLocked() {
  if (game_.lan_battle == 0) return;
  ClearClientListLocked();
  JoinSessionLocked(*own_, kLanKindBattle);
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
  LeaveSessionLocked(*own_);
  Print();
  ClearPhaseFieldsLocked();
  own_->in_battle_mode = 0;
  session_error_ = false;
}

void CMissionLan::SetPlayerDataLocked(int player_id) {
  MEMBER_RECORD_MISSION& record = game_.mission_members[0];
  LAN_MEMBER& own = *own_;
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
        std::memset(&record, 0, sizeof record);
        const char* name = kNoCardMissionNames[((own.rank % 16) + 16) % 16];
        sjis::copy(record.player_name, name);
        record.player_id = static_cast<int>(kNoCardPlayerId);
        sjis::copy(own.name, name);
        publish_ids(0, 0, 0, 0, 0, 0, 0);
        own.player_id = kNoCardPlayerId;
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
  const int s = FindJoinableLocked(kind);
  if (s >= 0 && (own_->role == kLanRoleNone || own_->session == s)) {
    const LAN_MEMBER* leader = LeaderOfLocked(s);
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
  std::lock_guard<std::mutex> lock(mutex_);
  if (own_ != nullptr) InMissionModeLocked();
}

void CMissionLan::OutMissionMode() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (own_ != nullptr) OutMissionModeLocked();
}

void CMissionLan::InBattleMode() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (own_ != nullptr) InBattleModeLocked();
}

void CMissionLan::OutBattleMode() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (own_ != nullptr) OutBattleModeLocked();
}

void CMissionLan::SetPlayerDataNoCard() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (own_ != nullptr) SetPlayerDataNoCardLocked();
}

bool CMissionLan::LockOwnSession() {
  std::lock_guard<std::mutex> lock(mutex_);
  // An idle cabinet has no session to close: a lock made now would close
  // the next session it joins early, or keep it leader of one it founds.
  if (own_ != nullptr && HasSession(*own_)) LockLocked(*own_);
  return true;
}

bool CMissionLan::IsLeader() {
  std::lock_guard<std::mutex> lock(mutex_);
  return own_ != nullptr && HasSession(*own_) && own_->role == kLanRoleLeader;
}

bool CMissionLan::IsAliveLeader() {
  std::lock_guard<std::mutex> lock(mutex_);
  return OwnLeaderLocked() != nullptr;
}

bool CMissionLan::IsFullMember() {
  std::lock_guard<std::mutex> lock(mutex_);
  const LAN_MEMBER* leader = OwnLeaderLocked();
  if (leader == nullptr) return false;
  const int capacity = CapacityLocked(own_->session);
  return IsLocked(*leader) || (MembersOfLocked(own_->session) >= capacity && capacity >= 1);
}

int CMissionLan::GetTeamPlayerNum() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (own_ == nullptr || !HasSession(*own_)) return 0;
  return MembersOfLocked(own_->session);
}

int CMissionLan::GetWaitTime() {
  std::lock_guard<std::mutex> lock(mutex_);
  const LAN_MEMBER* leader = OwnLeaderLocked();
  return leader != nullptr ? static_cast<int>(leader->wait_ticks / 10) : 0;
}

bool CMissionLan::GetLeaderAddress(unsigned char* address) {
  std::lock_guard<std::mutex> lock(mutex_);
  const LAN_MEMBER* leader = OwnLeaderLocked();
  if (leader == nullptr || address == nullptr) return false;
  std::memcpy(address, leader->address.ipv4, sizeof leader->address.ipv4);
  return true;
}

bool CMissionLan::IsSessionError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return session_error_;
}

void CMissionLan::ResetSessionError() {
  std::lock_guard<std::mutex> lock(mutex_);
  session_error_ = false;
}

bool CMissionLan::IsSkinSelectEnd() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (own_ == nullptr) return false;
  for (int i = 0; i < kSlotCount; ++i) {
    if (IsOwnSessionMemberLocked(SlotAt(i)) && SlotAt(i).character_id == 0) return false;
  }
  return true;
}

void CMissionLan::SetMapAndDifficulty(int map, int difficulty) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (own_ == nullptr) return;
  own_->map_choice = static_cast<int8_t>(map);
  own_->difficulty_choice = static_cast<int8_t>(difficulty);
}

bool CMissionLan::IsMissionSelectEnd() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (own_ == nullptr) return false;
  for (int i = 0; i < kSlotCount; ++i) {
    if (IsOwnSessionMemberLocked(SlotAt(i)) && SlotAt(i).map_choice < 0) return false;
  }
  return true;
}

bool CMissionLan::SetMissionReady() {
  std::lock_guard<std::mutex> lock(mutex_);
  LAN_MEMBER* leader = OwnLeaderLocked();
  if (leader == nullptr) return false;
  leader->mission_ready = 1;
  return true;
}

bool CMissionLan::IsMissionReady() {
  std::lock_guard<std::mutex> lock(mutex_);
  const LAN_MEMBER* leader = OwnLeaderLocked();
  return leader != nullptr && leader->mission_ready != 0;
}

void CMissionLan::FinishMissionMovie() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (own_ != nullptr) own_->movie_finished = 1;
}

bool CMissionLan::IsFinishMissionMovie() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (own_ == nullptr) return false;
  // A mission played alone waits for nobody's movie.
  if (game_.mission_multi == 0) return true;
  for (int i = 0; i < kSlotCount; ++i) {
    if (IsOwnSessionMemberLocked(SlotAt(i)) && SlotAt(i).movie_finished == 0) return false;
  }
  return true;
}

void CMissionLan::ClearClientList() {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearClientListLocked();
}

void CMissionLan::PrintMember() {
  std::lock_guard<std::mutex> lock(mutex_);
  Print();
  for (int i = 0; i < kGameMissionMembers; ++i) {
    const MEMBER_RECORD_MISSION& record = game_.mission_members[i];
    char name[sizeof record.player_name + 1];
    sjis::copy(name, sizeof name, record.player_name, sizeof record.player_name);
    char line[128];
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
  std::lock_guard<std::mutex> lock(mutex_);
  if (own_ != nullptr) own_->battle_team = static_cast<int16_t>(team);
}

int CMissionLan::GetBattleTeamPlayerNum(int team) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (own_ == nullptr) return 0;
  int members = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    if (IsOwnSessionMemberLocked(SlotAt(i)) && LanPlayingTeam(SlotAt(i)) == team) ++members;
  }
  return members;
}

void CMissionLan::SetBattleServer(const char* address, int port) {
  std::lock_guard<std::mutex> lock(mutex_);
  LAN_MEMBER* leader = OwnLeaderLocked();
  if (leader == nullptr) return;
  sjis::copy(leader->battle_server_address, address);
  leader->battle_server_port = static_cast<uint32_t>(port);
}

void CMissionLan::GetBattleServer(char* address, int* port) {
  std::lock_guard<std::mutex> lock(mutex_);
  const LAN_MEMBER* leader = OwnLeaderLocked();
  if (leader == nullptr) return;
  if (address != nullptr) {
    sjis::copy(address, sizeof leader->battle_server_address, leader->battle_server_address,
               sizeof leader->battle_server_address);
  }
  if (port != nullptr) *port = static_cast<int>(leader->battle_server_port);
}

bool CMissionLan::SetServerActivate() {
  std::lock_guard<std::mutex> lock(mutex_);
  LAN_MEMBER* leader = OwnLeaderLocked();
  if (leader == nullptr) return false;
  leader->server_active = 1;
  return true;
}

bool CMissionLan::IsServerActive() {
  std::lock_guard<std::mutex> lock(mutex_);
  const LAN_MEMBER* leader = OwnLeaderLocked();
  return leader != nullptr && leader->server_active != 0;
}
