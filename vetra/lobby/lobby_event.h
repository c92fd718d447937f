// The lobby's announcements, one record each:
//
//   CLobbyEvent        "LobbyEvent.cgi"        Get()  cmd=get  record id "event" -> nine fields, status
//   CLobbyMapSchedule  "LobbyMapSchedule.cgi"  Get()  cmd=get  record id "map"   -> four fields, status
//   CLobbyGameserver   "LobbyGameserver.cgi"   Ver()  cmd=ver  record id "ver"   -> max, min, status
//
// Fields: fields/lobby_event.def, lobby_map_schedule.def, lobby_gameserver.def.
#pragma once

#include "vetra/lobby/lobby_fields.h"
#include "vetra/lobby/lobby_request.h"

class CLobbyEvent : public CLobbyRequest, public CLobbyFieldSet {
 public:
  static constexpr const char* kProgram = "LobbyEvent.cgi";

#define LOBBY_DEF "vetra/lobby/fields/lobby_event.def"
#define LOBBY_BLOCK event_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRequest::CLobbyRequest;

  // Character 1..2 may enter with job 1..5 (both clamped): its flag in
  // entry_charajob is there and is not '0'.
  bool GetEntryFlag(int chara, int job) const;
  // Skin 1..2 (clamped) may enter: its flag in entry_skin is there and not '0'.
  bool GetSkinFlag(int skin) const;
  // event_flag holds a number above 0.
  bool GetEventFlag() const;

  int Get();
};

class CLobbyMapSchedule : public CLobbyRequest, public CLobbyFieldSet {
 public:
  static constexpr const char* kProgram = "LobbyMapSchedule.cgi";

#define LOBBY_DEF "vetra/lobby/fields/lobby_map_schedule.def"
#define LOBBY_BLOCK schedule_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRequest::CLobbyRequest;

  int Get();
};

class CLobbyGameserver : public CLobbyRequest, public CLobbyFieldSet {
 public:
  static constexpr const char* kProgram = "LobbyGameserver.cgi";

#define LOBBY_DEF "vetra/lobby/fields/lobby_gameserver.def"
#define LOBBY_BLOCK gameserver_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRequest::CLobbyRequest;

  int Ver();
};
