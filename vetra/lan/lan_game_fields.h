// LanGameFields: the game module's fields the mission LAN reads and writes,
// by reference.
//
// On the cabinet they are data members of the game module's g_Global
// (CZEFGlobal), shared with the game without a lock; the controller writes
// them under its own lock.  A test runs several cabinets in one process,
// each with a game state of its own: Of() binds the fields of any object
// that has members of these names (the game module's, or a test's).
#pragma once

#include "game/gamecab_records.h"
#include "vetra.h"

struct LanGameFields {
  int& lan_member_count;              // written by Update: slots in use
  unsigned char& lan_switch;          // broadcasts only while not 0
  unsigned char& mission_recruiting;  // written by Update
  unsigned char& battle_recruiting;   // written by Update
  float& mission_seconds_left;        // recruiting countdown, seconds
  int& mission_multi;                 // 0: a mission played alone
  float& battle_seconds_left;         // recruiting countdown, seconds
  int& lan_battle;                    // the battle modes act only while not 0
  int& player_data_mode;              // 1 mission, 2 battle
  char (&player_name)[32];
  int& character_id;
  int& job_id;
  int& skin_id;
  int& custom_skin_id;
  int& class_id;
  int& level_id;
  int& emblem_id;  // low 16 bits used
  int& player_id;  // 0: no card player
  int& versus_mvp_count;
  char (&history_date)[20];
  int& history_count;
  int& history_win_sum;
  int& history_defeat_sum;
  int& history_restart_sum;
  MEMBER_RECORD_MISSION (&mission_members)[4];
  int& recruiting_time_limit;  // seconds
  // Written by the stage vote, the team draw, mission unlocking and the
  // battle member data.
  int& mission_group;
  int& mission_index;
  int& own_drawn_team;  // 0 blue, 1 red
  bool (&mission_unlock)[9];
  ZEF_BATTLE_MEMBER (&battle_members)[8];  // slots 0..3 red, 4..7 blue

  template <typename Game>
  static LanGameFields Of(Game& game) {
    return LanGameFields{game.lan_member_count,
                         game.lan_switch,
                         game.mission_recruiting,
                         game.battle_recruiting,
                         game.mission_seconds_left,
                         game.mission_multi,
                         game.battle_seconds_left,
                         game.lan_battle,
                         game.player_data_mode,
                         game.player_name,
                         game.character_id,
                         game.job_id,
                         game.skin_id,
                         game.custom_skin_id,
                         game.class_id,
                         game.level_id,
                         game.emblem_id,
                         game.player_id,
                         game.versus_record.mvp_count,
                         game.history_play_date,
                         game.history_count,
                         game.history_win_sum,
                         game.history_defeat_sum,
                         game.history_restart_sum,
                         game.mission_members,
                         game.recruiting_time_limit,
                         game.mission_group,
                         game.mission_index,
                         game.own_drawn_team,
                         game.mission_unlock,
                         game.battle_members};
  }
};
