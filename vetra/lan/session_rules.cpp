#include "vetra/lan/session_rules.h"

namespace lanrules {

namespace {

bool IsLocked(const LAN_MEMBER& member) { return member.locked == 1; }
bool HasSession(const LAN_MEMBER& member) { return member.session != kLanNoSession; }
bool IsLeader(const LAN_MEMBER& member) { return member.in_use && member.role == kLanRoleLeader; }

int LeaderIndex(const LanSlots& slots, int32_t session) {
  if (session == kLanNoSession) return -1;
  for (int i = 0; i < kLanSlotCount; ++i) {
    if (IsLeader(slots[i]) && slots[i].session == session) return i;
  }
  return -1;
}

int HighestIndex(const LanSlots& slots, int32_t session) {
  int highest = -1;
  for (int i = 0; i < kLanSlotCount; ++i) {
    if (!slots[i].in_use || slots[i].session != session) continue;
    if (highest < 0 || slots[i].rank > slots[highest].rank) highest = i;
  }
  return highest;
}

int NextLowerIndex(const LanSlots& slots, const LAN_MEMBER& member) {
  int next = -1;
  for (int i = 0; i < kLanSlotCount; ++i) {
    const LAN_MEMBER& slot = slots[i];
    if (!slot.in_use || slot.session != member.session || slot.rank >= member.rank) continue;
    if (next < 0 || slot.rank > slots[next].rank) next = i;
  }
  return next;
}

}  // namespace

LAN_MEMBER* LeaderOf(LanSlots& slots, int32_t session) {
  const int i = LeaderIndex(slots, session);
  return i < 0 ? nullptr : &slots[i];
}

const LAN_MEMBER* LeaderOf(const LanSlots& slots, int32_t session) {
  const int i = LeaderIndex(slots, session);
  return i < 0 ? nullptr : &slots[i];
}

int MembersOf(const LanSlots& slots, int32_t session) {
  int members = 0;
  for (const LAN_MEMBER& slot : slots) {
    if (slot.in_use && slot.session == session) ++members;
  }
  return members;
}

int Capacity(const LanSlots& slots, int32_t session) {
  const LAN_MEMBER* leader = LeaderOf(slots, session);
  if (leader == nullptr) return 0;
  switch (leader->session_kind) {
    case kLanKindBattle: return kBattleCapacity;
    case kLanKindMission: return kMissionCapacity;
    default: return 0;  // a kind nobody speaks: a session that takes nobody
  }
}

bool IsFull(const LanSlots& slots, int32_t session) {
  const int capacity = Capacity(slots, session);
  return capacity >= 1 && MembersOf(slots, session) >= capacity;
}

int FindJoinable(const LanSlots& slots, uint32_t kind) {
  for (int32_t s = 0; s < kSessionCount; ++s) {
    const int members = MembersOf(slots, s);
    if (members == 0 || members >= Capacity(slots, s)) continue;
    const LAN_MEMBER* leader = LeaderOf(slots, s);  // there is one: the capacity is not 0
    if (!IsLocked(*leader) && leader->session_kind == kind) return s;
  }
  return -1;
}

int JoinSession(LanSlots& slots, LAN_MEMBER& member, uint32_t kind) {
  if (member.role == kLanRoleLeader || member.role == kLanRoleMember) return member.session;
  const int joinable = FindJoinable(slots, kind);
  if (joinable >= 0) {
    member.role = kLanRoleMember;
    member.session = joinable;
    member.session_kind = kind;
    // The member that fills the session closes it.
    if (MembersOf(slots, joinable) >= Capacity(slots, joinable)) Lock(slots, member);
    return joinable;
  }
  // Found a new session: the lowest number nobody uses.
  for (int32_t s = 0; s < kSessionCount; ++s) {
    if (MembersOf(slots, s) != 0) continue;
    member.session = s;
    member.session_kind = kind;
    member.role = kLanRoleLeader;
    return s;
  }
  return -1;
}

bool LeaveSession(LanSlots& slots, LAN_MEMBER& member) {
  if (member.role == kLanRoleNone) return false;
  if (LAN_MEMBER* leader = LeaderOf(slots, member.session)) leader->locked = 0;
  member.locked = 0;
  member.session = kLanNoSession;
  member.role = kLanRoleNone;
  return true;
}

void Lock(LanSlots& slots, LAN_MEMBER& member) {
  if (LAN_MEMBER* leader = LeaderOf(slots, member.session)) leader->locked = 1;
  member.locked = 1;
}

void FixLeaders(LanSlots& slots) {
  // A demotion made in this pass counts for the rest of it: a demoted
  // leader demotes nobody.
  for (int i = 0; i < kLanSlotCount; ++i) {
    const LAN_MEMBER& r = slots[i];
    if (!IsLeader(r) || IsLocked(r)) continue;
    for (int j = 0; j < kLanSlotCount; ++j) {
      LAN_MEMBER& o = slots[j];
      if (j == i || !IsLeader(o) || IsLocked(o)) continue;
      if (o.session != r.session || o.session_kind != r.session_kind) continue;
      // The leader with the smallest rank stays.
      if (r.rank < o.rank) o.role = kLanRoleMember;
    }
  }
}

uint32_t OverflowMove(const LanSlots& slots, const LAN_MEMBER& own) {
  // Moving out leaves the overflowing session at its capacity and joins
  // one with room (or founds one), so no later session can ask own to move
  // again: the first that asks is the only one.
  for (int32_t s = 0; s < kSessionCount; ++s) {
    const int members = MembersOf(slots, s);
    if (members == 0) continue;
    const LAN_MEMBER* leader = LeaderOf(slots, s);
    if (leader == nullptr) continue;
    const uint32_t kind = leader->session_kind;
    if (kind != kLanKindBattle && kind != kLanKindMission) continue;
    if (members <= Capacity(slots, s)) continue;
    // The highest-ranked member that is not a leader moves out; every
    // cabinet picks the same one, and only that cabinet acts.
    int mover = HighestIndex(slots, s);
    while (mover >= 0 && slots[mover].role == kLanRoleLeader) mover = NextLowerIndex(slots, slots[mover]);
    if (mover >= 0 && &slots[mover] == &own) return kind;
  }
  return 0;
}

bool KindClash(const LAN_MEMBER& own, const LAN_MEMBER& heard) {
  // The mission side gives way: a battle session keeps its number.
  return HasSession(own) && heard.session == own.session && heard.session_kind != own.session_kind &&
         own.session_kind == kLanKindMission;
}

void SpreadLock(LAN_MEMBER& own, const LAN_MEMBER& heard) {
  // Two records without a session share no session, and no lock.
  if (HasSession(own) && heard.session == own.session && IsLocked(heard)) own.locked = 1;
}

LAN_MEMBER* HighestOf(LanSlots& slots, int32_t session) {
  const int i = HighestIndex(slots, session);
  return i < 0 ? nullptr : &slots[i];
}

LAN_MEMBER* NextLowerOf(LanSlots& slots, const LAN_MEMBER& member) {
  const int i = NextLowerIndex(slots, member);
  return i < 0 ? nullptr : &slots[i];
}

}  // namespace lanrules
