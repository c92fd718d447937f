// The game module's state as the service core sees it: small structs of
// references, one per group of fields that a part of the core reads or
// writes, so that a part's type says what of the game's state it touches.
//
// On the cabinet every field is a data member of the game module's g_Global
// (CZEFGlobal), shared with the game without a lock: the library writes
// them plainly, as the module's object expects, and the game reads results
// only once the state getters report them.  The library binds g_Global's
// members once, where its global objects are built (globals.cpp); a test
// binds the fields of an object of its own, so two controllers run over two
// game states in one process.  Of() binds any object with members of these
// names (the game module's, or a test's).
//
//   CardPlayerFields  the player the card road loads: identity, equipment,
//                     messages and the per-mode records
//   CardPollFields    what the card poll copies of a finished read
//   PlayFields        the mode of the play just ended and its results
//   AttractFields     the attract display's ranking tables and the event
//   LineUpFields      the battle matching's slots and server
//   LobbyServerFields the lobby server's host and port (vetra/lobby)
//   GameModuleCalls   the module's methods the flows call
//   VetraGameFields   all of the above, as the service controller takes them
#pragma once

#include "game/gamecab_records.h"
#include "vetra/lobby/lobby_server.h"

// Written by the login and the player's data read, registration and the
// card moves; read by the updates and the battle matching (the own slot).
struct CardPlayerFields {
  char (&card_id)[32];
  int& limit_count;  // remaining card uses
  char (&player_name)[32];
  int& character_id;
  int& job_id;
  int& skin_id;
  int& custom_skin_id;
  int& class_id;
  int& level_id;
  int& emblem_id;
  int& player_id;  // 0 for a guest
  int& equipped_count;
  int (&equipped_weapon_id)[8];
  int (&equipped_color_id)[8];
  int& slot_count;
  int (&slot_weapon_id)[8];
  int (&slot_color_id)[8];
  char (&messages)[24][64];
  int (&story_flags)[10];
  ZEF_BATTLE_RECORD& battle_record;
  ZEF_BATTLE_RECORD& versus_record;
  char (&single_battle_play_date)[20];
  int (&single_battle_high_score)[3];
  char (&history_play_date)[20];
  int& history_count;
  int& history_win_sum;
  int& history_defeat_sum;
  int& history_restart_sum;
  ZEF_EVENT_RECORD& event_record;
  ZEF_MISSION_RECORD (&mission_records)[9];
  ZEF_STORY_RECORD (&story_records)[10];

  template <typename Game>
  static CardPlayerFields Of(Game& g) {
    return CardPlayerFields{g.card_id,
                            g.limit_count,
                            g.player_name,
                            g.character_id,
                            g.job_id,
                            g.skin_id,
                            g.custom_skin_id,
                            g.class_id,
                            g.level_id,
                            g.emblem_id,
                            g.player_id,
                            g.equipped_count,
                            g.equipped_weapon_id,
                            g.equipped_color_id,
                            g.slot_count,
                            g.slot_weapon_id,
                            g.slot_color_id,
                            g.messages,
                            g.story_flags,
                            g.battle_record,
                            g.versus_record,
                            g.single_battle_play_date,
                            g.single_battle_high_score,
                            g.history_play_date,
                            g.history_count,
                            g.history_win_sum,
                            g.history_defeat_sum,
                            g.history_restart_sum,
                            g.event_record,
                            g.mission_records,
                            g.story_records};
  }
};

// Written by the card poll thread when the read of the player's data it
// chained has ended: what the game shows of the player.
struct CardPollFields {
  char (&player_name)[32];
  int& character_id;
  int& job_id;
  int& skin_id;
  int& class_id;
  int& level_id;
  int& limit_count;

  template <typename Game>
  static CardPollFields Of(Game& g) {
    return CardPollFields{g.player_name, g.character_id, g.job_id, g.skin_id, g.class_id, g.level_id, g.limit_count};
  }
};

// The play just ended, read by the storing of play results: its mode and
// its results.  The loading of the player's records writes the mission
// unlocks and the class table.
struct PlayFields {
  int& story_chapter_index;  // 0-based
  int& mission_group;
  int& mission_index;
  int& mission_multi;
  int& battle_type;  // 0 versus, 1 single battle
  int& single_battle_level;
  int& lan_battle;
  int& matching_id;
  int (&class_table)[16];
  unsigned char& record_void;
  bool (&mission_unlock)[9];
  int (&story_stage_score)[5];
  float (&story_stage_time)[5];  // seconds
  int& story_continue_count;
  int& story_high_score;
  int& story_money;
  int& mission_defeat_count;
  int& mission_death_count;
  int& mission_high_score;
  unsigned char& mission_top;
  int& mission_money;
  float& mission_clear_time;  // seconds
  int& battle_team;
  int& battle_defeat_count;
  int& battle_restart_count;
  int& battle_damage_point;
  int& battle_tag_count;
  int& battle_point;
  unsigned char& battle_mvp;
  int& battle_money;
  int& battle_rank;  // 0-based
  int& single_battle_score;
  int& team_score_a;
  int& team_score_b;

  template <typename Game>
  static PlayFields Of(Game& g) {
    return PlayFields{g.story_chapter_index,  g.mission_group,        g.mission_index,      g.mission_multi,
                      g.battle_type,          g.single_battle_level,  g.lan_battle,         g.matching_id,
                      g.class_table,          g.record_void,          g.mission_unlock,     g.story_stage_score,
                      g.story_stage_time,     g.story_continue_count, g.story_high_score,   g.story_money,
                      g.mission_defeat_count, g.mission_death_count,  g.mission_high_score, g.mission_top,
                      g.mission_money,        g.mission_clear_time,   g.battle_team,        g.battle_defeat_count,
                      g.battle_restart_count, g.battle_damage_point,  g.battle_tag_count,   g.battle_point,
                      g.battle_mvp,           g.battle_money,         g.battle_rank,        g.single_battle_score,
                      g.team_score_a,         g.team_score_b};
  }
};

// Written by the rankings and the event check for the attract display.
struct AttractFields {
  ZEF_RANKING_TABLE<ZEF_RANKING_ROW_BATTLE>& ranking_battle;
  ZEF_RANKING_TABLE<ZEF_RANKING_ROW_MISSION>& ranking_mission;
  ZEF_RANKING_TABLE<ZEF_RANKING_ROW_MISSION>& ranking_story;
  ZEF_RANKING_TABLE<ZEF_RANKING_ROW_BATTLE>& ranking_battle_monthly;
  ZEF_RANKING_TABLE<ZEF_RANKING_ROW_CAMP>& ranking_camp;
  ZEF_RANKING_TABLE<ZEF_RANKING_ROW_SINGLE_BATTLE>& ranking_single_battle;
  ZEF_RANKING_TABLE<ZEF_RANKING_ROW_EVENT>& ranking_event;
  int& ranking_event_id;  // event the event ranking was last filled for
  bool& event_active;
  int& event_id;
  char (&event_name)[128];
  char (&event_image_url)[128];
  bool& event_image_ready;
  bool (&event_eligible)[3][6][3];  // [character 1..2][job 1..5][skin 1..2]
  int& event_score_type;

  template <typename Game>
  static AttractFields Of(Game& g) {
    return AttractFields{g.ranking_battle,    g.ranking_mission,
                         g.ranking_story,     g.ranking_battle_monthly,
                         g.ranking_camp,      g.ranking_single_battle,
                         g.ranking_event,     g.ranking_event_id,
                         g.event_active,      g.event_id,
                         g.event_name,        g.event_image_url,
                         g.event_image_ready, g.event_eligible,
                         g.event_score_type};
  }
};

// Written by the battle matching: the eight slots of the line-up, the
// battle server and the countdown.  The game's thread reads the countdown,
// the matching id and the ready mark while the matching runs; the matching
// publishes those with atomic stores, as it always has.
struct LineUpFields {
  ZEF_BATTLE_MEMBER (&battle_members)[8];  // slots 0..3 red, 4..7 blue
  float& battle_seconds_left;
  char (&battle_server_address)[32];
  int& battle_server_port;
  bool& battle_server_fixed;  // set: the matching does not change the server
  int& human_count;
  bool& matched;
  int& matching_id;
  bool& network_battle_available;  // clear: offline match
  int& own_drawn_team;
  int& lan_battle;

  template <typename Game>
  static LineUpFields Of(Game& g) {
    return LineUpFields{g.battle_members,
                        g.battle_seconds_left,
                        g.battle_server_address,
                        g.battle_server_port,
                        g.battle_server_fixed,
                        g.human_count,
                        g.matched,
                        g.matching_id,
                        g.network_battle_available,
                        g.own_drawn_team,
                        g.lan_battle};
  }
};

// The game module's methods the flows call, bound to one object: a table of
// plain functions over an untyped pointer, so the core needs no declaration
// of the module's class.
class GameModuleCalls {
 public:
  bool IsStoryMode() const { return is_story_mode_(game_); }
  bool IsMissionMode() const { return is_mission_mode_(game_); }
  bool IsBattleMode() const { return is_battle_mode_(game_); }
  bool IsStageClear() const { return is_stage_clear_(game_); }
  int GetBattleMapID() const { return get_battle_map_id_(game_); }
  void SetBattleMapID_Schedule(int map_id) const { set_battle_map_id_schedule_(game_, map_id); }
  int GetWeaponSlotMax_Class(int class_id) const { return get_weapon_slot_max_class_(game_, class_id); }
  int GetDefaultWeaponID_JobRaceSlot(int job_id, int character_id, int slot) const {
    return get_default_weapon_(game_, job_id, character_id, slot);
  }
  int GetDefaultEmblemID(int class_id) const { return get_default_emblem_id_(game_, class_id); }
  void ResetUserData() const { reset_user_data_(game_); }

  template <typename Game>
  static GameModuleCalls Of(Game& g) {
    GameModuleCalls c;
    c.game_ = &g;
    c.is_story_mode_ = [](void* p) { return static_cast<Game*>(p)->IsStoryMode(); };
    c.is_mission_mode_ = [](void* p) { return static_cast<Game*>(p)->IsMissionMode(); };
    c.is_battle_mode_ = [](void* p) { return static_cast<Game*>(p)->IsBattleMode(); };
    c.is_stage_clear_ = [](void* p) { return static_cast<Game*>(p)->IsStageClear(); };
    c.get_battle_map_id_ = [](void* p) { return static_cast<Game*>(p)->GetBattleMapID(); };
    c.set_battle_map_id_schedule_ = [](void* p, int map) { static_cast<Game*>(p)->SetBattleMapID_Schedule(map); };
    c.get_weapon_slot_max_class_ = [](void* p, int cls) { return static_cast<Game*>(p)->GetWeaponSlotMax_Class(cls); };
    c.get_default_weapon_ = [](void* p, int job, int character, int slot) {
      return static_cast<Game*>(p)->GetDefaultWeaponID_JobRaceSlot(job, character, slot);
    };
    c.get_default_emblem_id_ = [](void* p, int cls) { return static_cast<Game*>(p)->GetDefaultEmblemID(cls); };
    c.reset_user_data_ = [](void* p) { static_cast<Game*>(p)->ResetUserData(); };
    return c;
  }

 private:
  GameModuleCalls() = default;

  void* game_ = nullptr;
  bool (*is_story_mode_)(void*) = nullptr;
  bool (*is_mission_mode_)(void*) = nullptr;
  bool (*is_battle_mode_)(void*) = nullptr;
  bool (*is_stage_clear_)(void*) = nullptr;
  int (*get_battle_map_id_)(void*) = nullptr;
  void (*set_battle_map_id_schedule_)(void*, int) = nullptr;
  int (*get_weapon_slot_max_class_)(void*, int) = nullptr;
  int (*get_default_weapon_)(void*, int, int, int) = nullptr;
  int (*get_default_emblem_id_)(void*, int) = nullptr;
  void (*reset_user_data_)(void*) = nullptr;
};

// What the service controller (CVetra) and its flows touch of the game
// state, by group.
struct VetraGameFields {
  CardPlayerFields player;
  PlayFields play;
  AttractFields attract;
  LineUpFields line_up;
  LobbyServerFields lobby;
  const unsigned char (&version_bypass)[2];  // two one-byte flags only the game writes
  GameModuleCalls module;

  template <typename Game>
  static VetraGameFields Of(Game& g) {
    return VetraGameFields{CardPlayerFields::Of(g),  PlayFields::Of(g), AttractFields::Of(g),  LineUpFields::Of(g),
                           LobbyServerFields::Of(g), g.version_bypass,  GameModuleCalls::Of(g)};
  }
};
