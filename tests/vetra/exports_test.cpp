// The library through its exports: the frame's own functions, the game
// state wrappers, the mission LAN, and what every export not yet built
// answers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "game/gamecab.h"
#include "platform/clock.h"
#include "vetra.h"
#include "vetra/core/vetra.h"
#include "vetra/lan/mission_lan.h"
#include "vetra/matching/convar.h"

namespace {

// Calls the library through its exported functions and checks both their answers and what they
// leave in the process-wide objects g_Global, g_Vetra and g_MissionLan. Exports that start a
// command return before its result is known, so a test calls g_Vetra.WaitUntilIdle before it reads
// the end state or the recorded arguments. The globals outlive each test: the fixture waits for a
// running command and clears the version flags, and a test that changes the clock or the LAN
// fields puts them back itself. The console variable tests need no fixture and read the variables
// directly.
class ExportsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The wait comes first, so that no command is still at work when the flags change or the next
    // test starts.
    g_Vetra.WaitUntilIdle();
    g_Global.version_bypass[0] = g_Global.version_bypass[1] = 0;
  }
};

// The version answer by the game's two bypass flags, into a 5-byte buffer
// with guard bytes behind it.
TEST_F(ExportsTest, GameServerVersionBypass) {
  struct Case {
    unsigned char first, second;
    bool result;
    const char* text;
  };
  // The answer is given only when the first flag is 0 and the second is not: 0,255 succeeds, while
  // 1,1 and 255,255 fail.
  const Case cases[] = {
      {0, 1, true, "0014"}, {0, 255, true, "0014"}, {0, 0, false, ""},
      {1, 1, false, ""},    {1, 0, false, ""},      {255, 255, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.first) << "," << int(c.second));
    g_Global.version_bypass[0] = c.first;
    g_Global.version_bypass[1] = c.second;
    char buffer[8];
    // The text "0014" and its terminator take 5 bytes, so the last three must still be '#'. The
    // filling also proves that a refusal writes an empty text instead of leaving the buffer as it
    // was.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(Vetra_GetGameServerVersion(buffer), c.result);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(std::string(buffer + 5, 3), "###");
  }
  // Sets the flags that would succeed, so the null buffer is the only reason left for the refusal.
  g_Global.version_bypass[0] = 0;
  g_Global.version_bypass[1] = 1;
  EXPECT_FALSE(Vetra_GetGameServerVersion(nullptr));
}

// The wrappers build the record from the game state, set the card use and
// start the command.
TEST_F(ExportsTest, GameStateWrappers) {
  // The state is the one the command ends from, and the two card use fields are the setting before
  // the call and the one the wrapper must leave.
  struct Case {
    const char* name;
    void (*call)(void);
    int32_t state;
    int32_t command;
    int32_t no_card_use_before;
    int32_t no_card_use_after;
  };
  // ZEFNET_UpdateUser and ZEFNET_UpdateUser_NoDec start from the opposite of what they must leave,
  // 1 to 0 and 0 to 1, so a wrapper that did not set the value would fail. The other two start at
  // 1 and must end at 1.
  const Case cases[] = {
      {"ZEFNET_RegistUser", ZEFNET_RegistUser, VETRA_STATE_REGISTERING, CVetra::kCmdRegistUser, 1, 1},
      {"ZEFNET_UpdateUser", ZEFNET_UpdateUser, VETRA_STATE_UPDATING, CVetra::kCmdUpdateUser, 1, 0},
      {"ZEFNET_UpdateUser_NoDec", ZEFNET_UpdateUser_NoDec, VETRA_STATE_UPDATING, CVetra::kCmdUpdateUser, 0, 1},
      {"ZEFNET_UpdateUser_Common", ZEFNET_UpdateUser_Common, VETRA_STATE_UPDATING, CVetra::kCmdUpdateUser, 1, 1},
  };
  // A name the game left unterminated reaches the record cut to 31 bytes.
  std::strcpy(g_Global.card_id, "4421000000000009");
  std::memset(g_Global.player_name, 'N', sizeof g_Global.player_name);  // unterminated in the game
  g_Global.character_id = 2;
  g_Global.job_id = 3;
  g_Global.skin_id = 1;
  g_Global.class_id = 8;
  g_Global.level_id = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A value of 1 means that no card use is deducted, hence the Disable call for it.
    if (c.no_card_use_before)
      Vetra_SetCardDecDisable();
    else
      Vetra_SetCardDecEnable();
    c.call();
    g_Vetra.WaitUntilIdle();
    // The end state still tells which command ran after the state itself has become
    // VETRA_STATE_FAILED. The commands are expected to fail here; what counts is that the right
    // one started with the right record.
    EXPECT_EQ(Vetra_GetEndState(), c.state);
    EXPECT_EQ(Vetra_GetState(), VETRA_STATE_FAILED);
    EXPECT_EQ(g_Vetra.GetNoCardUse(), c.no_card_use_after);
    const CVetra::Arguments a = g_Vetra.RecordedArguments();
    EXPECT_EQ(a.command, c.command);
    EXPECT_STREQ(a.request.user.card_id, "4421000000000009");
    // 31 letters and no more: the record's copy is terminated even though the source has no
    // terminator at all.
    EXPECT_EQ(std::string(a.request.user.player_name), std::string(31, 'N'));
    EXPECT_EQ(a.request.user.character_id, 2);
    EXPECT_EQ(a.request.user.job_id, 3);
    EXPECT_EQ(a.request.user.skin_id, 1);
    EXPECT_EQ(a.request.user.class_id, 8);
    EXPECT_EQ(a.request.user.level_id, 40);
  }
}

TEST_F(ExportsTest, EjectCardMakesTheGameForgetItsPlayer) {
  std::strcpy(g_Global.card_id, "4410000000000001");
  std::strcpy(g_Global.player_name, "PLAYER");
  g_Global.player_id = 77;
  std::strcpy(g_Global.lobby_host, "lobby.example");
  // The counter runs for the whole process, so the test compares against its value before the
  // call.
  const int calls = g_Global.reset_user_data_calls.load();
  ZEFNET_EjectCard();
  EXPECT_EQ(g_Global.reset_user_data_calls.load(), calls + 1);
  EXPECT_STREQ(g_Global.card_id, "");
  EXPECT_EQ(g_Global.player_id, 0);
  // The reset covers the player only; the lobby host belongs to the cabinet's setup and must
  // survive.
  EXPECT_STREQ(g_Global.lobby_host, "lobby.example");
}

TEST_F(ExportsTest, TheMissionLanControllerIsOpenAfterLoad) {
  // The export hands out the global controller itself, so callers and the library work on the same
  // object.
  EXPECT_EQ(Vetra_GetMissionLanCtrl(), &g_MissionLan);
  // Nothing in this test opens the controller; it must be open already.
  EXPECT_TRUE(g_MissionLan.IsOpen());
}

// Without network battle the match is offline: after its countdown (here
// on a clock a thousand times faster) the slots are filled and the state
// stays at 2.
TEST_F(ExportsTest, BattleMatchingStartsCommand12AndClearsTheMatchingError) {
  plat::ScaledClock fast(0.001);
  g_Vetra.SetClock(fast);
  g_Global.network_battle_available = false;
  // Cleared first, so that the true value at the end can only come from this match.
  g_Global.matched = false;
  EXPECT_TRUE(Vetra_MatchingBattle());
  // Checked right after the start, before the wait: the error must be gone as soon as the export
  // returns.
  EXPECT_FALSE(Vetra_IsBattleMatchingError());
  g_Vetra.WaitUntilIdle();
  // The fast clock is a local object and g_Vetra outlives it, so the system clock goes back before
  // the test returns. It must follow the wait, or the countdown would not run to its end on the
  // fast clock.
  g_Vetra.SetClock(plat::system_clock());
  EXPECT_EQ(g_Vetra.RecordedArguments().command, CVetra::kCmdMatchingBattle);
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_READING);
  EXPECT_TRUE(g_Global.matched);
}

// One call of an export, its result as a number.
struct Answer {
  const char* name;
  // A function and not a value, so that the export is called when the loop reaches the row and not
  // while the table is being built.
  std::function<long long()> call;
  long long expected;
};

// Gives the exports that return a bool the common number type of the table.
long long b(bool v) { return v ? 1 : 0; }

// Every export whose work is not in the library yet, in a sensible order of
// calls (a getter after the call it reports on): what it answers.
TEST_F(ExportsTest, ExportsNotYetBuiltAnswerTheirFailureValues) {
  char id[32] = "untouched";
  // The rows run from top to bottom and depend on it. The "before a request" rows must stand above
  // VetraCfg_GetCfg and VetraNews_GetImage, and the row that compares id must follow the call that
  // could have written to it. The VetraIncome rows probe the edges of the accepted numbers: 19 and
  // 39 answer 1, their neighbours 18 and 40 answer 0.
  const std::vector<Answer> answers = {
      {"VetraCard_GetState", [] { return VetraCard_GetState(); }, VETRA_CARD_STATE_NONE},
      {"VetraCard_GetError", [] { return VetraCard_GetError(); }, VETRA_CARD_ERROR_READER},
      {"VetraCard_GetID", [&] { return b(VetraCard_GetID(id)); }, 0},
      {"VetraCard_GetID leaves the buffer", [&] { return std::strcmp(id, "untouched"); }, 0},
      {"VetraCard_Eject", [] { return b(VetraCard_Eject()); }, 1},
      {"VetraCfg_GetState before a request", [] { return VetraCfg_GetState(); }, 2},
      {"VetraCfg_GetError before a request", [] { return VetraCfg_GetError(); }, 0},
      {"VetraCfg_GetCfg", [] { return VetraCfg_GetCfg(nullptr); }, 0},
      {"VetraNews_GetState before a request", [] { return VetraNews_GetState(); }, 2},
      {"VetraNews_GetError before a request", [] { return VetraNews_GetError(); }, 0},
      {"VetraNews_GetImage", [] { return VetraNews_GetImage("/nonexistent"); }, 0},
      {"VetraIncome 18", [] { return VetraIncome(18, nullptr); }, 0},
      {"VetraIncome 19", [] { return VetraIncome(19, nullptr); }, 1},
      {"VetraIncome 21", [] { return VetraIncome(21, ""); }, 1},
      {"VetraIncome 39", [] { return VetraIncome(39, nullptr); }, 1},
      {"VetraIncome 40", [] { return VetraIncome(40, nullptr); }, 0},
      {"VetraIncome -1", [] { return VetraIncome(-1, nullptr); }, 0},
      {"VetraIncomeClose with no log open", [] { return b(VetraIncomeClose()); }, 0},
      {"ZEFNET_StartReport", [] { return b(ZEFNET_StartReport("10.0.0.1", 5000, "", 27015)); }, 1},
      {"ZEFNET_StartReport with null texts", [] { return b(ZEFNET_StartReport(nullptr, 0, nullptr, 0)); }, 1},
      {"Lobby_IsComplete before a request", [] { return b(Lobby_IsComplete()); }, 0},
      {"Lobby_GetError before a request", [] { return Lobby_GetError(); }, 0},
      {"Lobby_GetGameServerAddress is an empty text",
       [] { return Lobby_GetGameServerAddress() != nullptr ? long(std::strlen(Lobby_GetGameServerAddress())) : -1; },
       0},
      {"Lobby_GetGameServerPort", [] { return Lobby_GetGameServerPort(); }, 0},
      {"Lobby_GetGameServerTeam", [] { return Lobby_GetGameServerTeam(); }, 0},
  };
  for (const Answer& a : answers) {
    EXPECT_EQ(a.call(), a.expected) << a.name;
  }
}

// The mission LAN through its exports, on the library's own controller: a
// cabinet alone on the LAN (its LAN switch off, so it sends nothing) enters
// mission mode, leads its session through the mission phases, and leaves;
// then a battle.  A player without a card.
TEST_F(ExportsTest, MissionLanThroughTheExports) {
  if (g_MissionLan.OwnRecord().in_use == 0) GTEST_SKIP() << "this host has no IPv4 address: no own record";
  // A copy taken before mission mode, to compare the leader's address with later.
  const LAN_MEMBER idle = g_MissionLan.OwnRecord();
  g_Global.player_data_mode = 1;
  g_Global.player_id = 0;
  g_Global.character_id = 0;
  g_Global.mission_multi = 1;
  // Filled with 9s so that a refused call can be seen to leave it alone: first and last byte still
  // add up to 18.
  unsigned char address[4] = {9, 9, 9, 9};
  EXPECT_EQ(ZEFNET_MissionLan_GetTeamPlayerNum(), 0);
  EXPECT_FALSE(ZEFNET_MissionLan_IsLeader());
  EXPECT_FALSE(ZEFNET_MissionLan_IsAliveLeader());
  EXPECT_FALSE(ZEFNET_MissionLan_GetLeaderAddress(address));
  EXPECT_EQ(address[0] + address[3], 18);

  ZEFNET_MissionLan_InMissionMode();
  // With no other member on the LAN the cabinet becomes leader at once, with no wait in between.
  EXPECT_TRUE(ZEFNET_MissionLan_IsLeader());
  EXPECT_TRUE(ZEFNET_MissionLan_IsAliveLeader());
  EXPECT_EQ(ZEFNET_MissionLan_GetTeamPlayerNum(), 1);
  EXPECT_FALSE(ZEFNET_MissionLan_IsFullMember());
  EXPECT_TRUE(ZEFNET_MissionLan_GetLeaderAddress(address));
  EXPECT_EQ(std::memcmp(address, idle.address.ipv4, 4), 0);
  // There is a leader now, so the refusal is due to the null pointer alone.
  EXPECT_FALSE(ZEFNET_MissionLan_GetLeaderAddress(nullptr));
  // Entering without a card gives the player a name, in Shift-JIS with two bytes for each
  // character.
  EXPECT_STREQ(g_Global.player_name, "\x82\x6F\x82\x6B\x81\x40\x82\x50");  // "ＰＬ　１"

  EXPECT_FALSE(ZEFNET_MissionLan_IsSkinSelectEnd());
  g_Global.character_id = 2;
  // Changing g_Global alone is not enough: this call carries the chosen character into the
  // member's record, which the next check looks at.
  ZEFNET_MissionLan_SetPlayerDataNoCard();
  EXPECT_TRUE(ZEFNET_MissionLan_IsSkinSelectEnd());
  EXPECT_FALSE(ZEFNET_MissionLan_IsMissionSelectEnd());
  ZEFNET_MissionLan_SetMapAndDifficulty(1, 2);
  EXPECT_TRUE(ZEFNET_MissionLan_IsMissionSelectEnd());
  // The draw among the members' wishes has only one to choose from, so group 1 and index 2 must
  // come out as they went in.
  ZEFNET_MissionLan_LotMissionStage();
  EXPECT_EQ(g_Global.mission_group, 1);
  EXPECT_EQ(g_Global.mission_index, 2);
  EXPECT_FALSE(ZEFNET_MissionLan_IsMissionReady());
  EXPECT_TRUE(ZEFNET_MissionLan_SetMissionReady());
  EXPECT_TRUE(ZEFNET_MissionLan_IsMissionReady());
  EXPECT_FALSE(ZEFNET_MissionLan_IsFinishMissionMovie());
  ZEFNET_MissionLan_FinishMissionMovie();
  EXPECT_TRUE(ZEFNET_MissionLan_IsFinishMissionMovie());
  ZEFNET_MissionLan_SetBattleTeam(1);
  EXPECT_EQ(ZEFNET_MissionLan_GetBattleTeamPlayerNum(1), 1);
  // The other team's count shows that the player is counted by team and not simply as a member.
  EXPECT_EQ(ZEFNET_MissionLan_GetBattleTeamPlayerNum(0), 0);
  ZEFNET_MissionLan_SetBattleServer("10.0.0.9", 27015);
  // Both outputs start with values the call must replace, so a getter that wrote nothing would be
  // noticed.
  char server[32] = "untouched";
  int port = 0;
  ZEFNET_MissionLan_GetBattleServer(server, &port);
  EXPECT_STREQ(server, "10.0.0.9");
  EXPECT_EQ(port, 27015);
  EXPECT_TRUE(ZEFNET_MissionLan_SetServerActivate());
  EXPECT_TRUE(ZEFNET_MissionLan_IsServerActive());
  ZEFNET_MissionLan_SendConnectCommand();
  EXPECT_TRUE(ZEFNET_MissionLan_Lock());
  // The same question was answered with false for this one player before; locking closes the
  // session to others, so it now counts as full.
  EXPECT_TRUE(ZEFNET_MissionLan_IsFullMember());
  ZEFNET_MissionLan_ResetSessionError();
  EXPECT_FALSE(ZEFNET_MissionLan_IsSessionError());
  ZEFNET_MissionLan_PrintMember();
  ZEFNET_MissionLan_ClearClientList();
  EXPECT_EQ(g_Global.mission_members[0].player_id, 0);

  ZEFNET_MissionLan_OpenMission();
  EXPECT_TRUE(g_Global.mission_unlock[3]);
  // The neighbouring entry shows that the unlocking stops where it should.
  EXPECT_FALSE(g_Global.mission_unlock[4]);

  ZEFNET_MissionLan_OutMissionMode();
  EXPECT_FALSE(ZEFNET_MissionLan_IsLeader());
  EXPECT_EQ(ZEFNET_MissionLan_GetTeamPlayerNum(), 0);
  // The server was marked active above, so leaving must drop that mark along with the membership.
  EXPECT_FALSE(ZEFNET_MissionLan_IsServerActive());

  // Battle mode only while the game plays a LAN battle.
  ZEFNET_MissionLan_InBattleMode();
  // With lan_battle still 0 the call has no effect.
  EXPECT_FALSE(ZEFNET_MissionLan_IsLeader());
  g_Global.lan_battle = 1;
  ZEFNET_MissionLan_InBattleMode();
  EXPECT_TRUE(ZEFNET_MissionLan_IsLeader());
  // Alone, the team draw keeps the wish; the line-up has one player and
  // seven computers.
  ZEFNET_MissionLan_SetBattleTeam(0);
  // Stating a wish is not the draw: the team is final only after ZEFNET_MissionLan_LotBattleTeam.
  EXPECT_FALSE(ZEFNET_MissionLan_IsLotBattleTeamEnd());
  ZEFNET_MissionLan_LotBattleTeam();
  EXPECT_TRUE(ZEFNET_MissionLan_IsLotBattleTeamEnd());
  EXPECT_EQ(g_Global.own_drawn_team, 0);
  EXPECT_TRUE(ZEFNET_MissionLan_IsRecvBattleTeamEnd());
  ZEFNET_MissionLan_SetBattleMemberData();
  // The id given to a player without a card is not 0, which tells this entry from entry 0, where
  // the id stays 0.
  EXPECT_EQ(g_Global.battle_members[4].record.player_id, 1);  // rank 0, no card
  EXPECT_EQ(g_Global.battle_members[0].record.player_id, 0);
  ZEFNET_MissionLan_OutBattleMode();
  EXPECT_FALSE(ZEFNET_MissionLan_IsLeader());
  // The fields are put back for the tests that follow. The checks above are all EXPECTs, so a
  // failed one does not keep the code from getting here.
  g_Global.lan_battle = 0;
  g_Global.own_drawn_team = 0;
  g_Global.player_id = 0;
  std::memset(g_Global.mission_unlock, 0, sizeof g_Global.mission_unlock);
  std::memset(g_Global.battle_members, 0, sizeof g_Global.battle_members);
  g_Global.mission_group = g_Global.mission_index = 0;
  g_Global.player_data_mode = 0;
  g_Global.character_id = 0;
  g_Global.mission_multi = 0;
  g_Global.player_name[0] = '\0';
}

// The console variables keep their defaults: these are the check-in
// client's configuration.
TEST(ConsoleVariables, DefaultsAsTextAndNumber) {
  struct Case {
    const CConVar& var;
    const char* name;
    const char* text;
    int number;
  };
  // The number is read from the start of the default text, so "80" gives 80, while texts that
  // begin with a letter, such as "localhost", give 0.
  const Case cases[] = {
      {vetra_lobby_cgi, "vetra_lobby_cgi", "ZEF/lobby.php", 0},
      {vetra_lobby_port, "vetra_lobby_port", "80", 80},
      {vetra_alivecheck_address, "vetra_alivecheck_address", "localhost", 0},
      {vetra_alivecheck_port, "vetra_alivecheck_port", "LOBBY_ALIVECHECK_PORT", 0},
      {vetra_country, "vetra_country", "LOBBY_COUNTRY_JP", 0},
      {vetra_version, "vetra_version", "0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.var.GetName(), c.name);
    EXPECT_STREQ(c.var.GetString(), c.text);
    EXPECT_EQ(c.var.GetInt(), c.number);
    // Being in the library's list does not make a variable registered.
    EXPECT_FALSE(c.var.IsRegistered());
  }
}

TEST(ConsoleVariables, TheListHoldsAllSevenNewestFirst) {
  std::vector<std::string> names;
  // A new variable goes in at the head, so the walk meets them in reverse order of construction
  // and vetra_lobby_address, the first one made, comes last.
  for (const CConVar* v = CConVar::Head(); v != nullptr; v = v->GetNext()) names.push_back(v->GetName());
  const std::vector<std::string> expected = {
      "vetra_version",    "vetra_country",   "vetra_alivecheck_port", "vetra_alivecheck_address",
      "vetra_lobby_port", "vetra_lobby_cgi", "vetra_lobby_address"};
  EXPECT_EQ(names, expected);
}

TEST(ConsoleVariables, Conversions) {
  struct Case {
    const char* text;
    int flags;
    const char* as_text;
    float as_float;
    int as_int;
  };
  // Leading blanks are skipped and reading stops at the first character that does not fit, so "
  // -7.9xyz" gives -7.9, cut towards zero to -7. An exponent counts for the whole number too:
  // "2.5e1" is 25, not 2. Values beyond the int range stop at its ends, the lower one written as
  // -2147483647 - 1 because 2147483648 does not fit an int. The flag in the last row replaces only
  // the text; both numbers still come from "12".
  const Case cases[] = {
      {"  -7.9xyz", 0, "  -7.9xyz", -7.9f, -7},
      {"2.5e1", 0, "2.5e1", 25.0f, 25},
      {"1e30", 0, "1e30", 1e30f, 2147483647},
      {"-1e30", 0, "-1e30", -1e30f, -2147483647 - 1},
      {"abc", 0, "abc", 0.0f, 0},
      {"", 0, "", 0.0f, 0},
      {"12", CConVar::kNeverAsString, "FCVAR_NEVER_AS_STRING", 12.0f, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CConVar var("vetra_test", c.text, c.flags, "test");
    EXPECT_STREQ(var.GetString(), c.as_text);
    EXPECT_FLOAT_EQ(var.GetFloat(), c.as_float);
    EXPECT_EQ(var.GetInt(), c.as_int);
  }
}

}  // namespace
