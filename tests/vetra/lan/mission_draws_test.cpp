// The decisions every cabinet draws from its own table: the stage vote, the
// team draw, the battle line-up with computer players, mission unlocking;
// and the property they rest on, that cabinets holding the same table
// decide alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "lan_cabinets.h"
#include "vetra/lan/lan_random.h"

namespace {

using lantest::Cabinet;
using lantest::CabinetAddress;

// Shift_JIS (CP932) bytes from their hex form, for the names the library
// writes.
std::string Sjis(const char* hex) {
  std::string bytes;
  for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  }
  return bytes;
}
const std::string kBlue1 = Sjis("8375838b815b81408250");          // "ブルー　１"
const std::string kRedComputer1 = Sjis("90d48262826e826c8250");   // "赤ＣＯＭ１"
const std::string kBlueComputer1 = Sjis("90c28262826e826c8250");  // "青ＣＯＭ１"
const std::string kBlueComputer2 = Sjis("90c28262826e826c8251");  // "青ＣＯＭ２"
const std::string kNoStore = Sjis("817c817c817c");                // "－－－"
const std::string kBlueWord = Sjis("8375838b815b");               // "ブルー"
const std::string kRedWord = Sjis("838c83628368");                // "レッド"

TEST(LanRandom, SeededWithOne) {
  CLanRandom random(1);
  EXPECT_EQ(random.Next(), 41);
  EXPECT_EQ(random.Next(), 18467);
  EXPECT_EQ(random.Next(), 6334);
}

LAN_MEMBER Member(int n, uint32_t kind, uint32_t role) {
  LAN_MEMBER record;
  ClearLanMember(record);
  record.in_use = 1;
  record.player_id = 1;  // no card
  std::snprintf(record.name, sizeof record.name, "CAB%d", n);
  record.character_id = 1;
  record.session = 0;
  record.session_kind = kind;
  record.role = role;
  record.battle_team = kLanNoTeam;
  record.drawn_team = kLanNoTeam;
  return record;
}

// Cabinet 1 leads session 0; the test plays its members' datagrams.
class SessionTable : public lantest::LanCabinets {
 protected:
  void SetUp() override { AddCabinets(1); }
  CMissionLan& Lan() { return Cab(1).lan; }
  // A member's datagram, twice: the first only lists it.
  void Hear(int n, const LAN_MEMBER& record) {
    const LAN_ADDRESS from = MakeLanAddress(plat::Ipv4Endpoint{CabinetAddress(n), CUdpSocket::kLanPort});
    for (int i = 0; i < 2; ++i) {
      Lan().HandleDatagram(from, reinterpret_cast<const uint8_t*>(&record), static_cast<int>(kLanMemberSize));
    }
  }
  std::string NameOf(int n) {
    for (const LAN_MEMBER& m : Lan().Members()) {
      if (m.address.ipv4[3] == n) return m.name;
    }
    return "?";
  }
};

// The votes of the own cabinet (first) and its members: the winner and
// where a tie goes.
TEST_F(SessionTable, StageVote) {
  struct Vote {
    int map, difficulty;
  };
  struct Case {
    const char* what;
    Vote votes[4];  // the own cabinet's, then cabinets 2..4
    int group, index;
  };
  const Case cases[] = {
      {"a tie goes to the higher index", {{0, 1}, {0, 1}, {2, 0}, {2, 0}}, 2, 0},
      {"the majority", {{1, 1}, {1, 1}, {2, 2}, {0, 0}}, 1, 1},
      {"nobody chose", {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}, 2, 2},
      {"choices outside the table count for none", {{7, 0}, {1, -3}, {0, 2}, {-1, 0}}, 0, 2},
  };
  Lan().InMissionMode();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lan().SetMapAndDifficulty(c.votes[0].map, c.votes[0].difficulty);
    for (size_t i = 1; i < 4; ++i) {
      LAN_MEMBER m = Member(static_cast<int>(i) + 1, kLanKindMission, kLanRoleMember);
      m.map_choice = static_cast<int8_t>(c.votes[i].map);
      m.difficulty_choice = static_cast<int8_t>(c.votes[i].difficulty);
      Hear(static_cast<int>(i) + 1, m);
    }
    Lan().LotMissionStage();
    EXPECT_EQ(Cab(1).game->mission_group, c.group);
    EXPECT_EQ(Cab(1).game->mission_index, c.index);
  }
}

// Three wish either team and one wishes red: the first of the three in rank
// order goes blue, and the teams end two and two.
TEST_F(SessionTable, EitherWishesFillTheSmallerTeam) {
  Cab(1).game->player_data_mode = 2;
  Lan().InBattleMode();
  Lan().SetBattleTeam(1);  // cabinet 1 has the lowest rank: last in the draw
  for (int n = 2; n <= 4; ++n) {
    LAN_MEMBER m = Member(n, kLanKindBattle, kLanRoleMember);
    m.battle_team = 2;
    m.drawn_team = kLanTeamDrawRequested;
    Hear(n, m);
  }
  EXPECT_FALSE(Lan().IsTeamDrawDone());  // the own cabinet has not asked
  Lan().RequestTeamDraw();
  EXPECT_TRUE(Lan().IsTeamDrawDone());
  EXPECT_EQ(NameOf(4), kBlue1);  // the highest rank: first in the draw
  int blue = 0, red = 0;
  for (int n = 1; n <= 4; ++n) {
    const std::string name = NameOf(n);
    if (name.compare(0, kBlueWord.size(), kBlueWord) == 0) ++blue;
    if (name.compare(0, kRedWord.size(), kRedWord) == 0) ++red;
  }
  EXPECT_EQ(blue, 2);
  EXPECT_EQ(red, 2);
  EXPECT_EQ(Lan().OwnRecord().drawn_team, 1);  // its wish stands
  EXPECT_EQ(Cab(1).game->own_drawn_team, 1);
  // Received only once every member has published its team.
  EXPECT_FALSE(Lan().IsTeamDrawReceived());
}

// A card player keeps its name in the draw and uses up no numeral.
TEST_F(SessionTable, CardPlayersKeepTheirNames) {
  Cab(1).game->player_data_mode = 2;
  Lan().InBattleMode();
  Lan().SetBattleTeam(0);
  Lan().RequestTeamDraw();
  LAN_MEMBER card = Member(3, kLanKindBattle, kLanRoleMember);
  card.player_id = 5000;
  std::strcpy(card.name, "CARD");
  card.battle_team = 0;
  card.drawn_team = kLanTeamDrawRequested;
  Hear(3, card);
  EXPECT_TRUE(Lan().IsTeamDrawDone());
  EXPECT_EQ(NameOf(3), "CARD");
  EXPECT_EQ(std::string(Lan().OwnRecord().name), kBlue1);
}

// A session far over a battle's size (a table nobody should hold): the
// draw still ends, and only numerals 1 to 9 name players; the others keep
// their names.
TEST_F(SessionTable, NumeralsEndAtNine) {
  Cab(1).game->player_data_mode = 2;
  Lan().InBattleMode();
  Lan().SetBattleTeam(0);
  Lan().RequestTeamDraw();
  for (int n = 2; n <= 24; ++n) {
    LAN_MEMBER m = Member(n, kLanKindBattle, kLanRoleMember);
    m.battle_team = 0;
    m.drawn_team = kLanTeamDrawRequested;
    Hear(n, m);
  }
  EXPECT_TRUE(Lan().IsTeamDrawDone());
  int named[2] = {0, 0};
  for (const LAN_MEMBER& m : Lan().Members()) {
    const std::string name = m.name;
    if (name.compare(0, kBlueWord.size(), kBlueWord) == 0) ++named[0];
    if (name.compare(0, kRedWord.size(), kRedWord) == 0) ++named[1];
  }
  EXPECT_LE(named[0], 9);
  EXPECT_LE(named[1], 9);
  EXPECT_GE(named[0] + named[1], 9);
}

// The battle line-up with 3 red and 2 blue members: the members in their
// teams' places in table order, computer players numbered per team in the
// others, with the history of the session's greatest class.
TEST_F(SessionTable, BattleLineUpWithComputerPlayers) {
  Cab(1).game->player_data_mode = 2;
  Lan().InBattleMode();
  Lan().SetBattleTeam(1);
  const int teams[] = {1, 1, 0, 0};  // cabinets 2..5
  for (int n = 2; n <= 5; ++n) {
    LAN_MEMBER m = Member(n, kLanKindBattle, kLanRoleMember);
    m.battle_team = static_cast<int16_t>(teams[n - 2]);
    m.player_id = n == 2 ? 1 : 200 + n;
    m.class_id = static_cast<uint8_t>(n);  // greatest class 5
    m.versus_mvp_count = 9;
    std::strcpy(m.history_date, "2026-01-02 03:04:05");
    m.history_totals[0] = 11;
    Hear(n, m);
  }
  Lan().SetBattleMemberData();
  const ZEF_BATTLE_MEMBER* slots = Cab(1).game->battle_members;
  // Red places 0..3: cabinet 1 (own, no card), 2 (no card), 3; a computer.
  EXPECT_EQ(slots[0].record.player_id, Lan().OwnRecord().rank + 1);
  EXPECT_EQ(Cab(1).game->player_id, Lan().OwnRecord().rank + 1);
  EXPECT_EQ(slots[1].record.player_id, 2);  // rank 1, plus 1
  EXPECT_STREQ(slots[1].record.player_name, "CAB2");
  EXPECT_EQ(slots[1].record.mvp_count, 9);
  EXPECT_STREQ(slots[1].record.play_date, "2026-01-02 03:04:05");
  EXPECT_EQ(slots[1].history_count, 11);
  EXPECT_EQ(slots[1].record.class_id, 2);
  EXPECT_STREQ(slots[1].prefecture, kNoStore.c_str());
  EXPECT_EQ(slots[2].record.player_id, 203);
  EXPECT_EQ(slots[3].record.player_id, 0);
  EXPECT_EQ(std::string(slots[3].record.player_name), kRedComputer1);
  // Blue places 4..7: cabinets 4 and 5, then two computers.
  EXPECT_EQ(slots[4].record.player_id, 204);
  EXPECT_EQ(slots[5].record.player_id, 205);
  EXPECT_EQ(std::string(slots[6].record.player_name), kBlueComputer1);
  EXPECT_EQ(std::string(slots[7].record.player_name), kBlueComputer2);
  for (const int k : {3, 6, 7}) {
    SCOPED_TRACE(k);
    const ZEF_BATTLE_MEMBER& computer = slots[k];
    EXPECT_GE(computer.record.character_id, 1);
    EXPECT_LE(computer.record.character_id, 2);
    EXPECT_GE(computer.record.job_id, 1);
    EXPECT_LE(computer.record.job_id, 5);
    EXPECT_EQ(computer.record.class_id, 5);
    EXPECT_EQ(computer.record.level_id, 1);
    EXPECT_EQ(computer.record.emblem_id, 83);
    EXPECT_STREQ(computer.record.play_date, "2000-01-23 12:34:56");
    EXPECT_STREQ(computer.store_name, kNoStore.c_str());
    EXPECT_EQ(computer.history_count, 20);
    EXPECT_EQ(computer.win_sum, 10);
    EXPECT_EQ(computer.defeat_sum, 80);
    EXPECT_EQ(computer.restart_sum, 60);
  }
}

// Five members want the red team: the fifth finds no place.
TEST_F(SessionTable, AFullTeamTakesNobodyMore) {
  Cab(1).game->player_data_mode = 2;
  Lan().InBattleMode();
  Lan().SetBattleTeam(1);
  for (int n = 2; n <= 5; ++n) {
    LAN_MEMBER m = Member(n, kLanKindBattle, kLanRoleMember);
    m.battle_team = 1;
    m.player_id = 200 + n;
    Hear(n, m);
  }
  Lan().SetBattleMemberData();
  const ZEF_BATTLE_MEMBER* slots = Cab(1).game->battle_members;
  EXPECT_EQ(slots[3].record.player_id, 204);
  for (int k = 4; k < 8; ++k) EXPECT_EQ(slots[k].record.player_id, 0) << k;
}

// Missions unlock from the members' clear counts: a cleared mission, the
// one after it in its group, and the first of every group.
TEST_F(SessionTable, OpenMissionUnlocksFromTheClearCounts) {
  Lan().InMissionMode();
  LAN_MEMBER m = Member(2, kLanKindMission, kLanRoleMember);
  m.clear_count_single[3] = 1;  // group 1, mission 0
  m.clear_count_multi[7] = 2;   // group 2, mission 1
  Hear(2, m);
  Lan().OpenMission();
  const bool expected[9] = {true, false, false, true, true, false, true, true, true};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(Cab(1).game->mission_unlock[k], expected[k]) << k;
}

// Unlocking the missions ends the mission count copy: what the game's
// record 0 holds afterwards (the results of the mission now played) is not
// published until the next mission mode.
TEST_F(SessionTable, OpenMissionStopsTheCountCopy) {
  Lan().InMissionMode();
  MEMBER_RECORD_MISSION& record = Cab(1).game->mission_members[0];
  record.clear_count_single[0] = 3;
  Tick();
  EXPECT_EQ(Lan().OwnRecord().clear_count_single[0], 3);
  Lan().OpenMission();
  record.clear_count_single[0] = 9;
  Tick();
  EXPECT_EQ(Lan().OwnRecord().clear_count_single[0], 3);
}

// "ブルー　３", "レッド　１": a team word, a full-width space and a
// full-width digit (CP932 0x82 0x4F + digit).
std::string PlayerNameOf(const std::string& word, int digit) {
  return word + "\x81\x40" + std::string{'\x82', static_cast<char>(0x4F + digit)};
}

// The draws pinned to their seed: a store may run two builds side by side,
// and their cabinets must draw alike.  The leader (the own cabinet, a card
// player) seeds with 2 + 3 + 1 + 4 + 5 + 4321 (its custom skin left out).
// Cabinets 2..8 have no card; the draw names them by team and numeral.
struct SeededDrawCase {
  const char* what;
  int wish;            // every member's, the own cabinet's too
  const char* teams;   // the draw's teams of cabinets 8..2 (highest rank first), then the own: B or R
  const char* lineup;  // the computers' character, job and skin in places 0..7
};

void PrintTo(const SeededDrawCase& c, std::ostream* os) { *os << c.what; }

// The line-up's computers from that seed: the same for both cases.
constexpr char kSeededLineUp[] = "142 111 152 211 122 212 121 252 ";

class SessionTableSeeds : public SessionTable, public testing::WithParamInterface<SeededDrawCase> {};

TEST_P(SessionTableSeeds, TheDrawsFollowTheirSeed) {
  const SeededDrawCase& c = GetParam();
  lantest::Game& game = *Cab(1).game;
  game.player_data_mode = 2;
  game.player_id = 4321;
  std::strcpy(game.player_name, "LEADER");
  game.character_id = 2;
  game.job_id = 3;
  game.skin_id = 1;
  game.custom_skin_id = 7;
  game.class_id = 4;
  game.level_id = 5;
  Lan().InBattleMode();
  ASSERT_TRUE(Lan().IsLeader());

  // Before anybody has a team, every place of the line-up is a computer.
  Lan().SetBattleMemberData();
  std::string lineup;
  for (const ZEF_BATTLE_MEMBER& slot : Cab(1).game->battle_members) {
    lineup += std::to_string(slot.record.character_id) + std::to_string(slot.record.job_id) +
              std::to_string(slot.record.skin_id) + " ";
  }
  EXPECT_EQ(lineup, c.lineup);

  Lan().SetBattleTeam(c.wish);
  Lan().RequestTeamDraw();
  for (int n = 2; n <= 8; ++n) {
    LAN_MEMBER m = Member(n, kLanKindBattle, kLanRoleMember);
    m.battle_team = static_cast<int16_t>(c.wish);
    m.drawn_team = kLanTeamDrawRequested;
    Hear(n, m);
  }
  ASSERT_TRUE(Lan().IsTeamDrawDone());
  std::string teams;
  int numerals[2] = {0, 0};
  for (int n = 8; n >= 2; --n) {
    const bool blue = NameOf(n).compare(0, kBlueWord.size(), kBlueWord) == 0;
    teams += blue ? 'B' : 'R';
    // Numbered in rank order within each team.
    EXPECT_EQ(NameOf(n), PlayerNameOf(blue ? kBlueWord : kRedWord, ++numerals[blue ? 0 : 1])) << n;
  }
  teams += Lan().OwnRecord().drawn_team == 0 ? 'B' : 'R';
  EXPECT_EQ(teams, c.teams);
  EXPECT_EQ(Cab(1).game->own_drawn_team, Lan().OwnRecord().drawn_team);
  EXPECT_STREQ(Lan().OwnRecord().name, "LEADER") << "a card player keeps its name";
}

INSTANTIATE_TEST_SUITE_P(Golden, SessionTableSeeds,
                         testing::Values(SeededDrawCase{"AllBlue", 0, "RBRRBRBB", kSeededLineUp},
                                         SeededDrawCase{"AllEither", 2, "BRRBRBRB", kSeededLineUp}),
                         [](const testing::TestParamInfo<SeededDrawCase>& info) { return info.param.what; });

// Six cabinets of a battle session all wish blue.  Each draws from its own
// table; the teams they publish make one assignment, at most four blue,
// and every cabinet then lines up the same teams and computer players.
class BattleDraw : public lantest::LanCabinets {};

TEST_F(BattleDraw, CabinetsWithTheSameTableDrawTheSameTeams) {
  AddCabinets(6);
  for (int n = 1; n <= 6; ++n) Cab(n).game->player_data_mode = 2;
  TickTo(23);
  for (int n = 1; n <= 6; ++n) Cab(n).lan.InBattleMode();
  TickTo(44);  // one leader, five members
  for (int n = 1; n <= 6; ++n) {
    Cab(n).lan.SetBattleTeam(0);
    Cab(n).lan.RequestTeamDraw();
  }
  EXPECT_FALSE(Cab(1).lan.IsTeamDrawDone());  // the others' requests are not heard yet
  TickTo(55);
  for (int n = 1; n <= 6; ++n) EXPECT_TRUE(Cab(n).lan.IsTeamDrawDone()) << n;
  EXPECT_FALSE(Cab(1).lan.IsTeamDrawReceived());
  TickTo(66);
  for (int n = 1; n <= 6; ++n) EXPECT_TRUE(Cab(n).lan.IsTeamDrawReceived()) << n;
  std::vector<int16_t> first;
  for (const LAN_MEMBER& m : Cab(1).lan.Members()) first.push_back(m.battle_team);
  int blue = 0;
  for (const int16_t t : first) blue += t == 0;
  EXPECT_LE(blue, 4);
  EXPECT_GE(static_cast<int>(first.size()) - blue, 2);
  // The same teams on every cabinet, listed in table order of cabinet 1.
  for (int n = 2; n <= 6; ++n) {
    for (const LAN_MEMBER& m : Cab(n).lan.Members()) {
      EXPECT_EQ(m.battle_team, first.at(static_cast<size_t>(m.address.ipv4[3] - 1))) << n;
    }
  }
  TickTo(77);  // the names the draw gave have gone out
  // Each cabinet lists its own record first, so the members take their
  // team's places in another order on each; the teams and the computer
  // players are the same everywhere.
  const auto teams_of = [](Cabinet& c) {
    std::vector<std::vector<int>> teams(2);
    for (int k = 0; k < 8; ++k) teams[k < 4 ? 0 : 1].push_back(c.game->battle_members[k].record.player_id);
    for (auto& team : teams) std::sort(team.begin(), team.end());
    return teams;
  };
  for (int n = 1; n <= 6; ++n) Cab(n).lan.SetBattleMemberData();
  for (int n = 2; n <= 6; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(teams_of(Cab(n)), teams_of(Cab(1)));
    for (int k = 0; k < 8; ++k) {
      if (Cab(1).game->battle_members[k].record.player_id != 0) continue;
      EXPECT_EQ(std::memcmp(&Cab(n).game->battle_members[k], &Cab(1).game->battle_members[k],
                            sizeof Cab(1).game->battle_members[k]),
                0)
          << "computer in place " << k;
    }
  }
}

// Every cabinet lines up the same teams whatever the order of the
// datagrams.  Cabinet 1 sees the draw received and builds its line-up after
// cabinet 2's next datagram has come, which still carries cabinet 2's wish
// ("either") in its battle team: cabinet 2 has not yet seen the draw
// received itself, because it polls late or lost a datagram.
TEST(BattleDrawOrder, EveryCabinetLinesUpTheSameTeams) {
  struct Case {
    const char* what;
    bool cabinet2_polls_late;
    bool cabinet2_loses_a_datagram;
  };
  const Case cases[] = {
      {"all poll at once", false, false},
      {"cabinet 2 polls one broadcast late", true, false},
      {"cabinet 2 loses cabinet 3's drawn team", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lantest::Store store;
    store.AddCabinets(3);
    for (int n = 1; n <= 3; ++n) {
      store.Cab(n).game->player_data_mode = 2;
      store.Cab(n).game->player_id = 5000 + n;
    }
    store.TickTo(23);
    for (int n = 1; n <= 3; ++n) store.Cab(n).lan.InBattleMode();
    store.TickTo(44);
    for (int n = 1; n <= 3; ++n) {
      ASSERT_EQ(store.Cab(n).lan.GetTeamPlayerNum(), 3) << n;
      store.Cab(n).lan.SetBattleTeam(2);
      store.Cab(n).lan.RequestTeamDraw();
    }
    store.TickTo(55);
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(store.Cab(n).lan.IsTeamDrawDone()) << n;
    // The drawn teams go out at 66.
    if (c.cabinet2_loses_a_datagram) {
      store.lan_.Partition({{CabinetAddress(1), CabinetAddress(2)}, {CabinetAddress(1), CabinetAddress(3)}});
    }
    store.TickTo(66);
    store.lan_.Heal();
    bool received[4] = {};
    const auto poll = [&](int n) {
      if (!received[n]) received[n] = store.Cab(n).lan.IsTeamDrawReceived();
    };
    poll(1);
    poll(3);
    if (!c.cabinet2_polls_late) poll(2);
    EXPECT_TRUE(received[1]);
    EXPECT_EQ(received[2], !c.cabinet2_polls_late && !c.cabinet2_loses_a_datagram);
    store.TickTo(77);  // cabinet 2's next datagram: its wish if it has not seen the draw received
    store.Cab(1).lan.SetBattleMemberData();
    poll(2);
    ASSERT_TRUE(received[2]);
    store.Cab(2).lan.SetBattleMemberData();
    store.Cab(3).lan.SetBattleMemberData();

    const auto teams_of = [](Cabinet& cab) {
      std::vector<std::vector<int>> teams(2);
      for (int k = 0; k < 8; ++k) {
        const int id = cab.game->battle_members[k].record.player_id;
        if (id != 0) teams[k < 4 ? 0 : 1].push_back(id);
      }
      for (auto& team : teams) std::sort(team.begin(), team.end());
      return teams;
    };
    const std::vector<std::vector<int>> first = teams_of(store.Cab(1));
    EXPECT_EQ(first[0].size() + first[1].size(), 3u) << "every member in a place";
    for (int n = 2; n <= 3; ++n) EXPECT_EQ(teams_of(store.Cab(n)), first) << n;
    int red = 0;
    for (int n = 1; n <= 3; ++n) red += store.Cab(n).lan.GetBattleTeamPlayerNum(1);
    EXPECT_EQ(red, 3 * static_cast<int>(first[0].size())) << "the counts follow the draw too";
  }
}

}  // namespace
