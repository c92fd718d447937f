// Play records: each play's result is put, a player's records are read back.
// Every class begins with the head fields player_id, tenpo_id, tenpo_name,
// prefecture_name, play_date (fields/lobby_record_head.def).
//
// CLobbyRecordBattle ("LobbyRecordBattle.cgi"), CLobbyRecordBattleVs ("LobbyRecordBattleVs.cgi")
//   Put()            cmd=put  player_id, battle_point, damage_point, defeat_num, tag_num,
//                             restart_num, battle_result, mvp_flag, comeback_flag
//   Get(p)           cmd=get  player_id=p        record p: head, battle_point..bronze_num
// CLobbyRecordBattleEvent ("LobbyRecordBattleEvent.cgi")
//   Put()            cmd=put  player_id, battle_point, defeat_num, tag_num, mvp_flag,
//                             comeback_flag, money=sg, event_id
//   Get(p, e)        cmd=get  player_id=p, event_id=e   record p: head, battle_point,
//                             defeat_num, tag_num, mvp_num, comeback_num, sg, event_id
// CLobbyRecordBattleHistory ("LobbyRecordBattleHistory.cgi")
//   Put()            cmd=put  player_id, damage_point, defeat_num, tag_num, restart_num,
//                             battle_result, matching_id, rank
//   GetAll(p)        cmd=getAll player_id=p    the list is kept
//   Select(i)        i clamped to 1..20, record i: every field
//   Get(p, h)        cmd=get  player_id=p, history_id=h   record h
//   GetSum(p)        cmd=getSum player_id=p    record p
// CLobbyRecordBattleSingle ("LobbyRecordBattleSingle.cgi")
//   Put()            cmd=put  player_id, map_id, level_id, high_score
//   GetAll(p, m)     cmd=getAll player_id=p, map_id=m   the list is kept
//   Select(m, l)     m below 0 read as 0, l clamped to 0..4: record "m:l"
//   Get(p, m, l)     cmd=get  player_id=p, map_id=m, level_id=l   record l
// CLobbyRecordMission ("LobbyRecordMission.cgi")
//   Put()            cmd=put  player_id, high_score, clear_time, defeat_num, death_num,
//                             clear_flag, top_flag, sm_flag, mission_id
//   GetAll(p)        cmd=getAll player_id=p;  Select(i): i clamped to 1..9, record i
//   Get(p, m)        cmd=get  player_id=p, mission_id=m   record m
//                    (all reads: head, high_score..death_num)
// CLobbyRecordStory ("LobbyRecordStory.cgi")
//   Put()            cmd=put  story_id, player_id, high_score, clear_time,
//                             score1, time1, .. score5, time5, continue
//   GetAll(p)        cmd=getAll player_id=p;  Select(i): i clamped to 1..10, record i
//   Get(p, s)        cmd=get  player_id=p, story_id=s   record s
//                    (all reads: head, high_score, clear_time, the stages, continue)
//
// Every Parse(id) reads the class's fields from record id of the kept answer.
// Setters take integers and exist for exactly the fields put sends.
#pragma once

#include "vetra/lobby/lobby_fields.h"
#include "vetra/lobby/lobby_request.h"

class CLobbyRecordBattle : public CLobbyRequest, public CLobbyFieldSet {
 public:
#define LOBBY_DEF "vetra/lobby/fields/lobby_record_battle.def"
#define LOBBY_BLOCK battle_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRequest::CLobbyRequest;

  virtual const char* Program() const { return "LobbyRecordBattle.cgi"; }
  int Put();
  int Get(int player_id);
  int Parse(const char* id);
};

class CLobbyRecordBattleVs : public CLobbyRecordBattle {
 public:
  using CLobbyRecordBattle::CLobbyRecordBattle;
  const char* Program() const override { return "LobbyRecordBattleVs.cgi"; }
};

class CLobbyRecordBattleEvent : public CLobbyRequest, public CLobbyFieldSet {
 public:
  static constexpr const char* kProgram = "LobbyRecordBattleEvent.cgi";

#define LOBBY_DEF "vetra/lobby/fields/lobby_record_battle_event.def"
#define LOBBY_BLOCK event_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRequest::CLobbyRequest;

  int Put();
  int Get(int player_id, int event_id);
  int Parse(const char* id);
};

class CLobbyRecordBattleHistory : public CLobbyRequest, public CLobbyFieldSet {
 public:
  static constexpr const char* kProgram = "LobbyRecordBattleHistory.cgi";
  static constexpr int kPositions = 20;

#define LOBBY_DEF "vetra/lobby/fields/lobby_record_battle_history.def"
#define LOBBY_BLOCK history_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRequest::CLobbyRequest;

  int Put();
  int GetAll(int player_id);
  int Select(int index);
  int Get(int player_id, int history_id);
  int GetSum(int player_id);
  int Parse(const char* id);
};

class CLobbyRecordBattleSingle : public CLobbyRequest, public CLobbyFieldSet {
 public:
  static constexpr const char* kProgram = "LobbyRecordBattleSingle.cgi";
  static constexpr int kLastLevel = 4;

#define LOBBY_DEF "vetra/lobby/fields/lobby_record_battle_single.def"
#define LOBBY_BLOCK single_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRequest::CLobbyRequest;

  int Put();
  int GetAll(int player_id, int map_id);
  int Select(int map_id, int level_id);
  int Get(int player_id, int map_id, int level_id);
  int Parse(const char* id);
};

class CLobbyRecordMission : public CLobbyRequest, public CLobbyFieldSet {
 public:
  static constexpr const char* kProgram = "LobbyRecordMission.cgi";
  static constexpr int kPositions = 9;

#define LOBBY_DEF "vetra/lobby/fields/lobby_record_mission.def"
#define LOBBY_BLOCK mission_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRequest::CLobbyRequest;

  int Put();
  int GetAll(int player_id);
  int Select(int index);
  int Get(int player_id, int mission_id);
  int Parse(const char* id);
};

class CLobbyRecordStory : public CLobbyRequest, public CLobbyFieldSet {
 public:
  static constexpr const char* kProgram = "LobbyRecordStory.cgi";
  static constexpr int kPositions = 10;
  static constexpr int kStages = 5;

#define LOBBY_DEF "vetra/lobby/fields/lobby_record_story.def"
#define LOBBY_BLOCK story_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRequest::CLobbyRequest;

  // Stage 0..4 ("score1".."score5", "time1".."time5"); below 0 is 0, above 4 is 4.
  int GetScore(int stage) const;
  int GetTime(int stage) const;
  void SetScore(int stage, int value);
  void SetTime(int stage, int value);

  int Put();
  int GetAll(int player_id);
  int Select(int index);
  int Get(int player_id, int story_id);
  int Parse(const char* id);
};
