// A game state of a test's own: the members the library's views of the
// game state bind (vetra/core/game_fields.h, vetra/lan/lan_game_fields.h),
// with the game module's names and layout, and methods with fixed answers.
// The game module's object cannot be built outside the module, so a test
// that runs several controllers in one process gives each one of these.
#pragma once

#include <cstring>

#include "game/gamecab_records.h"
#include "vetra.h"

namespace vetratest {

struct GameState {
  bool IsStoryMode() const { return false; }
  bool IsMissionMode() const { return false; }
  bool IsBattleMode() const { return false; }
  bool IsStageClear() const { return false; }
  int GetBattleMapID() const { return battle_map_id; }
  void SetBattleMapID_Schedule(int map_id) { battle_map_id = map_id; }
  int GetWeaponSlotMax_Class(int) const { return 4; }
  int GetDefaultWeaponID_JobRaceSlot(int, int, int) const { return 0; }
  int GetDefaultEmblemID(int class_id) const { return 100 + class_id; }
  void ResetUserData() {
    std::memset(card_id, 0, sizeof card_id);
    std::memset(player_name, 0, sizeof player_name);
    player_id = 0;
  }
  int battle_map_id = 0;

  // --- Attestation: read by the attestation request ---------------------
  char certify_host[256]{};  // attestation host name
  char certify_path[256]{};  // certify page path

  // --- Lobby server: written by attestation, read by every lobby request,
  //     the income reports and the configuration download ----------------
  char lobby_host[128]{};
  int lobby_port{};  // 0: the scheme's default

  // --- Mode of the play, battle matching and mission LAN state ----------
  // One block, because several members (mission group and index, mission
  // multi flag, battle seconds left, own drawn team, LAN battle, mission
  // unlock) belong to all three; each keeps the place the three agree on.
  int lan_member_count{};      // LAN: slots in use in the member table
  unsigned char lan_switch{};  // LAN: broadcasts only while not 0
  unsigned char mission_recruiting{};
  unsigned char battle_recruiting{};
  int story_chapter_index{};     // 0-based; story_id = index + 1
  int mission_group{};           // mission_id = group * 3 + index + 1
  float mission_seconds_left{};  // LAN recruiting countdown
  int mission_index{};           // index in its group
  int mission_multi{};           // 0: played alone; sent as sm_flag
  int battle_type{};             // 0 versus, 1 single battle
  int single_battle_level{};     // 0-based
  float battle_seconds_left{};   // matching and LAN recruiting countdown
  bool matched{};                // the battle slots are ready
  int human_count{};             // human players in the battle slots
  char battle_server_address[32]{};
  int battle_server_port{};
  bool battle_server_fixed{};  // set: the matching does not change the server
  int matching_id{};
  int own_drawn_team{};             // 1 red, 0 blue
  int lan_battle{};                 // 1 = LAN battle
  bool network_battle_available{};  // clear: offline match
  int player_data_mode{};           // LAN: 1 mission, 2 battle
  int class_table[16]{};            // battle point threshold per class
  unsigned char record_void{};      // set: no per-mode record, battle counts lost
  bool mission_unlock[9]{};         // 3 groups of 3

  // --- Current player ---------------------------------------------------
  char card_id[32]{};
  int limit_count{};  // remaining card uses
  char player_name[32]{};
  int character_id{};
  int job_id{};
  int skin_id{};
  int custom_skin_id{};
  int class_id{};
  int level_id{};
  int emblem_id{};
  int player_id{};  // 0 for a guest
  int equipped_count{};
  int equipped_weapon_id[8]{};  // compacted list
  int equipped_color_id[8]{};   // compacted list
  int slot_count{};             // flag_slot
  int slot_weapon_id[8]{};      // slots 1 to 8
  int slot_color_id[8]{};       // slots 1 to 8
  char messages[24][64]{};
  int story_flags[10]{};  // chapters 1 to 10

  // --- Player records, filled by the profile load -----------------------
  ZEF_BATTLE_RECORD battle_record{};
  ZEF_BATTLE_RECORD versus_record{};  // its mvp_count is the LAN versus MVP count
  char single_battle_play_date[20]{};
  int single_battle_high_score[3]{};  // levels 1 to 3 on the scheduled map
  char history_play_date[20]{};       // the LAN record's history date
  int history_count{};                // history totals, in LAN record order
  int history_win_sum{};
  int history_defeat_sum{};
  int history_restart_sum{};
  ZEF_EVENT_RECORD event_record{};
  ZEF_MISSION_RECORD mission_records[9]{};
  ZEF_STORY_RECORD story_records[10]{};

  // --- Line-ups: the mission LAN's members and the battle slots ---------
  MEMBER_RECORD_MISSION mission_members[4]{};
  ZEF_BATTLE_MEMBER battle_members[8]{};
  int recruiting_time_limit{};  // seconds

  // --- Results of the play just ended -----------------------------------
  int story_stage_score[5]{};
  float story_stage_time[5]{};  // seconds
  int story_continue_count{};
  int story_high_score{};
  int story_money{};
  int mission_defeat_count{};
  int mission_death_count{};
  int mission_high_score{};
  unsigned char mission_top{};  // sent as top_flag
  int mission_money{};
  float mission_clear_time{};  // seconds
  int battle_team{};           // 2 or other
  int battle_defeat_count{};
  int battle_restart_count{};
  int battle_damage_point{};
  int battle_tag_count{};
  int battle_point{};
  unsigned char battle_mvp{};
  int battle_money{};
  int battle_rank{};  // 0-based
  int single_battle_score{};
  int team_score_a{};  // score of team 2
  int team_score_b{};  // score of the other team

  // --- Test card: set, it stands for a card in the reader ---------------
  char test_card_id[32]{};

  // --- Rankings for the attract display, one after another --------------
  ZEF_RANKING_TABLE<ZEF_RANKING_ROW_BATTLE> ranking_battle{};
  ZEF_RANKING_TABLE<ZEF_RANKING_ROW_MISSION> ranking_mission{};
  ZEF_RANKING_TABLE<ZEF_RANKING_ROW_MISSION> ranking_story{};
  ZEF_RANKING_TABLE<ZEF_RANKING_ROW_BATTLE> ranking_battle_monthly{};
  ZEF_RANKING_TABLE<ZEF_RANKING_ROW_CAMP> ranking_camp{};
  ZEF_RANKING_TABLE<ZEF_RANKING_ROW_SINGLE_BATTLE> ranking_single_battle{};
  ZEF_RANKING_TABLE<ZEF_RANKING_ROW_EVENT> ranking_event{};

  // --- The current event ------------------------------------------------
  bool event_active{};
  int event_id{};
  char event_name[128]{};
  char event_image_url[128]{};
  bool event_image_ready{};
  bool event_eligible[3][6][3]{};  // [character 1..2][job 1..5][skin 1..2]
  int event_score_type{};
  int ranking_event_id{};  // event the event ranking was last filled for

  // --- Game base directory (configuration files) ------------------------
  char base_dir[260]{};

  // --- Version bypass: two one-byte flags only the game writes ----------
  unsigned char version_bypass[2]{};

  // --- Battle server status values sent in the world server reports -----
  int report_status_a{};
  int report_status_b{};
};

}  // namespace vetratest
