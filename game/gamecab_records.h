// The records of the game module's state (gamecab.dll): the player's
// records, the battle line-up's slots and the attract display's ranking
// rows, as the game module lays them out.  The library's views of the game
// state (vetra/core/game_fields.h, vetra/lan/lan_game_fields.h) name these
// types without the module's object; only the files that bind g_Global
// include game/gamecab.h.
//
// Texts are NUL-terminated Shift_JIS in fixed-width arrays.
#pragma once

#include "vetra.h"  // the records the game exchanges with the library

// A player's battle record, as the game keeps it for the battle and the
// versus counters: the play date and the 13 counters in the order of
// MEMBER_RECORD_BATTLE.
struct ZEF_BATTLE_RECORD {
  char play_date[20];
  int battle_point;
  int damage_point;
  int win_count;
  int lose_count;
  int draw_count;
  int win_streak;
  int best_win_streak;
  int defeat_count;
  int tag_count;
  int mvp_count;
  int restart_count;
  int comeback_count;
  int monthly;
};

// Counters of one mission.
struct ZEF_MISSION_RECORD {
  char play_date[20];
  int high_score;
  int clear_time;
  int clear_count_single;
  int play_count_single;
  int defeat_count;
  int death_count;
  int clear_count_multi;
  int play_count_multi;
  int top_count;
};

// Counters of one story chapter.
struct ZEF_STORY_RECORD {
  char play_date[20];
  int high_score;
  int clear_time;
  int continue_count;
  int time[5];   // stages 1 to 5
  int score[5];  // stages 1 to 5
};

// The player's event battle counters.
struct ZEF_EVENT_RECORD {
  int battle_point;
  int defeat_count;
  int tag_count;
  int mvp_count;
  int comeback_count;
  int sg;  // money earned
};

// One slot of the battle line-up: slots 0 to 3 red, 4 to 7 blue.  A slot
// holds a MEMBER_RECORD_BATTLE followed by the player's store and battle
// history.
struct ZEF_BATTLE_MEMBER {
  MEMBER_RECORD_BATTLE record;
  char prefecture[43];  // at most 42 characters
  char store_name[33];
  int store_id;  // tenpo_id
  int history_count;
  int win_sum;
  int defeat_sum;
  int restart_sum;
};

// Ranking rows: a common part, then each ranking's own numbers.
struct ZEF_RANKING_COMMON {
  char player_name[13];
  char prefecture[43];
  char store_name[44];
  int character_id;
  int job_id;
  int skin_id;
  int custom_skin_id;
  int class_id;
  int level;
  int emblem_id;
};

struct ZEF_RANKING_ROW_BATTLE {  // battle and monthly battle
  ZEF_RANKING_COMMON common;
  int battle_point;
  int win_num;
  int lose_num;
  int monthly;
};

struct ZEF_RANKING_ROW_MISSION {  // mission and story
  ZEF_RANKING_COMMON common;
  int clear_time;
  int high_score;
};

struct ZEF_RANKING_ROW_CAMP {
  char player_name[13];
  char prefecture[43];
  char store_name[43];
  char owner_name[13];
  int character_id;
  int job_id;
  int skin_id;
  int custom_skin_id;
  int class_id;
  int level;
  int emblem_id;
  int battle_point;
};

struct ZEF_RANKING_ROW_SINGLE_BATTLE {
  ZEF_RANKING_COMMON common;
  int high_score;
};

struct ZEF_RANKING_ROW_EVENT {
  ZEF_RANKING_COMMON common;
  int battle_point;
  int sg;
  int defeat_num;
  int comeback_num;
  int mvp_num;
  int tag_num;
};

// A table of ranks 1 to 30 and the time the ranking was calculated.
template <typename Row>
struct ZEF_RANKING_TABLE {
  Row rows[30];
  char update_time[20];
};
