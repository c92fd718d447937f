// The rankings, nine programs named "LobbyRankingDemo...cgi".  Every class
// reads the common row of CLobbyRankingDemo and adds its own columns.
//
//   GetAll()     cmd=getAll  (+ event_id / mission_id / story_id, see below)
//                -> status and end_date from record "ranking_calc_tbl" (not for
//                the mission and story rankings); the list answer is kept
//   Select(row)  no request: Parse(row in decimal), not clamped
//   Parse(id)    no request: record id of the kept answer, once per level of the
//                class chain, each with a fresh reader: the common columns (and
//                end_date again from "ranking_calc_tbl"), then each level's own
//                columns; status
//   Get(rank)    cmd=get  rank=<rank> (+ the id of the ranking)  -> Parse(rank)
//
//   class                               program                                    own columns
//   CLobbyRankingDemoBattle             LobbyRankingDemoBattle.cgi                 lobby_ranking_battle.def
//   CLobbyRankingDemoBattleMonthly      LobbyRankingDemoBattleMonthly.cgi          as Battle
//   CLobbyRankingDemoBattleEvent        LobbyRankingDemoBattleEvent.cgi            lobby_ranking_battle_event.def;
//   event_id CLobbyRankingDemoBattleSingleTotal  LobbyRankingDemoBattleSingleTotal.cgi      high_score; get sends
//   rank_id CLobbyRankingDemoCampMonthlyBP      LobbyRankingDemoCampMonthlyBP.cgi          lobby_ranking_camp.def
//   CLobbyRankingDemoMission            LobbyRankingDemoMission.cgi                high_score, clear_time; mission_id
//   CLobbyRankingDemoMissionTotal       LobbyRankingDemoMissionTotal.cgi           + clear_mission
//   CLobbyRankingDemoStory              LobbyRankingDemoStory.cgi                  high_score, clear_time; story_id
//   CLobbyRankingDemoStoryTotal         LobbyRankingDemoStoryTotal.cgi             + clear_chapter
//
// Rankings are read only: no setters.
#pragma once

#include "vetra/lobby/lobby_fields.h"
#include "vetra/lobby/lobby_request.h"

class CLobbyRankingDemo : public CLobbyRequest, public CLobbyFieldSet {
 public:
  static constexpr const char* kCalcRecord = "ranking_calc_tbl";

#define LOBBY_DEF "vetra/lobby/fields/lobby_ranking_demo.def"
#define LOBBY_BLOCK demo_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRequest::CLobbyRequest;

  virtual const char* Program() const = 0;

  int GetAll();
  int Select(int row);
  virtual int Parse(const char* id);
  int Get(int rank);

 protected:
  // getAll with an optional argument (name null: none); end_date too when asked.
  int SendGetAll(const char* arg_name, int arg, bool read_calc_date);
  // get with the rank under rank_name, then an optional argument.
  int SendGet(const char* rank_name, int rank, const char* arg_name, int arg);
  // One parse of the kept answer: a level's own columns from record id.
  int ParseOwn(const char* id, const lobby_fields::Table& table, void* block);
};

class CLobbyRankingDemoBattle : public CLobbyRankingDemo {
 public:
#define LOBBY_DEF "vetra/lobby/fields/lobby_ranking_battle.def"
#define LOBBY_BLOCK battle_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRankingDemo::CLobbyRankingDemo;

  const char* Program() const override { return "LobbyRankingDemoBattle.cgi"; }
  int Parse(const char* id) override;
};

class CLobbyRankingDemoBattleMonthly : public CLobbyRankingDemoBattle {
 public:
  using CLobbyRankingDemoBattle::CLobbyRankingDemoBattle;
  const char* Program() const override { return "LobbyRankingDemoBattleMonthly.cgi"; }
};

class CLobbyRankingDemoBattleEvent : public CLobbyRankingDemo {
 public:
#define LOBBY_DEF "vetra/lobby/fields/lobby_ranking_battle_event.def"
#define LOBBY_BLOCK event_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRankingDemo::CLobbyRankingDemo;

  const char* Program() const override { return "LobbyRankingDemoBattleEvent.cgi"; }
  int GetAll(int event_id);
  int Get(int rank, int event_id);
  int Parse(const char* id) override;
};

class CLobbyRankingDemoBattleSingleTotal : public CLobbyRankingDemo {
 public:
#define LOBBY_DEF "vetra/lobby/fields/lobby_ranking_single_total.def"
#define LOBBY_BLOCK single_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRankingDemo::CLobbyRankingDemo;

  const char* Program() const override { return "LobbyRankingDemoBattleSingleTotal.cgi"; }
  // Sends the rank as "rank_id".
  int Get(int rank);
  int Parse(const char* id) override;
};

class CLobbyRankingDemoCampMonthlyBP : public CLobbyRankingDemo {
 public:
  // rank_prev here is a second copy of the common column (same element);
  // CLobbyRankingDemo::Get_rank_prev reads the first.
#define LOBBY_DEF "vetra/lobby/fields/lobby_ranking_camp.def"
#define LOBBY_BLOCK camp_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRankingDemo::CLobbyRankingDemo;

  const char* Program() const override { return "LobbyRankingDemoCampMonthlyBP.cgi"; }
  int Parse(const char* id) override;
};

class CLobbyRankingDemoMission : public CLobbyRankingDemo {
 public:
#define LOBBY_DEF "vetra/lobby/fields/lobby_ranking_mission.def"
#define LOBBY_BLOCK mission_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRankingDemo::CLobbyRankingDemo;

  const char* Program() const override { return "LobbyRankingDemoMission.cgi"; }
  // The ranking of one mission; no calculation date.
  int GetAll(int mission_id);
  int Get(int rank, int mission_id);
  int Parse(const char* id) override;
};

class CLobbyRankingDemoMissionTotal : public CLobbyRankingDemoMission {
 public:
#define LOBBY_DEF "vetra/lobby/fields/lobby_ranking_mission_total.def"
#define LOBBY_BLOCK total_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRankingDemoMission::CLobbyRankingDemoMission;

  const char* Program() const override { return "LobbyRankingDemoMissionTotal.cgi"; }
  int GetAll() { return CLobbyRankingDemo::GetAll(); }
  int Get(int rank) { return CLobbyRankingDemo::Get(rank); }
  int Parse(const char* id) override;
};

class CLobbyRankingDemoStory : public CLobbyRankingDemo {
 public:
#define LOBBY_DEF "vetra/lobby/fields/lobby_ranking_story.def"
#define LOBBY_BLOCK story_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRankingDemo::CLobbyRankingDemo;

  const char* Program() const override { return "LobbyRankingDemoStory.cgi"; }
  // The ranking of one story; no calculation date.
  int GetAll(int story_id);
  int Get(int rank, int story_id);
  int Parse(const char* id) override;
};

class CLobbyRankingDemoStoryTotal : public CLobbyRankingDemoStory {
 public:
#define LOBBY_DEF "vetra/lobby/fields/lobby_ranking_story_total.def"
#define LOBBY_BLOCK total_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRankingDemoStory::CLobbyRankingDemoStory;

  const char* Program() const override { return "LobbyRankingDemoStoryTotal.cgi"; }
  int GetAll() { return CLobbyRankingDemo::GetAll(); }
  int Get(int rank) { return CLobbyRankingDemo::Get(rank); }
  int Parse(const char* id) override;
};
