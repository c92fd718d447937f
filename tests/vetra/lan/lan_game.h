// A cabinet's game state for the mission LAN controller's tests, benchmark
// and fuzz target: the game module's fields the controller reads and writes
// (LanGameFields::Of binds them by name), zeroed.
#pragma once

#include "game/gamecab.h"
#include "vetra.h"

namespace lantest {

struct Game {
  int lan_member_count{};
  unsigned char lan_switch{};
  unsigned char mission_recruiting{};
  unsigned char battle_recruiting{};
  float mission_seconds_left{};
  int mission_multi{};
  float battle_seconds_left{};
  int lan_battle{};
  int player_data_mode{};
  char player_name[32]{};
  int character_id{};
  int job_id{};
  int skin_id{};
  int custom_skin_id{};
  int class_id{};
  int level_id{};
  int emblem_id{};
  int player_id{};
  struct {
    int mvp_count{};
  } versus_record;
  char history_play_date[20]{};
  int history_count{};
  int history_win_sum{};
  int history_defeat_sum{};
  int history_restart_sum{};
  MEMBER_RECORD_MISSION mission_members[4]{};
  int recruiting_time_limit{};
  int mission_group{};
  int mission_index{};
  int own_drawn_team{};
  bool mission_unlock[9]{};
  ZEF_BATTLE_MEMBER battle_members[8]{};
};

}  // namespace lantest
