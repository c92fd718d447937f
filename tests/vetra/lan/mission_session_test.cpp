// The mission session protocol between several cabinets on the simulated
// store LAN, in virtual ticks: who leads, who joins, locks, the repair
// rules, time-outs, partitions and lost datagrams, recruiting countdowns and
// the player data a cabinet publishes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "lan_cabinets.h"
#include "platform/fault_countdown.h"

namespace {

// Shift_JIS (CP932) bytes of the names a cabinet without a card takes.
constexpr char kPl4[] = "\x82\x6F\x82\x6B\x81\x40\x82\x53";  // "ＰＬ　４"
constexpr char kDashes[] = "\x81\x7C\x81\x7C\x81\x7C";       // "－－－"

using lantest::Cabinet;
using lantest::CabinetAddress;

// What one cabinet's own record and session queries say.
struct View {
  int32_t session;
  uint32_t role;
  int team_size;
  bool alive_leader;
};

View ViewOf(Cabinet& c) {
  const LAN_MEMBER own = c.lan.OwnRecord();
  return {own.session, own.role, c.lan.GetTeamPlayerNum(), c.lan.IsAliveLeader()};
}

void ExpectView(Cabinet& c, const View& expected) {
  SCOPED_TRACE(testing::Message() << "cabinet " << c.number);
  const View v = ViewOf(c);
  EXPECT_EQ(v.session, expected.session);
  EXPECT_EQ(v.role, expected.role);
  EXPECT_EQ(v.team_size, expected.team_size);
  EXPECT_EQ(v.alive_leader, expected.alive_leader);
}

std::array<uint8_t, 4> LeaderAddressOf(Cabinet& c) {
  std::array<uint8_t, 4> address{};
  EXPECT_TRUE(c.lan.GetLeaderAddress(address.data()));
  return address;
}

class MissionSession : public lantest::LanCabinets {};

// Members appear with their first broadcast (tick 11) and go 36 ticks after
// their last one.  The count the game sees is written by each step, so it
// shows the datagrams of a tick one step later.
TEST_F(MissionSession, MembersAppearAndTimeOut) {
  AddCabinets(3);
  TickTo(10);
  EXPECT_EQ(Cab(1).lan.MemberCount(), 1);
  TickTo(11);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(Cab(n).lan.MemberCount(), 3) << n;
  TickTo(12);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(Cab(n).game->lan_member_count, 3) << n;
  TickTo(22);
  Cab(3).running = false;  // last heard at tick 22
  TickTo(57);
  EXPECT_EQ(Cab(1).lan.MemberCount(), 3);
  TickTo(58);
  for (int n = 1; n <= 2; ++n) {
    EXPECT_EQ(Cab(n).lan.MemberCount(), 2) << n;
    EXPECT_EQ(Cab(n).game->lan_member_count, 2) << n;
  }
  // Back again: listed with its next broadcast.
  Cab(3).running = true;
  TickTo(66);
  EXPECT_EQ(Cab(1).lan.MemberCount(), 3);
}

// With the game's LAN switch off a cabinet sends nothing but still hears.
TEST_F(MissionSession, LanSwitchOffSendsNothingButListens) {
  AddCabinets(2);
  Cab(2).game->lan_switch = 0;
  TickTo(22);
  EXPECT_EQ(Cab(1).lan.MemberCount(), 1);
  EXPECT_EQ(Cab(2).lan.MemberCount(), 2);
}

// Two idle cabinets enter mission mode within one broadcast interval: both
// found session 0 as leaders; once each has heard the other, the one with
// the greater rank (192.0.2.2) is a member.
TEST_F(MissionSession, TwoLeadersOfOneSessionBecomeLeaderAndMember) {
  AddCabinets(2);
  TickTo(23);
  Cab(1).lan.InMissionMode();
  Cab(2).lan.InMissionMode();
  EXPECT_TRUE(Cab(1).lan.IsLeader());
  EXPECT_TRUE(Cab(2).lan.IsLeader());
  TickTo(33);
  ExpectView(Cab(1), {0, kLanRoleLeader, 2, true});
  ExpectView(Cab(2), {0, kLanRoleMember, 2, true});
  TickTo(44);  // and so it stays once the demoted record has gone out
  ExpectView(Cab(1), {0, kLanRoleLeader, 2, true});
  ExpectView(Cab(2), {0, kLanRoleMember, 2, true});
  EXPECT_EQ(LeaderAddressOf(Cab(2)), (std::array<uint8_t, 4>{192, 0, 2, 1}));
  EXPECT_FALSE(Cab(2).lan.IsFullMember());
}

// Four cabinets join one by one: the fourth fills and locks the session,
// the lock spreads, and a fifth founds session 1.
TEST_F(MissionSession, TheFourthLocksAndAFifthFoundsSessionOne) {
  AddCabinets(5);
  TickTo(23);
  for (int n = 1; n <= 4; ++n) {
    Cab(n).lan.InMissionMode();
    Tick(11);  // one broadcast: the others know the join before the next
  }
  EXPECT_TRUE(Cab(4).lan.OwnRecord().locked);
  EXPECT_TRUE(Cab(4).lan.IsFullMember());
  for (int n = 1; n <= 4; ++n) {
    ExpectView(Cab(n), {0, n == 1 ? kLanRoleLeader : kLanRoleMember, 4, true});
    EXPECT_TRUE(Cab(n).lan.IsFullMember()) << n;
    EXPECT_TRUE(Cab(n).lan.OwnRecord().locked) << n;  // spread from the fourth's record
  }
  Cab(5).lan.InMissionMode();
  ExpectView(Cab(5), {1, kLanRoleLeader, 1, true});
}

// Lock at any time: two in a session, the leader locks, the member sees a
// full session and a third cabinet founds its own.
TEST_F(MissionSession, ALockSpreadsAndClosesTheSession) {
  AddCabinets(3);
  TickTo(23);
  Cab(1).lan.InMissionMode();
  Tick(11);
  Cab(2).lan.InMissionMode();
  Tick(11);
  EXPECT_FALSE(Cab(2).lan.IsFullMember());
  EXPECT_TRUE(Cab(1).lan.LockOwnSession());
  Tick(11);
  EXPECT_TRUE(Cab(2).lan.IsFullMember());
  EXPECT_TRUE(Cab(2).lan.OwnRecord().locked);
  Cab(3).lan.InMissionMode();
  ExpectView(Cab(3), {1, kLanRoleLeader, 1, true});
  // Leaving unlocks the leader in the leaver's table only.
  Cab(2).lan.OutMissionMode();
  ExpectView(Cab(2), {kLanNoSession, kLanRoleNone, 0, false});
  EXPECT_FALSE(Cab(2).lan.OwnRecord().locked);
}

// Five cabinets end up in one mission session (four join at once): the
// non-leader with the greatest rank leaves and enters mission mode again,
// founding another session; the others stay.
TEST_F(MissionSession, AnOverflowingSessionSendsItsHighestMemberAway) {
  AddCabinets(5);
  TickTo(23);
  Cab(1).lan.InMissionMode();
  TickTo(34);
  for (int n = 2; n <= 5; ++n) Cab(n).lan.InMissionMode();
  for (int n = 2; n <= 5; ++n) ExpectView(Cab(n), {0, kLanRoleMember, 2, true});
  TickTo(44);
  ExpectView(Cab(5), {1, kLanRoleLeader, 1, true});
  EXPECT_EQ(Cab(5).lan.OwnRecord().player_id, CMissionLan::kNoCardPlayerId);
  TickTo(55);
  for (int n = 1; n <= 4; ++n) ExpectView(Cab(n), {0, n == 1 ? kLanRoleLeader : kLanRoleMember, 4, true});
  ExpectView(Cab(5), {1, kLanRoleLeader, 1, true});
}

// A mission session and a battle session under one number: the mission
// cabinet gives way, the battle cabinet stays.
TEST_F(MissionSession, MissionGivesWayToBattleOnOneSessionNumber) {
  AddCabinets(2);
  TickTo(23);
  Cab(1).lan.InBattleMode();
  Cab(2).lan.InMissionMode();
  EXPECT_EQ(Cab(1).lan.OwnRecord().session, 0);
  EXPECT_EQ(Cab(2).lan.OwnRecord().session, 0);
  TickTo(33);
  const LAN_MEMBER battle = Cab(1).lan.OwnRecord();
  EXPECT_EQ(battle.session, 0);
  EXPECT_EQ(battle.session_kind, kLanKindBattle);
  EXPECT_EQ(battle.role, kLanRoleLeader);
  const LAN_MEMBER mission = Cab(2).lan.OwnRecord();
  EXPECT_EQ(mission.session, 1);
  EXPECT_EQ(mission.session_kind, kLanKindMission);
  EXPECT_EQ(mission.role, kLanRoleLeader);
  EXPECT_EQ(mission.in_mission_mode, 1);
}

// Battle mode acts only while the game plays a LAN battle.
TEST_F(MissionSession, BattleModeNeedsTheLanBattleField) {
  AddCabinets(1);
  Cab(1).game->lan_battle = 0;
  Cab(1).lan.InBattleMode();
  EXPECT_EQ(Cab(1).lan.OwnRecord().session, kLanNoSession);
  EXPECT_EQ(Cab(1).lan.OwnRecord().in_battle_mode, 0);
  Cab(1).game->lan_battle = 1;
  Cab(1).lan.InBattleMode();
  const LAN_MEMBER own = Cab(1).lan.OwnRecord();
  EXPECT_EQ(own.session, 0);
  EXPECT_EQ(own.in_battle_mode, 1);
  EXPECT_EQ(own.battle_team, kLanNoTeam);
  EXPECT_EQ(own.drawn_team, kLanNoTeam);
  Cab(1).game->lan_battle = 0;
  Cab(1).lan.OutBattleMode();
  EXPECT_EQ(Cab(1).lan.OwnRecord().session, 0);
  Cab(1).game->lan_battle = 1;
  Cab(1).lan.OutBattleMode();
  EXPECT_EQ(Cab(1).lan.OwnRecord().session, kLanNoSession);
  EXPECT_EQ(Cab(1).lan.OwnRecord().in_battle_mode, 0);
}

// A silent leader is dropped 36 ticks after its last broadcast: the session
// has no leader any more.
TEST_F(MissionSession, ASilentLeaderIsDroppedAfter36Ticks) {
  AddCabinets(3);
  TickTo(23);
  Cab(1).lan.InMissionMode();
  TickTo(34);
  Cab(2).lan.InMissionMode();
  Cab(3).lan.InMissionMode();
  TickTo(44);
  Cab(1).running = false;  // last heard at tick 44
  TickTo(79);
  EXPECT_TRUE(Cab(2).lan.IsAliveLeader());
  EXPECT_EQ(Cab(2).lan.GetTeamPlayerNum(), 3);
  TickTo(80);
  for (int n = 2; n <= 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(Cab(n).lan.IsAliveLeader());
    EXPECT_FALSE(Cab(n).lan.IsFullMember());
    EXPECT_EQ(Cab(n).lan.GetTeamPlayerNum(), 2);
    EXPECT_EQ(Cab(n).lan.GetWaitTime(), 0);
    EXPECT_FALSE(Cab(n).lan.SetMissionReady());
    unsigned char address[4] = {9, 9, 9, 9};
    EXPECT_FALSE(Cab(n).lan.GetLeaderAddress(address));
    EXPECT_EQ(address[0], 9);
  }
}

// Two halves of the store, cut apart, each found session 0; once healed,
// the leaders hear each other, the higher-ranked one steps down, and the
// store converges to one full session with one leader.
TEST_F(MissionSession, APartitionHealsIntoOneSession) {
  AddCabinets(4);
  lan_.Partition({{CabinetAddress(1), CabinetAddress(2)}, {CabinetAddress(3), CabinetAddress(4)}});
  TickTo(23);
  Cab(1).lan.InMissionMode();
  Cab(3).lan.InMissionMode();
  TickTo(34);
  Cab(2).lan.InMissionMode();
  Cab(4).lan.InMissionMode();
  TickTo(44);
  ExpectView(Cab(2), {0, kLanRoleMember, 2, true});
  ExpectView(Cab(4), {0, kLanRoleMember, 2, true});
  EXPECT_EQ(LeaderAddressOf(Cab(4)), (std::array<uint8_t, 4>{192, 0, 2, 3}));
  lan_.Heal();
  TickTo(77);
  for (int n = 1; n <= 4; ++n) {
    ExpectView(Cab(n), {0, n == 1 ? kLanRoleLeader : kLanRoleMember, 4, true});
    EXPECT_EQ(LeaderAddressOf(Cab(n)), (std::array<uint8_t, 4>{192, 0, 2, 1})) << n;
  }
}

// Broadcasts lost on the way: a member missing two broadcasts stays listed;
// three missed take it past the time-out, and it is listed again, without a
// session at first, when the next one arrives.
struct LostCase {
  int lost;            // broadcasts of cabinet 2 lost from tick 33 on
  int members_at_58;   // cabinet 1's count at tick 58
  int32_t session_66;  // cabinet 2's session as cabinet 1 lists it at tick 66
};

class LostBroadcasts : public lantest::LanCabinets, public testing::WithParamInterface<LostCase> {};

TEST_P(LostBroadcasts, ListedUntilTheTimeOutThenHeardAgain) {
  const LostCase& c = GetParam();
  AddCabinets(2);
  TickTo(23);
  Cab(2).lan.InMissionMode();
  TickTo(32);
  lan_.SetLoss(100);
  TickTo(33 + 11 * (c.lost - 1));
  lan_.SetLoss(0);
  TickTo(58);
  EXPECT_EQ(Cab(1).lan.MemberCount(), c.members_at_58);
  TickTo(66);
  const std::vector<LAN_MEMBER> members = Cab(1).lan.Members();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].session, c.session_66);
  TickTo(77);
  EXPECT_EQ(Cab(1).lan.Members().at(1).session, 0);
}

INSTANTIATE_TEST_SUITE_P(OneTwoThree, LostBroadcasts,
                         testing::Values(LostCase{1, 2, 0}, LostCase{2, 2, 0}, LostCase{3, 1, kLanNoSession}),
                         [](const testing::TestParamInfo<LostCase>& info) {
                           return std::to_string(info.param.lost) + "Lost";
                         });

// Ten percent of the datagrams lost: four cabinets joining one after
// another still end in one session with one leader.
TEST_F(MissionSession, ConvergesDespiteLoss) {
  AddCabinets(4);
  lan_.SetLoss(10, 3);
  TickTo(23);
  for (int n = 1; n <= 4; ++n) {
    Cab(n).lan.InMissionMode();
    Tick(22);
  }
  Tick(44);
  int leaders = 0;
  for (int n = 1; n <= 4; ++n) {
    const LAN_MEMBER own = Cab(n).lan.OwnRecord();
    if (own.role == kLanRoleLeader) ++leaders;
    EXPECT_EQ(own.session, 0) << n;
    EXPECT_EQ(Cab(n).lan.GetTeamPlayerNum(), 4) << n;
  }
  EXPECT_EQ(leaders, 1);
}

// The recruiting countdown of a mission leader, as the other cabinets and
// the leader itself see it (limit 30 s): whole seconds from the leader's
// wait ticks, never below 0.  The leader reads its own record, current at
// every step; the others read its last broadcast, which carries the wait of
// the step before it (the broadcast goes out before the step updates the
// wait), and see it from the next step on.
TEST_F(MissionSession, RecruitingSecondsLeft) {
  AddCabinets(2);
  TickTo(22);
  Cab(1).lan.InMissionMode();  // entry at tick 22
  struct Step {
    uint32_t tick;
    float member_sees;
    float leader_sees;
  };
  const Step steps[] = {
      {34, 29.0f, 29.0f},   // broadcast at 33 with wait 10; own wait 12
      {147, 18.0f, 18.0f},  // broadcast at 143 with wait 120; own wait 125
      {154, 18.0f, 17.0f},  // the broadcast at 154 not yet seen; own wait 132
      {155, 17.0f, 17.0f},  // broadcast at 154 with wait 131
      {320, 1.0f, 1.0f},    // broadcast at 319 with wait 296; own wait 298
      {331, 0.0f, 0.0f},    // broadcast at 330 with wait 307
      {342, 0.0f, 0.0f},    // broadcast at 341 with wait 318: 30 - 31, held at 0
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.tick);
    TickTo(s.tick);
    EXPECT_EQ(Cab(2).game->mission_seconds_left, s.member_sees);
    EXPECT_EQ(Cab(2).game->mission_recruiting, 1);
    EXPECT_EQ(Cab(1).game->mission_seconds_left, s.leader_sees);
    EXPECT_EQ(Cab(1).game->mission_recruiting, 0);
    EXPECT_EQ(Cab(2).game->battle_recruiting, 0);
  }
  // Once the session is locked nobody is recruited.
  Cab(1).lan.LockOwnSession();
  TickTo(353);
  EXPECT_EQ(Cab(2).game->mission_recruiting, 0);
}

// The leader's wait time: whole seconds since it entered its mode, as its
// last broadcast said.
TEST_F(MissionSession, WaitTimeOfTheLeader) {
  AddCabinets(2);
  TickTo(22);
  Cab(1).lan.InMissionMode();
  TickTo(33);
  Cab(2).lan.InMissionMode();
  TickTo(286);  // the leader's last broadcast: tick 286, 264 ticks in
  EXPECT_EQ(Cab(2).lan.GetWaitTime(), 26);
  EXPECT_EQ(Cab(1).lan.GetWaitTime(), 26);
  TickTo(290);
  EXPECT_EQ(Cab(2).lan.GetWaitTime(), 26);
  EXPECT_EQ(Cab(1).lan.GetWaitTime(), 26);  // 268 ticks
  TickTo(292);
  EXPECT_EQ(Cab(1).lan.GetWaitTime(), 27);
}

// The player data a cabinet publishes, by the game's mode and card.
TEST_F(MissionSession, PlayerDataByModeAndCard) {
  AddCabinets(4);
  TickTo(22);  // ranks known: cabinet n has rank n - 1
  // A card player in mission mode: name and attributes published, the
  // mission record fetched for record 0.
  lantest::Game& game = *Cab(1).game;
  std::strcpy(game.player_name, "ALICE-LONG-NAME-X");
  game.player_id = 4242;
  game.character_id = 1;
  game.job_id = 2;
  game.skin_id = 3;
  game.custom_skin_id = 4;
  game.class_id = 5;
  game.level_id = 0x1FF;
  game.emblem_id = 0x12345;
  Cab(1).lan.InMissionMode();
  LAN_MEMBER own = Cab(1).lan.OwnRecord();
  EXPECT_STREQ(own.name, "ALICE-LONG-N");  // 12 bytes and the terminator
  EXPECT_EQ(own.player_id, 4242u);
  EXPECT_EQ(own.character_id, 1);
  EXPECT_EQ(own.class_id, 5);
  EXPECT_EQ(own.level_id, 0xFF);
  EXPECT_EQ(own.emblem_id, 0x2345);
  EXPECT_EQ(Cab(1).requests.load(), 1);
  EXPECT_EQ(Cab(1).last_request.load(), 4242);
  EXPECT_EQ(game.mission_members[0].player_id, 4242);
  EXPECT_STREQ(game.mission_members[0].player_name, "ALICE-LONG-NAME");

  // The counts the lobby fills into record 0 follow into the own record.
  game.mission_members[0].clear_count_single[0] = 7;
  game.mission_members[0].top_count[8] = 300;
  Tick();
  own = Cab(1).lan.OwnRecord();
  EXPECT_EQ(own.clear_count_single[0], 7);
  EXPECT_EQ(own.top_count[8], 255);

  // Without a card, by rank: cabinet 4 has rank 3 and is "ＰＬ　４".
  Cab(4).game->player_id = 0;
  Cab(4).lan.InMissionMode();
  EXPECT_STREQ(Cab(4).lan.OwnRecord().name, kPl4);
  EXPECT_STREQ(Cab(4).game->player_name, kPl4);
  EXPECT_EQ(Cab(4).lan.OwnRecord().player_id, CMissionLan::kNoCardPlayerId);
  EXPECT_EQ(Cab(4).game->mission_members[0].player_id, 1);
  EXPECT_EQ(Cab(4).requests.load(), 0);

  // Battle mode: the versus and history figures, capped.
  lantest::Game& fighter = *Cab(2).game;
  fighter.player_data_mode = 2;
  std::strcpy(fighter.player_name, "BOB");
  fighter.player_id = 77;
  fighter.versus_record.mvp_count = 999;
  std::strcpy(fighter.history_play_date, "2026-12-14 23:00:00");
  fighter.history_count = 0x102;
  fighter.history_win_sum = 3;
  fighter.history_defeat_sum = 256;
  fighter.history_restart_sum = 4;
  Cab(2).lan.InBattleMode();
  own = Cab(2).lan.OwnRecord();
  EXPECT_STREQ(own.name, "BOB");
  EXPECT_EQ(own.versus_mvp_count, 255);
  EXPECT_STREQ(own.history_date, "2026-12-14 23:00:00");
  EXPECT_EQ(own.history_totals[0], 2);
  EXPECT_EQ(own.history_totals[1], 3);
  EXPECT_EQ(own.history_totals[2], 255);
  EXPECT_EQ(own.history_totals[3], 4);
  // Dropping the card keeps the character and forgets the figures.
  Cab(2).lan.SetPlayerDataNoCard();
  own = Cab(2).lan.OwnRecord();
  EXPECT_EQ(own.player_id, CMissionLan::kNoCardPlayerId);
  EXPECT_EQ(own.versus_mvp_count, 0);
  EXPECT_STREQ(own.history_date, "");
  EXPECT_STREQ(own.name, "BOB");

  // A battle player without a card.
  Cab(3).game->player_data_mode = 2;
  Cab(3).game->player_id = 0;
  Cab(3).lan.InBattleMode();
  EXPECT_STREQ(Cab(3).lan.OwnRecord().name, kDashes);
}

// The session members' records reach the game's mission member table, each
// at its place in the session.
TEST_F(MissionSession, SessionMembersReachTheGame) {
  AddCabinets(3);
  TickTo(22);
  for (int n = 1; n <= 3; ++n) {
    std::strcpy(Cab(n).game->player_name, ("P" + std::to_string(n)).c_str());
    Cab(n).game->player_id = 100 + n;
    Cab(n).game->character_id = n;
  }
  Cab(1).lan.InMissionMode();
  TickTo(33);
  Cab(2).lan.InMissionMode();
  Cab(3).lan.InMissionMode();
  TickTo(55);
  // Each table holds the own record first, then the others in the order
  // first heard (ascending here): record 0 is the own player's, records 1
  // and 2 the others'.
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const MEMBER_RECORD_MISSION* records = Cab(n).game->mission_members;
    EXPECT_EQ(records[0].player_id, 100 + n);
    int place = 1;
    for (int m = 1; m <= 3; ++m) {
      if (m == n) continue;
      EXPECT_EQ(records[place].player_id, 100 + m);
      EXPECT_STREQ(records[place].player_name, ("P" + std::to_string(m)).c_str());
      EXPECT_EQ(records[place].character_id, m);
      ++place;
    }
    EXPECT_EQ(records[3].player_id, 0);
  }
}

// The mission phases over the LAN: skin select, mission select, the
// leader's ready mark, the movie, and the battle server the leader names.
TEST_F(MissionSession, PhasesAcrossTheSession) {
  AddCabinets(2);
  TickTo(22);
  for (int n = 1; n <= 2; ++n) Cab(n).game->character_id = 0;
  Cab(1).lan.InMissionMode();
  TickTo(33);
  Cab(2).lan.InMissionMode();
  TickTo(44);
  EXPECT_FALSE(Cab(1).lan.IsSkinSelectEnd());
  EXPECT_FALSE(Cab(1).lan.IsMissionSelectEnd());
  for (int n = 1; n <= 2; ++n) {
    Cab(n).game->character_id = 2;
    Cab(n).lan.SetPlayerDataNoCard();
    Cab(n).lan.SetMapAndDifficulty(n, 2);
  }
  TickTo(55);
  EXPECT_TRUE(Cab(1).lan.IsSkinSelectEnd());
  EXPECT_TRUE(Cab(2).lan.IsMissionSelectEnd());

  // The leader's marks reach the member with its next broadcast; the
  // member's own write into the leader's record lasts until then.
  EXPECT_TRUE(Cab(1).lan.SetMissionReady());
  EXPECT_FALSE(Cab(2).lan.IsMissionReady());
  Cab(1).lan.SetBattleServer("192.0.2.200-and-much-longer-than-31-characters", 27015);
  TickTo(66);
  EXPECT_TRUE(Cab(2).lan.IsMissionReady());
  char address[32];
  std::memset(address, 'x', sizeof address);
  int port = 0;
  Cab(2).lan.GetBattleServer(address, &port);
  EXPECT_EQ(std::string(address), std::string("192.0.2.200-and-much-longer-than-31-characters").substr(0, 31));
  EXPECT_EQ(port, 27015);
  EXPECT_TRUE(Cab(2).lan.SetServerActivate());
  EXPECT_TRUE(Cab(2).lan.IsServerActive());
  TickTo(77);
  EXPECT_FALSE(Cab(2).lan.IsServerActive());  // the leader's datagram said otherwise

  Cab(2).game->mission_multi = 1;
  EXPECT_FALSE(Cab(2).lan.IsFinishMissionMovie());
  Cab(2).game->mission_multi = 0;
  EXPECT_TRUE(Cab(2).lan.IsFinishMissionMovie());
  Cab(2).game->mission_multi = 1;
  Cab(1).lan.FinishMissionMovie();
  Cab(2).lan.FinishMissionMovie();
  TickTo(88);
  EXPECT_TRUE(Cab(2).lan.IsFinishMissionMovie());

  Cab(1).lan.SetBattleTeam(1);
  Cab(2).lan.SetBattleTeam(1);
  TickTo(99);
  EXPECT_EQ(Cab(1).lan.GetBattleTeamPlayerNum(1), 2);
  EXPECT_EQ(Cab(1).lan.GetBattleTeamPlayerNum(0), 0);

  Cab(2).lan.OutMissionMode();
  const LAN_MEMBER own = Cab(2).lan.OwnRecord();
  EXPECT_EQ(own.map_choice, kLanNoMapChoice);
  EXPECT_EQ(own.movie_finished, 0);
  EXPECT_EQ(own.in_mission_mode, 0);
}

// Leaving a mode returns the record to idle: the phase fields of the last
// session are cleared, so that when the same cabinets meet again the
// members are not told of a server that runs at an old address, or of a
// mission that is ready, before anybody has said so.
TEST(MissionSessionLeaving, ThePhaseFieldsOfTheLastSessionAreCleared) {
  struct Case {
    const char* what;
    bool battle;
  };
  const Case cases[] = {{"battle", true}, {"mission", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lantest::Store store;
    store.AddCabinets(2);
    Cabinet& leader = store.Cab(1);
    Cabinet& member = store.Cab(2);
    const auto enter = [&c](Cabinet& cab) {
      cab.game->player_data_mode = c.battle ? 2 : 1;
      c.battle ? cab.lan.InBattleMode() : cab.lan.InMissionMode();
    };
    const auto leave = [&c](Cabinet& cab) { c.battle ? cab.lan.OutBattleMode() : cab.lan.OutMissionMode(); };
    store.TickTo(23);
    enter(leader);
    store.TickTo(34);
    enter(member);
    store.TickTo(45);
    leader.lan.SetBattleServer("10.0.0.5", 27015);
    ASSERT_TRUE(leader.lan.SetServerActivate());
    ASSERT_TRUE(leader.lan.SetMissionReady());
    for (Cabinet* cab : {&leader, &member}) {
      cab->lan.SetMapAndDifficulty(1, 2);
      cab->lan.FinishMissionMovie();
      cab->lan.SetBattleTeam(1);
      cab->lan.RequestTeamDraw();
    }
    store.TickTo(56);
    ASSERT_TRUE(member.lan.IsServerActive());

    leave(leader);
    leave(member);
    const LAN_MEMBER idle = leader.lan.OwnRecord();
    EXPECT_EQ(idle.server_active, 0);
    EXPECT_STREQ(idle.battle_server_address, "");
    EXPECT_EQ(idle.battle_server_port, 0u);
    EXPECT_EQ(idle.mission_ready, 0);
    EXPECT_EQ(idle.map_choice, kLanNoMapChoice);
    EXPECT_EQ(idle.movie_finished, 0);
    EXPECT_EQ(idle.battle_team, kLanNoTeam);
    EXPECT_EQ(idle.drawn_team, kLanNoTeam);

    // The next session of the same cabinets: nothing ready, no server yet.
    store.TickTo(67);
    enter(leader);
    store.TickTo(78);
    enter(member);
    store.TickTo(89);
    ASSERT_TRUE(member.lan.IsAliveLeader());
    EXPECT_FALSE(member.lan.IsServerActive());
    EXPECT_FALSE(member.lan.IsMissionReady());
    char address[32] = "untouched";
    int port = -1;
    member.lan.GetBattleServer(address, &port);
    EXPECT_STREQ(address, "");
    EXPECT_EQ(port, 0);
    EXPECT_FALSE(member.lan.IsMissionSelectEnd());
  }
}

// A lock asked for while idle is no lock at all: the cabinet that asked
// neither closes the next session it joins at two of four, nor founds a
// session as a locked leader that the leader rule can no longer demote.
TEST(MissionSessionLocking, ALockWhileIdleIsNotKept) {
  struct Case {
    const char* what;
    bool founds_with_another;  // else: joins cabinet 1's session
  };
  const Case cases[] = {{"then joins a session", false}, {"then founds one at the same time as another", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lantest::Store store;
    store.AddCabinets(3);
    store.TickTo(23);
    EXPECT_TRUE(store.Cab(2).lan.LockOwnSession());
    EXPECT_EQ(store.Cab(2).lan.OwnRecord().locked, 0u);
    store.Cab(1).lan.InMissionMode();
    if (!c.founds_with_another) store.TickTo(34);
    store.Cab(2).lan.InMissionMode();
    store.TickTo(45);
    ExpectView(store.Cab(1), {0, kLanRoleLeader, 2, true});
    ExpectView(store.Cab(2), {0, kLanRoleMember, 2, true});
    EXPECT_EQ(store.Cab(2).lan.OwnRecord().locked, 0u);
    EXPECT_FALSE(store.Cab(1).lan.IsFullMember());
    // Still open: a third cabinet joins it.
    store.Cab(3).lan.InMissionMode();
    ExpectView(store.Cab(3), {0, kLanRoleMember, 3, true});
    // A lock inside the session still closes it.
    EXPECT_TRUE(store.Cab(2).lan.LockOwnSession());
    store.TickTo(56);
    EXPECT_TRUE(store.Cab(1).lan.IsFullMember());
  }
}

// Recruiting is shown to a cabinet that could join: an idle one, or one in
// the recruiting session.  A cabinet in another session (here a battle
// session beside a mission session that recruits) is not shown the
// mission's countdown.
TEST_F(MissionSession, ACabinetInAnotherSessionIsNotShownTheCountdown) {
  AddCabinets(2);
  TickTo(22);
  Cab(1).lan.InMissionMode();  // session 0, recruiting
  TickTo(34);
  EXPECT_EQ(Cab(2).game->mission_recruiting, 1) << "idle: it could join";
  EXPECT_EQ(Cab(2).game->mission_seconds_left, 29.0f);
  Cab(2).game->player_data_mode = 2;
  Cab(2).lan.InBattleMode();
  ExpectView(Cab(2), {1, kLanRoleLeader, 1, true});
  Cab(2).game->mission_seconds_left = 55.0f;  // what the game shows meanwhile
  TickTo(56);
  EXPECT_EQ(Cab(2).game->mission_recruiting, 0);
  EXPECT_EQ(Cab(2).game->mission_seconds_left, 55.0f);
  EXPECT_EQ(Cab(1).lan.OwnRecord().session, 0) << "the mission session recruits on";
}

// Every socket call of a session's start failed in turn, the way the OS
// fails it: cabinet 1 enters mission mode, then cabinet 2.  A failed send
// or receive costs at most a broadcast or a slice: a few intervals later the
// two agree on one session with one leader, nobody is listed twice and no
// lock is left behind.  A socket that cannot be opened or bound leaves its
// cabinet deaf or mute; even then nobody is listed twice.
TEST(MissionSessionFaults, EverySocketCallFailedInTurn) {
  const auto scenario = [](lantest::Store& store) {
    store.AddCabinets(2);
    store.TickTo(23);
    store.Cab(1).lan.InMissionMode();
    store.TickTo(34);
    store.Cab(2).lan.InMissionMode();
    store.TickTo(56);
  };
  plat::FaultCountdown& faults = plat::datagram_fault_countdown();
  uint64_t calls = 0;
  {
    lantest::Store store;
    faults.count();
    scenario(store);
    calls = faults.calls();
    faults.disarm();
  }
  ASSERT_GT(calls, 10u);
  for (uint64_t k = 1; k <= calls; ++k) {
    SCOPED_TRACE(testing::Message() << "call " << k << " of " << calls);
    lantest::Store store;
    faults.arm(k);
    scenario(store);
    faults.disarm();
    if (faults.failures() == 0) continue;  // the threads made fewer calls this time
    const plat::SeamOp op = faults.first_failure().op;
    store.TickTo(100);
    for (int n = 1; n <= 2; ++n) {
      std::vector<LAN_MEMBER> members = store.Cab(n).lan.Members();
      ASSERT_LE(members.size(), 2u);
      if (members.size() == 2) {
        EXPECT_NE(members[0].address.ipv4[3], members[1].address.ipv4[3]);
      }
      EXPECT_EQ(store.Cab(n).lan.OwnRecord().address.ipv4[3], n);
    }
    if (op == plat::SeamOp::kUdpOpen || op == plat::SeamOp::kUdpBind) continue;
    SCOPED_TRACE(static_cast<int>(op));
    ExpectView(store.Cab(1), {0, kLanRoleLeader, 2, true});
    ExpectView(store.Cab(2), {0, kLanRoleMember, 2, true});
    EXPECT_EQ(store.Cab(1).lan.OwnRecord().locked, 0u);
    EXPECT_EQ(store.Cab(2).lan.OwnRecord().locked, 0u);
  }
}

}  // namespace
