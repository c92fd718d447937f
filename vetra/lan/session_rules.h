// The mission LAN's session rules as functions of the member table alone.
//
// Every cabinet decides its role and session from its own copy of the
// table, and every cabinet that holds the same table must decide alike.
// So the rules below read and write nothing but the slots they are given:
// no lock, no clock, no game module, no socket.  CMissionLan calls them
// under its lock on its own table and carries out what they decide (a mode
// change, the player data); tests call them on a table value.
//
//   sessions     numbers 0..31, kind 1 (battle, up to 8 members) or 2
//                (mission, up to 4); the leader of s is the first slot
//                (lowest index) of s with role 1; a session without one
//                has capacity 0 and takes nobody;
//   join         a member without a role joins the first session of its
//                kind that has room and is not locked, else founds the
//                lowest free number as its leader; the member that fills a
//                session locks it;
//   fix leaders  of two unlocked leaders of one number and kind, the one
//                with the smaller rank stays leader, the other becomes a
//                member;
//   fix overflow a session with more members than it takes: its highest-
//                ranked non-leader moves out (leaves and enters the mode
//                again, only on its own cabinet);
//   kind clash   a mission member that hears a battle member in its
//                session number moves out;
//   lock spread  a member that hears a locked member of its session locks.
//
// A rule may mark another cabinet's record in the local table (a lock, a
// demotion); that cabinet's next datagram brings its own view back.
#pragma once

#include <array>
#include <cstdint>

#include "vetra/lan/lan_member.h"

inline constexpr int kLanSlotCount = 32;  // slots of the member table

// The member table as the rules see it: all slots in slot order, the free
// ones included (in use 0, session none).
using LanSlots = std::array<LAN_MEMBER, kLanSlotCount>;

namespace lanrules {

inline constexpr int kSessionCount = 32;  // session numbers 0..31
inline constexpr int kMissionCapacity = 4;
inline constexpr int kBattleCapacity = 8;

// The first slot in use of the session with role 1; null for none (and
// for "no session").
LAN_MEMBER* LeaderOf(LanSlots& slots, int32_t session);
const LAN_MEMBER* LeaderOf(const LanSlots& slots, int32_t session);
// Slots in use whose session is the given one.
int MembersOf(const LanSlots& slots, int32_t session);
// 8 for a battle leader, 4 for a mission leader, 0 without a leader (or
// with a kind nobody speaks).
int Capacity(const LanSlots& slots, int32_t session);
// The session has a capacity and at least that many members.
bool IsFull(const LanSlots& slots, int32_t session);
// The first session of the kind with a member, room and no lock; -1 for
// none.
int FindJoinable(const LanSlots& slots, uint32_t kind);

// The member (a slot of slots) joins a session of the kind or founds one;
// the session number, or -1 with all 32 numbers taken.  A member that has
// a role keeps its session.
int JoinSession(LanSlots& slots, LAN_MEMBER& member, uint32_t kind);
// The member leaves its session, unlocking the leader in this table; false
// when it had no role.
bool LeaveSession(LanSlots& slots, LAN_MEMBER& member);
// The member and its session's leader become locked.
void Lock(LanSlots& slots, LAN_MEMBER& member);

// Demotes every unlocked leader that shares number and kind with an
// unlocked leader of smaller rank.
void FixLeaders(LanSlots& slots);
// The kind of the session that own (a slot of slots) must move out of
// because the session overflows and own is the one to go; 0 when own
// stays.  Moving out is the caller's: leave, enter the mode again.
uint32_t OverflowMove(const LanSlots& slots, const LAN_MEMBER& own);
// own must move out of its mission session because heard, just stored,
// holds the same number with another kind.
bool KindClash(const LAN_MEMBER& own, const LAN_MEMBER& heard);
// own locks when heard, just stored, is a locked member of its session.
void SpreadLock(LAN_MEMBER& own, const LAN_MEMBER& heard);

// The ordering walks: the first slot in use of the session with the
// greatest rank; and, of the slots in use of the member's session, the
// first with the greatest rank below the member's.  null for none.
LAN_MEMBER* HighestOf(LanSlots& slots, int32_t session);
LAN_MEMBER* NextLowerOf(LanSlots& slots, const LAN_MEMBER& member);

}  // namespace lanrules
