// The stand-ins for the game module and the engine: what the library relies
// on them to do.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "game/dedicated.h"
#include "game/gamecab.h"
#include "game/platstr.h"

namespace {

// Checks the game module's global state, its lookup tables and callbacks, the dedicated-server
// counter and the bounded string helpers. The GameModule tests share the one g_Global object,
// which keeps its values from one test to the next, so each of them sets what it reads. The
// callback test also clears its registrations at the end. Call counters run on for the whole
// process and are compared with a reading taken beforehand. Lookups and string functions are
// driven by tables of cases, with rows on both sides of each limit.
TEST(GameModule, ResetUserDataForgetsOnlyTheCurrentPlayer) {
  std::strcpy(g_Global.card_id, "4410000000000001");
  std::strcpy(g_Global.player_name, "NAME");
  g_Global.limit_count = 5;
  g_Global.level_id = 12;
  g_Global.player_id = 99;
  g_Global.slot_weapon_id[7] = 4;
  std::strcpy(g_Global.messages[23], "hello");
  g_Global.story_flags[9] = 1;
  g_Global.battle_record.battle_point = 1000;
  g_Global.lobby_port = 8080;
  const int calls = g_Global.reset_user_data_calls.load();

  g_Global.ResetUserData();

  EXPECT_EQ(g_Global.reset_user_data_calls.load(), calls + 1);
  EXPECT_STREQ(g_Global.card_id, "");
  EXPECT_STREQ(g_Global.player_name, "");
  EXPECT_EQ(g_Global.limit_count, 0);
  EXPECT_EQ(g_Global.level_id, 0);
  EXPECT_EQ(g_Global.player_id, 0);
  EXPECT_EQ(g_Global.slot_weapon_id[7], 0);
  EXPECT_STREQ(g_Global.messages[23], "");
  EXPECT_EQ(g_Global.story_flags[9], 0);
  EXPECT_EQ(g_Global.battle_record.battle_point, 1000);
  EXPECT_EQ(g_Global.lobby_port, 8080);
}

TEST(GameModule, ModeQueriesFollowThePlayMode) {
  struct Case {
    int mode;
    bool story, mission, battle;
  };
  const Case cases[] = {
      {CZEFGlobal::kPlayNone, false, false, false},
      {CZEFGlobal::kPlayStory, true, false, false},
      {CZEFGlobal::kPlayMission, false, true, false},
      {CZEFGlobal::kPlayBattle, false, false, true},
  };
  // The trace names the mode, since the three expectations below read alike for every row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    g_Global.play_mode = c.mode;
    EXPECT_EQ(g_Global.IsStoryMode(), c.story);
    EXPECT_EQ(g_Global.IsMissionMode(), c.mission);
    EXPECT_EQ(g_Global.IsBattleMode(), c.battle);
  }
  // g_Global outlives the test, so the mode is put back to none for whatever runs next.
  g_Global.play_mode = CZEFGlobal::kPlayNone;
}

TEST(GameModule, TablesAreBoundedByTheirRanges) {
  struct Case {
    int class_id;
    int emblem;
    int slots;
  };
  // Classes 0 to 15 are accepted, with emblem 100 plus the class: 3 gives 103 and 15 gives 115.
  // The rows -1 and 16 sit just outside and must yield 0 from both lookups. INT_MIN and INT_MAX
  // show that extreme values are refused as well, not used as an index.
  const Case cases[] = {
      {INT_MIN, 0, 0}, {-1, 0, 0}, {0, 100, 4}, {3, 103, 5}, {15, 115, 8}, {16, 0, 0}, {INT_MAX, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.class_id);
    EXPECT_EQ(g_Global.GetDefaultEmblemID(c.class_id), c.emblem);
    EXPECT_EQ(g_Global.GetWeaponSlotMax_Class(c.class_id), c.slots);
  }
  struct Weapon {
    int job, character, slot, weapon;
  };
  // A valid ID is character * 1000 + job * 100 + slot + 1: job 5, character 2, slot 7 gives 2000 +
  // 500 + 8 = 2508. The other six rows each push one argument just past its range (job 0 and 6,
  // character 0 and 3, slot -1 and 8) and expect 0.
  const Weapon weapons[] = {
      {1, 1, 0, 1101}, {5, 2, 7, 2508}, {0, 1, 0, 0},  {6, 1, 0, 0},
      {1, 0, 0, 0},    {1, 3, 0, 0},    {1, 1, -1, 0}, {1, 1, 8, 0},
  };
  for (const Weapon& w : weapons) {
    EXPECT_EQ(g_Global.GetDefaultWeaponID_JobRaceSlot(w.job, w.character, w.slot), w.weapon)
        << w.job << " " << w.character << " " << w.slot;
  }
}

TEST(GameModule, ScheduledBattleMapIsTheBattleMap) {
  g_Global.SetBattleMapID_Schedule(12);
  EXPECT_EQ(g_Global.GetBattleMapID(), 12);
}

// The callbacks take no arguments, so their counts have to live outside them, at namespace scope.
int g_coins = 0;
int g_services = 0;
void on_coin() { ++g_coins; }
void on_service() { ++g_services; }

TEST(GameModule, CallbacksFireOnlyWhenRegistered) {
  g_coins = g_services = 0;
  // The return value tells whether a callback was there to run. With none registered, firing is
  // harmless and returns false.
  EXPECT_FALSE(GameSim_FireCoin());
  EXPECT_FALSE(GameSim_FireService());
  SetCallback_InCoin(on_coin);
  EXPECT_TRUE(GameSim_FireCoin());
  EXPECT_TRUE(GameSim_FireCoin());
  // Coin and service have separate registrations: setting one does not arm the other.
  EXPECT_FALSE(GameSim_FireService());
  SetCallback_InService(on_service);
  EXPECT_TRUE(GameSim_FireService());
  EXPECT_EQ(g_coins, 2);
  EXPECT_EQ(g_services, 1);
  // Registering null removes the callback, which also keeps later tests from reaching these
  // counters.
  SetCallback_InCoin(nullptr);
  SetCallback_InService(nullptr);
  EXPECT_FALSE(GameSim_FireCoin());
  EXPECT_FALSE(GameSim_FireService());
}

TEST(Dedicated, StopServerIsCounted) {
  // Other tests may already have stopped the server, so only the difference counts.
  const int before = DedicatedSim_StopServerCalls();
  StopServer();
  StopServer();
  EXPECT_EQ(DedicatedSim_StopServerCalls(), before + 2);
}

TEST(PlatStr, BoundedCopy) {
  struct Case {
    const char* src;
    int max_len;
    const char* result;  // nullptr: dest untouched
  };
  // The limit includes the terminating NUL: "abcdef" fits whole in 7, loses its last letter at 6
  // and becomes empty at 1. A limit of zero or below leaves no room even for the NUL, so nothing
  // is written. A null source copies as an empty string.
  const Case cases[] = {
      {"abcdef", 10, "abcdef"}, {"abcdef", 7, "abcdef"}, {"abcdef", 6, "abcde"}, {"abcdef", 1, ""},
      {"abcdef", 0, nullptr},   {"abcdef", -5, nullptr}, {nullptr, 10, ""},      {"", 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.src ? c.src : "(null)") << " " << c.max_len);
    char dest[12];
    // The '#' fill makes every byte the copy did not write recognisable afterwards.
    std::memset(dest, '#', sizeof dest);
    Q_strncpy(dest, c.src, c.max_len);
    if (c.result == nullptr) {
      EXPECT_EQ(dest[0], '#');
    } else {
      EXPECT_STREQ(dest, c.result);
      // Unlike std::strncpy, the copy must not pad with zeros: for "abcdef" with limit 10 the NUL
      // is at index 6 and index 7 must still hold '#'.
      EXPECT_EQ(dest[std::strlen(c.result) + 1], '#');  // nothing written past the NUL
    }
  }
  Q_strncpy(nullptr, "abc", 5);  // no room at all: nothing happens
}

TEST(PlatStr, FormattedPrint) {
  struct Case {
    int max_len;
    const char* text;
    int result;
  };
  // "port 27015" is ten characters, eleven with its NUL. Limit 10 therefore keeps nine, "port
  // 2701", yet the result is still 10: the length the whole text needs, not the length stored. A
  // result equal to or above the limit means the text was cut.
  const Case cases[] = {{12, "port 27015", 10}, {11, "port 27015", 10}, {10, "port 2701", 10}, {1, "", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_len);
    char dest[16];
    std::memset(dest, '#', sizeof dest);
    EXPECT_EQ(Q_snprintf(dest, c.max_len, "port %d", 27015), c.result);
    EXPECT_STREQ(dest, c.text);
  }
  // With no buffer and a limit of zero the call only measures, here 3 for "abc".
  EXPECT_EQ(Q_snprintf(nullptr, 0, "%s", "abc"), 3);
}

TEST(PlatStr, CaseInsensitiveCompare) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // "ABD" against "abc" comes out positive only when case is folded, because the raw byte 'A'
  // sorts before 'a'. A null pointer compares like an empty string, and a string that merely
  // extends another sorts after it.
  const Case cases[] = {
      {"vetra_Lobby", "VETRA_lobby", 0},
      {"abc", "abd", -1},
      {"ABD", "abc", 1},
      {"abc", "ab", 1},
      {"", "", 0},
      {nullptr, "", 0},
      {nullptr, "a", -1},
      {"\x82\xa0", "\x82\xa0", 0},  // Shift_JIS bytes compare as they are
      {"\x82\xa0", "\x82\xa1", -1},
      {"[", "{", -1},  // not letters: no folding
  };
  for (const Case& c : cases) {
    const int r = Q_strcasecmp(c.a, c.b);
    // Only the sign is compared, so the size of the result is left open.
    const int sign = r < 0 ? -1 : r > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.sign) << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
  }
}

}  // namespace
