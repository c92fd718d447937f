// CLobbyChapter ("LobbyChapter.cgi") and CLobbyMission ("LobbyMission.cgi"):
// the read-only catalogues of story chapters and missions.
//
//   GetAll()      cmd=getAll                -> status; the list answer is kept
//   Select(i)     no request: record id = i in decimal (not clamped) of the kept
//                 answer -> the fields, status
//   Parse(id)     no request: record id of the kept answer -> the fields, status
//   Get(n)        cmd=get  chapter_id=n / mission_id=n   record id: n -> the fields, status
//
// Fields: fields/lobby_chapter.def, fields/lobby_mission.def.
#pragma once

#include "vetra/lobby/lobby_fields.h"
#include "vetra/lobby/lobby_request.h"

class CLobbyChapter : public CLobbyRequest, public CLobbyFieldSet {
 public:
  static constexpr const char* kProgram = "LobbyChapter.cgi";

#define LOBBY_DEF "vetra/lobby/fields/lobby_chapter.def"
#define LOBBY_BLOCK chapter_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRequest::CLobbyRequest;

  int GetAll();
  int Select(int index);
  int Parse(const char* id);
  int Get(int chapter_id);
};

class CLobbyMission : public CLobbyRequest, public CLobbyFieldSet {
 public:
  static constexpr const char* kProgram = "LobbyMission.cgi";

#define LOBBY_DEF "vetra/lobby/fields/lobby_mission.def"
#define LOBBY_BLOCK mission_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRequest::CLobbyRequest;

  int GetAll();
  int Select(int index);
  int Parse(const char* id);
  int Get(int mission_id);
};
