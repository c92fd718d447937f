// LAN_MEMBER: one cabinet's entry in the mission LAN member table, and the
// datagram every cabinet broadcasts.
//
// The record in memory and on the wire are the same 200 bytes: a cabinet
// sends its own entry as it stands and stores what it hears byte for byte.
// Every multi-byte number is little-endian (the layout is that of the
// cabinet's x86 compiler, so this header refuses a big-endian target).  Text
// fields are Shift_JIS and NUL-terminated when this system writes them; a
// datagram from the LAN may hold anything, so a stored record's texts are
// terminated before use (TerminateLanTexts).
//
// Times are ticks of the mission LAN clock (100 ms, CTickCounter).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "LAN_MEMBER is sent as it lies in memory: little-endian targets only"
#endif

// An IPv4 socket address as the sockets API lays it out (sockaddr_in).
struct LAN_ADDRESS {
  uint16_t family;  // 2 (IPv4), little-endian
  uint8_t port[2];  // network byte order
  uint8_t ipv4[4];  // network byte order: 192.168.0.10 is {192, 168, 0, 10}
  uint8_t zero[8];
};

// Field values.
enum : uint16_t { kLanAddressFamilyIpv4 = 2 };
enum LanRole : uint32_t { kLanRoleNone = 0, kLanRoleLeader = 1, kLanRoleMember = 2 };
enum LanSessionKind : uint32_t { kLanKindBattle = 1, kLanKindMission = 2 };
inline constexpr int32_t kLanNoSession = -1;
inline constexpr int8_t kLanNoMapChoice = -1;
inline constexpr int16_t kLanNoTeam = -1;              // battle team and drawn team: none yet
inline constexpr int16_t kLanTeamDrawRequested = 999;  // drawn team: the draw is asked for
inline constexpr int kLanMissionCount = 9;             // missions 1..9: three groups of three

struct LAN_MEMBER {
  uint8_t in_use;  // 1: the slot holds a member
  uint8_t pad1[3];
  LAN_ADDRESS address;   // the member's address; a receiver writes the datagram's source here
  uint32_t last_heard;   // tick the member was last heard (each cabinet's own clock)
  uint32_t instance;     // several members on one host; always 0 here
  int32_t rank;          // members in the table with a smaller ordering key
  uint32_t player_id;    // 1 for a player without card
  char name[13];         // character name, at most 12 bytes
  uint8_t character_id;  // 0 until the player has chosen one
  uint8_t job_id;
  uint8_t skin_id;
  uint8_t custom_skin_id;
  uint8_t class_id;
  uint8_t level_id;
  uint8_t pad55;
  uint16_t emblem_id;
  // Per mission 1..9 (group-major), each capped at 255.
  uint8_t clear_count_single[kLanMissionCount];
  uint8_t clear_count_multi[kLanMissionCount];
  uint8_t play_count_multi[kLanMissionCount];
  uint8_t top_count[kLanMissionCount];
  int16_t battle_team;             // wish before the team draw (0 blue, 1 red, 2 either, -1 none), then the drawn team
  char battle_server_address[32];  // set by the session leader
  uint32_t battle_server_port;
  int16_t drawn_team;         // -1 none, 999 draw requested, 0 blue, 1 red
  uint8_t versus_mvp_count;   // capped at 255
  char history_date[20];      // "yyyy-mm-dd hh:mm:ss"
  uint8_t history_totals[4];  // count, wins, defeats, restarts (low bytes; the last two capped at 255)
  uint8_t pad159;
  uint32_t role;          // LanRole
  int32_t session;        // 0..31, or kLanNoSession
  uint32_t session_kind;  // LanSessionKind
  int8_t map_choice;      // 0..2, or kLanNoMapChoice
  int8_t difficulty_choice;
  uint8_t mission_ready;  // leader: the mission may start
  uint8_t pad175;
  uint32_t locked;      // 1: the member's session takes nobody else
  uint32_t mode_entry;  // tick the member entered mission or battle mode
  uint32_t wait_ticks;  // ticks since mode entry, while in a mode
  uint8_t in_mission_mode;
  uint8_t server_active;  // leader: the battle server runs
  uint8_t in_battle_mode;
  uint8_t pad191[5];
  uint8_t movie_finished;
  uint8_t pad197[3];
};

inline constexpr size_t kLanMemberSize = 200;

static_assert(sizeof(LAN_ADDRESS) == 16, "LAN_ADDRESS is a sockaddr_in");
static_assert(offsetof(LAN_ADDRESS, port) == 2, "LAN_ADDRESS is a sockaddr_in");
static_assert(offsetof(LAN_ADDRESS, ipv4) == 4, "LAN_ADDRESS is a sockaddr_in");

static_assert(sizeof(LAN_MEMBER) == kLanMemberSize, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, in_use) == 0, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, address) == 4, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, last_heard) == 20, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, instance) == 24, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, rank) == 28, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, player_id) == 32, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, name) == 36, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, character_id) == 49, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, job_id) == 50, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, skin_id) == 51, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, custom_skin_id) == 52, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, class_id) == 53, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, level_id) == 54, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, emblem_id) == 56, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, clear_count_single) == 58, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, clear_count_multi) == 67, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, play_count_multi) == 76, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, top_count) == 85, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, battle_team) == 94, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, battle_server_address) == 96, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, battle_server_port) == 128, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, drawn_team) == 132, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, versus_mvp_count) == 134, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, history_date) == 135, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, history_totals) == 155, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, role) == 160, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, session) == 164, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, session_kind) == 168, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, map_choice) == 172, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, difficulty_choice) == 173, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, mission_ready) == 174, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, locked) == 176, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, mode_entry) == 180, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, wait_ticks) == 184, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, in_mission_mode) == 188, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, server_active) == 189, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, in_battle_mode) == 190, "LAN_MEMBER is the datagram");
static_assert(offsetof(LAN_MEMBER, movie_finished) == 196, "LAN_MEMBER is the datagram");

// A free slot: all zero but session and map choice, which read "none".
void ClearLanMember(LAN_MEMBER& member);

// Puts a NUL in the last byte of every text field, so that no later copy
// reads past a field whatever a datagram held.  A text this system wrote
// already ends within its field and is unchanged.
void TerminateLanTexts(LAN_MEMBER& member);

// The address field for an endpoint, and back.
LAN_ADDRESS MakeLanAddress(const plat::Ipv4Endpoint& endpoint);
plat::Ipv4Endpoint LanEndpoint(const LAN_ADDRESS& address);

// The team a member plays in: in battle mode, the team draw's result once
// the member has published one (0 blue, 1 red); its wish before, and
// outside battle mode (where the drawn team of a record never drawn reads
// 0).  The two are kept apart because a member's datagram carries its wish
// in the battle team until that cabinet itself has seen the draw received:
// a datagram one broadcast late must not undo the draw in another
// cabinet's table.
inline int LanPlayingTeam(const LAN_MEMBER& member) {
  const bool drawn = member.in_battle_mode != 0 && (member.drawn_team == 0 || member.drawn_team == 1);
  return drawn ? member.drawn_team : member.battle_team;
}

// The ordering key: the four address bytes read as a little-endian number
// (so the last octet is the most significant byte) plus the instance number,
// modulo 2^32.  Leadership and draw order follow it.
uint32_t LanOrderingKey(const LAN_MEMBER& member);
