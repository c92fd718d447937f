// The road of a card, end to end through the exports: a card in the
// simulated reader, the card poll thread's card flow statuses, the login,
// the read of the player's data into the game state, and the registration
// of a card the lobby does not know.  The reader runs on the simulated JVS
// bus, the lobby on the simulated service with its stored accounts; the
// 16 ms poll and the bus run in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "lobby_fixture.h"
#include "sim/jvs/jvs_bus.h"
#include "vekman.h"
#include "vekman/library.h"
#include "vetra.h"
#include "vetra/core/card_poll.h"
#include "vetra/lobby/lobby_record.h"

namespace {

using vetratest::eventually;

constexpr const char* kKnownCard = "4410000000000001";

// The calls of the read of the player's data after its card and character
// requests, for a player who may not enter the running event (or none runs).
const std::vector<std::string> kProfileLoad = {
    "LobbyRecordBattle get",        "LobbyRecordBattleVs get",        "LobbyMapSchedule get",
    "LobbyRecordBattleSingle getAll", "LobbyRecordBattleHistory getSum", "LobbyEvent get",
    "LobbyRecordMission getAll",    "LobbyRecordStory getAll",
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// b appears in a in order, other values between allowed.
bool in_order(const std::vector<int>& a, const std::vector<int>& b) {
  size_t j = 0;
  for (int v : a) {
    if (j < b.size() && v == b[j]) ++j;
  }
  return j == b.size();
}

class CardRoad : public vetratest::LobbyTest {
 protected:
  void SetUp() override {
    StartLobby("127.0.0.13");
    bus_ = std::make_unique<jvssim::JvsBus>(1, clock_);
    bus_->register_as("COM2");
    vek::set_clock(clock_);
    g_CardPoll.SetClockForTesting(&clock_);
    ASSERT_TRUE(Vek_Init());
    ASSERT_TRUE(eventually([] { return Vek_IsEnable(); }));
    Vek_EnableCardIn();
    g_CardPoll.SetStatusObserverForTesting([this](int32_t s) {
      std::lock_guard<std::mutex> lock(statuses_mutex_);
      statuses_.push_back(s);
    });
    ASSERT_TRUE(eventually([] { return ZEFNET_GetState() == 1; }));
  }
  void TearDown() override {
    g_CardPoll.SetStatusObserverForTesting(nullptr);
    g_Vetra.SetWorkerHookForTesting(nullptr);
    Vek_Exit();
    g_CardPoll.SetClockForTesting(nullptr);
    vetratest::LobbyTest::TearDown();
  }

  // A command's worker waits until the card poll has shown the command's
  // own status (login 5, read 6, registration 7): on loopback a command can
  // otherwise end between two cycles, and its status is never shown.
  static void ShowEveryCommand() {
    g_Vetra.SetWorkerHookForTesting([](const CVetra::Arguments& a) {
      int shown = 0;
      switch (a.command) {
        case CVetra::kCmdLogin: shown = 5; break;
        case CVetra::kCmdRequestUser: shown = 6; break;
        case CVetra::kCmdRegistUser: shown = 7; break;
        default: return;
      }
      eventually([shown] { return g_CardPoll.GetStatus() == shown; }, 10);
    });
  }

  std::vector<int> TakeStatuses() {
    std::lock_guard<std::mutex> lock(statuses_mutex_);
    std::vector<int> s;
    s.swap(statuses_);
    return s;
  }

  // The card goes in; the game takes its id and logs the player in.
  void InsertAndLogin(const std::string& id) {
    jvssim::Card card;
    card.id = id;
    bus_->insert_card(card);
    ASSERT_TRUE(eventually([] { return VetraCard_GetState() == 5; }));
    char buffer[32] = {};
    ASSERT_TRUE(VetraCard_GetID(buffer));
    std::memcpy(g_Global.card_id, buffer, sizeof buffer);
    EXPECT_EQ(Vetra_LoginUser(g_Global.card_id), 0);
  }

  void EjectAndTake() {
    ZEFNET_EjectCard();
    ASSERT_TRUE(eventually([&] { return bus_->card_position() == jvssim::CardPosition::Mouth; }));
    bus_->take_card();
    ASSERT_TRUE(eventually([] { return ZEFNET_GetState() == 1; }));
  }

  int SeedPlayer(const std::string& card, const char* name = "ALICE", int uses = svcsim::kDefaultCardUses) {
    svcsim::PlayerSeed seed;
    seed.name = name;
    seed.character_id = 2;
    seed.job_id = 3;
    seed.skin_id = 1;
    seed.class_id = 4;
    seed.level_id = 7;
    seed.card_id = card;
    seed.card_uses = uses;
    return store_.add_player(seed);
  }

  plat::ScaledClock clock_{0.05};
  std::unique_ptr<jvssim::JvsBus> bus_;
  std::mutex statuses_mutex_;
  std::vector<int> statuses_;
};

TEST_F(CardRoad, NoCardAndCardsOfAForeignKindStartNothing) {
  EXPECT_EQ(ZEFNET_GetState(), 1);
  ZEFNET_ClearState();  // overwritten by the next cycle
  EXPECT_TRUE(eventually([] { return ZEFNET_GetState() == 1; }));

  for (const char* id : {"1234567890123456", "4400000000000000", "4430000000000000"}) {
    SCOPED_TRACE(id);
    jvssim::Card card;
    card.id = id;
    bus_->insert_card(card);
    ASSERT_TRUE(eventually([] { return ZEFNET_GetState() == -5; }));
    EjectAndTake();
  }
  EXPECT_TRUE(TakeCalls().empty());  // the library logs nobody in by itself
  EXPECT_EQ(Vetra_GetState(), 0);
}

TEST_F(CardRoad, AKnownCardLogsInAndItsPlayerReachesTheGame) {
  const int player = SeedPlayer(kKnownCard);
  ASSERT_GT(player, 0);
  // Mission 2 cleared alone.
  {
    CLobbyRecordMission put;
    put.Set_player_id(player);
    put.Set_mission_id(2);
    put.Set_high_score(100);
    put.Set_clear_time(5000);
    put.Set_defeat_num(0);
    put.Set_death_num(0);
    put.Set_clear_flag(1);
    put.Set_top_flag(0);
    put.Set_sm_flag(0);
    ASSERT_EQ(put.Put(), 1);
  }
  TakeCalls();
  TakeStatuses();
  ShowEveryCommand();

  InsertAndLogin(kKnownCard);
  ASSERT_TRUE(eventually([] { return ZEFNET_GetState() == 10; }));
  EXPECT_EQ(Vetra_GetState(), 11);
  EXPECT_TRUE(in_order(TakeStatuses(), {5, 6, 10}));
  EXPECT_EQ(TakeCalls(), concat({"LobbyCard check", "LobbyCard get", "LobbyChara get"}, kProfileLoad));

  EXPECT_STREQ(g_Global.player_name, "ALICE");
  EXPECT_EQ(g_Global.player_id, player);
  EXPECT_EQ(g_Global.character_id, 2);
  EXPECT_EQ(g_Global.job_id, 3);
  EXPECT_EQ(g_Global.skin_id, 1);
  EXPECT_EQ(g_Global.class_id, 4);
  EXPECT_EQ(g_Global.level_id, 7);
  EXPECT_EQ(g_Global.limit_count, svcsim::kDefaultCardUses);
  EXPECT_EQ(Vetra_GetCardLimit(), svcsim::kDefaultCardUses);
  EXPECT_EQ(g_Global.emblem_id, g_Global.GetDefaultEmblemID(4));  // no emblem of his own
  EXPECT_EQ(g_Global.mission_records[1].clear_count_single, 1);
  const bool unlocked[9] = {true, true, true, true, false, false, true, false, false};
  for (int m = 0; m < 9; ++m) EXPECT_EQ(g_Global.mission_unlock[m], unlocked[m]) << "mission " << m + 1;

  EjectAndTake();
  EXPECT_EQ(g_Global.player_name[0], '\0');  // the game forgot the player
}

// What the card check answers, and what the game sees.
TEST_F(CardRoad, LoginOutcomesByCardStatus) {
  struct Case {
    const char* name;
    int card_status;  // forced on the stored card
    int uses;
    std::vector<int> statuses;  // seen in this order
    int final_status;
    bool data_delivered;
  };
  const Case cases[] = {
      {"not registered", 0, 50, {5, -1}, -1, false},
      {"suspended", 2, 50, {5, -2}, -2, false},
      {"expired", 3, 50, {5, -4}, -4, false},
      {"lost", 5, 50, {5, -2}, -2, false},
      {"moved to another card", 6, 50, {5, -2}, -2, false},
      {"old kind: -8 for a cycle, then the read", 4, 50, {5, -8, 6, 10}, 10, true},
      {"uses exhausted: the data arrives all the same", 1, 0, {5, 6, -3}, -3, true},
  };
  ShowEveryCommand();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char id[17];
    std::snprintf(id, sizeof id, "44210000000001%02d", ++n);
    if (c.card_status == 0) {
      ASSERT_TRUE(store_.add_card(id));
    } else {
      ASSERT_GT(SeedPlayer(id, "BOB", c.uses), 0);
      ASSERT_TRUE(store_.force_card_status(id, c.card_status));
    }
    std::memset(g_Global.player_name, 0, sizeof g_Global.player_name);
    TakeStatuses();

    InsertAndLogin(id);
    // Settled: no command runs, and the poll has seen that for two cycles.
    ASSERT_TRUE(eventually([&] { return !g_Vetra.IsBusy() && ZEFNET_GetState() == c.final_status; }));
    const uint64_t cycles = g_CardPoll.CyclesForTesting();
    ASSERT_TRUE(eventually([&] { return g_CardPoll.CyclesForTesting() > cycles + 2; }));
    EXPECT_EQ(ZEFNET_GetState(), c.final_status);
    EXPECT_TRUE(in_order(TakeStatuses(), c.statuses));
    EXPECT_STREQ(g_Global.player_name, c.data_delivered ? "BOB" : "");
    if (c.final_status == -3) {
      EXPECT_EQ(Vetra_GetState(), 7);
      EXPECT_EQ(Vetra_GetError(), -3);
      EXPECT_EQ(Vetra_GetCardLimit(), 0);
      EXPECT_EQ(g_Global.limit_count, 0);
    }
    EjectAndTake();
    Vetra_LogoutUser();  // the next card starts from an idle service
  }
}

TEST_F(CardRoad, TheTestCardRunsTheSameChainWithoutTheReader) {
  SeedPlayer("4411000000000077", "TESTER");
  g_CardPoll.PauseForTesting();  // the game sets its test card before the library polls
  std::strcpy(g_Global.test_card_id, "4411000000000077");
  g_CardPoll.ResumeForTesting();
  ASSERT_TRUE(eventually([] { return VetraCard_GetState() == 5; }));
  std::strcpy(g_Global.card_id, g_Global.test_card_id);
  Vetra_LoginUser(g_Global.card_id);
  ASSERT_TRUE(eventually([] { return ZEFNET_GetState() == 10; }));
  EXPECT_STREQ(g_Global.player_name, "TESTER");
  EXPECT_EQ(Vek_GetCardState(), 0);  // the reader never saw a card
  g_CardPoll.PauseForTesting();
  std::memset(g_Global.test_card_id, 0, sizeof g_Global.test_card_id);
  g_CardPoll.ResumeForTesting();
  ASSERT_TRUE(eventually([] { return ZEFNET_GetState() == 1; }));
}

// A card taken out while its player's data loads: the data is not copied
// and the read's success stays unacknowledged (state 6).
TEST_F(CardRoad, ACardTakenOutDuringTheReadIsNotCopied) {
  SeedPlayer(kKnownCard);
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<bool> read_started{false};
  g_Vetra.SetWorkerHookForTesting([&](const CVetra::Arguments& a) {
    if (a.command != CVetra::kCmdRequestUser) return;
    read_started = true;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return open; });
  });
  InsertAndLogin(kKnownCard);
  ASSERT_TRUE(eventually([&] { return read_started.load(); }));
  EjectAndTake();
  {
    std::lock_guard<std::mutex> lock(m);
    open = true;
  }
  cv.notify_all();
  g_Vetra.WaitUntilIdle();
  EXPECT_EQ(Vetra_GetState(), 6);
  const uint64_t cycles = g_CardPoll.CyclesForTesting();
  ASSERT_TRUE(eventually([&] { return g_CardPoll.CyclesForTesting() > cycles + 5; }));
  EXPECT_EQ(Vetra_GetState(), 6);
  EXPECT_EQ(g_Global.player_name[0], '\0');
}

// The lobby fails in the middle of the profile load: 7 / -5 (status -7),
// and what was already read stays in the game state.
TEST_F(CardRoad, ALobbyFailingMidReadKeepsWhatWasRead) {
  const int player = SeedPlayer(kKnownCard);
  svcsim::BattleTotals totals;
  totals.battle_point = 1234;
  totals.win_num = 5;
  ASSERT_TRUE(store_.set_battle_totals(player, totals));
  service().inject(svcsim::Fault::status(500).for_path("/zeflobby/LobbyRecordMission.cgi"), svcsim::kUntilCleared);
  g_Global.mission_records[0].high_score = 77;  // not reached: stays

  InsertAndLogin(kKnownCard);
  ASSERT_TRUE(eventually([] { return ZEFNET_GetState() == -7; }));
  EXPECT_EQ(Vetra_GetState(), 7);
  EXPECT_EQ(Vetra_GetError(), -5);
  EXPECT_EQ(g_Global.battle_record.battle_point, 1234);
  EXPECT_EQ(g_Global.battle_record.win_count, 5);
  EXPECT_EQ(g_Global.mission_records[0].high_score, 77);
  EXPECT_EQ(g_Global.player_name[0], '\0');  // never copied
}

TEST_F(CardRoad, ANewCardRegistersAndItsRecordsLoad) {
  const char* id = "4420000000000555";
  ASSERT_TRUE(store_.add_card(id));
  InsertAndLogin(id);
  ASSERT_TRUE(eventually([] { return ZEFNET_GetState() == -1; }));
  TakeCalls();
  TakeStatuses();

  // The game asks the new player for a name and a character.
  std::strcpy(g_Global.player_name, "NEWBIE");
  g_Global.character_id = 1;
  g_Global.job_id = 2;
  g_Global.skin_id = 2;
  g_Global.class_id = 3;
  g_Global.level_id = 1;
  const int table[] = {100, 200, 300, 400};
  std::copy(std::begin(table), std::end(table), g_Global.class_table);
  ShowEveryCommand();
  ZEFNET_RegistUser();
  ASSERT_TRUE(eventually([] { return ZEFNET_GetState() == 11; }));
  g_Vetra.WaitUntilIdle();
  EXPECT_EQ(Vetra_GetState(), 12);
  EXPECT_TRUE(in_order(TakeStatuses(), {7, 11}));

  const auto reqs = service().take_requests();
  std::vector<std::string> calls;
  for (const auto& r : reqs) calls.push_back(vetratest::call_name(r));
  EXPECT_EQ(calls, concat({"LobbyCard entry", "LobbyCard get", "LobbyChara get", "LobbyChara put",
                           "LobbyRecordBattle put"},
                          kProfileLoad));
  const auto* entry = Find(reqs, "LobbyCard entry");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->param("player_name"), "NEWBIE");
  EXPECT_EQ(entry->param("job_id"), "2");
  const auto* chara = Find(reqs, "LobbyChara put");
  ASSERT_NE(chara, nullptr);
  EXPECT_EQ(chara->param("class_id"), "3");
  EXPECT_EQ(chara->param("flag_slot"), std::to_string(g_Global.GetWeaponSlotMax_Class(3)));
  EXPECT_EQ(chara->param("money"), "0");
  const auto* battle = Find(reqs, "LobbyRecordBattle put");
  ASSERT_NE(battle, nullptr);
  EXPECT_EQ(battle->param("battle_point"), "600");  // classes 0..2 of the table

  const auto card = store_.card(id);
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->status, svcsim::kCardActive);
  EXPECT_EQ(g_Global.player_id, card->player_id);
  EXPECT_EQ(g_Global.limit_count, card->limit_count);
  EXPECT_EQ(g_Global.battle_record.battle_point, 600);
  // Default weapons for job 2 of character 1 in every slot.
  EXPECT_EQ(g_Global.slot_count, g_Global.GetWeaponSlotMax_Class(3));
  for (int s = 0; s < 8; ++s) EXPECT_EQ(g_Global.slot_weapon_id[s], g_Global.GetDefaultWeaponID_JobRaceSlot(2, 1, s));
  EXPECT_EQ(g_Global.equipped_count, g_Global.slot_count);
}

TEST_F(CardRoad, ARegistrationThatFailsAfterTheEntryShowsACommunicationError) {
  const char* id = "4420000000000556";
  ASSERT_TRUE(store_.add_card(id));
  InsertAndLogin(id);
  ASSERT_TRUE(eventually([] { return ZEFNET_GetState() == -1; }));
  std::strcpy(g_Global.player_name, "LATE");
  g_Global.character_id = g_Global.job_id = g_Global.skin_id = g_Global.class_id = 1;
  service().inject(svcsim::Fault::status(500).for_path("/zeflobby/LobbyRecordStory.cgi"), svcsim::kUntilCleared);
  ZEFNET_RegistUser();
  ASSERT_TRUE(eventually([] { return ZEFNET_GetState() == -7; }));
  EXPECT_EQ(Vetra_GetError(), -5);
  EXPECT_EQ(store_.card(id)->status, svcsim::kCardActive);  // the entry stays on the server
}

}  // namespace
