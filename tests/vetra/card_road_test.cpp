// The road of a card, end to end through the exports: a card in the
// simulated reader, the card poll thread's card flow statuses, the login,
// the read of the player's data into the game state, and the registration
// of a card the lobby does not know.  The reader runs on the simulated JVS
// bus, the lobby on the simulated service with its stored accounts; the
// 16 ms poll and the bus run in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "card_slot.h"
#include "lobby_fixture.h"
#include "sim/jvs/jvs_bus.h"
#include "vekman.h"
#include "vekman/library.h"
#include "vetra.h"
#include "vetra/core/card_poll.h"
#include "vetra/lobby/lobby_player.h"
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
    // Every test starts from an idle service and a game without a player,
    // whatever ran before it in this process.
    g_Vetra.WaitUntilIdle();
    Vetra_LogoutUser();
    g_Global.ResetUserData();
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

  // Waits until the poll has shown the status (it records every change,
  // so a status shown for a cycle is not missed).
  bool StatusShown(int status) {
    return eventually([&] {
      std::lock_guard<std::mutex> lock(statuses_mutex_);
      return std::find(statuses_.begin(), statuses_.end(), status) != statuses_.end();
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
    Insert(id);
    LoginTheCardInTheReader();
  }

  void Insert(const std::string& id) {
    jvssim::Card card;
    card.id = id;
    bus_->insert_card(card);
    ASSERT_TRUE(eventually([] { return VetraCard_GetState() == 5; }));
  }

  static void LoginTheCardInTheReader() {
    char buffer[32] = {};
    ASSERT_TRUE(VetraCard_GetID(buffer));
    std::memcpy(g_Global.card_id, buffer, sizeof buffer);
    EXPECT_EQ(Vetra_LoginUser(g_Global.card_id), 0);
  }

  // The poll has run a few more cycles: what it does with the present
  // state it has done.
  static void LetThePollSettle() {
    const uint64_t cycles = g_CardPoll.CyclesForTesting();
    ASSERT_TRUE(eventually([&] { return g_CardPoll.CyclesForTesting() > cycles + 5; }));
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

// Holds the workers of one command at the worker hook until opened.
class CommandGate {
 public:
  explicit CommandGate(int32_t command) : command_(command) {
    g_Vetra.SetWorkerHookForTesting([this](const CVetra::Arguments& a) {
      if (a.command != command_) return;
      std::unique_lock<std::mutex> lock(mutex_);
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    });
  }
  ~CommandGate() {
    Open();
    g_Vetra.WaitUntilIdle();
    g_Vetra.SetWorkerHookForTesting(nullptr);
  }
  void WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return held_ > 0; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  const int32_t command_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool open_ = false;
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
  // "NEWムメ" in Shift_JIS: second bytes 0x80 and 0x81, either side of the
  // gap in the conversion to EUC-JP.
  constexpr char kNameSjis[] = "NEW\x83\x80\x83\x81";
  constexpr char kNameEuc[] = "NEW\xA5\xE0\xA5\xE1";
  std::strcpy(g_Global.player_name, kNameSjis);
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
  EXPECT_EQ(entry->param("player_name"), kNameEuc);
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
  {
    CLobbyChara stored;  // the name as the lobby keeps it
    ASSERT_EQ(stored.Get(card->player_id), 1);
    EXPECT_STREQ(stored.Get_player_name(), kNameSjis);
  }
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

// The card flow status by what the reader does, each reader state held
// while the poll shows it: a card jammed at the mouth is drawn in for as
// long as the motor may turn, a reader that never finishes stays reading,
// a card jammed in the slot stays being pushed out, and one that the
// motor's time leaves half-way in is a reader failure.
TEST_F(CardRoad, TheCardFlowStatusFollowsTheReader) {
  struct Step {
    const char* name;
    std::function<void(jvssim::JvsBus&)> act;
    int status;
  };
  jvssim::Card card;
  card.id = kKnownCard;
  const Step steps[] = {
      {"drawing in", [&](jvssim::JvsBus& b) { b.set_card_jammed(true); b.insert_card(card); }, 2},
      {"reading", [](jvssim::JvsBus& b) { b.reader_hang(true); b.set_card_jammed(false); }, 4},
      {"ready, nobody logged in", [](jvssim::JvsBus& b) { b.reader_hang(false); }, 0},
      {"ejecting", [](jvssim::JvsBus& b) { b.set_card_jammed(true); VetraCard_Eject(); }, 3},
      {"taken", [](jvssim::JvsBus& b) {
         b.set_card_jammed(false);
         ASSERT_TRUE(eventually([&] { return b.card_position() == jvssim::CardPosition::Mouth; }));
         b.take_card();
       }, 1},
      {"stuck half-way: a reader failure", [&](jvssim::JvsBus& b) {
         b.set_card_steps(vetratest::kStepsToStickHalfWay);
         b.insert_card(card);
       }, -5},
      {"pulled out", [](jvssim::JvsBus& b) { b.take_card(); }, 1},
  };
  ASSERT_EQ(ZEFNET_GetState(), 1);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    TakeStatuses();
    step.act(*bus_);
    EXPECT_TRUE(StatusShown(step.status)) << "now " << ZEFNET_GetState();
  }
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_IDLE);
}

// While a known card's player plays: the update and the card move show
// their own statuses while they run, and their acknowledgements (states
// 13 and 14, statuses 12 and 13) when they end.  The card move is checked
// on the stored lobby: the account is on the new card, the old one retired.
TEST_F(CardRoad, UpdateAndCardMoveShowTheirStatusesAndAcknowledgements) {
  const char* old_card = "4410000000000301";
  const char* new_card = "4420000000000302";
  const int player = SeedPlayer(old_card, "MOVER");
  ASSERT_TRUE(store_.add_card(new_card));
  InsertAndLogin(new_card);  // not registered yet: the player brings the old card's account
  ASSERT_TRUE(eventually([] { return ZEFNET_GetState() == -1; }));
  g_Global.player_id = player;
  g_Global.play_mode = CZEFGlobal::kPlayNone;
  struct Case {
    const char* name;
    int32_t command;
    std::function<void()> start;
    int running_status;
    int state;
    int status;
  };
  const Case cases[] = {
      {"card renewal", CVetra::kCmdUpdateCard, [&] { Vetra_UpdateCard(new_card, old_card); }, 9,
       VETRA_STATE_CARD_UPDATE_SEEN, 13},
      {"update after a play", CVetra::kCmdUpdateUser, [] { ZEFNET_UpdateUser(); }, 8, VETRA_STATE_UPDATE_SEEN, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakeStatuses();
    {
      CommandGate gate(c.command);
      c.start();
      gate.WaitUntilHeld();
      EXPECT_TRUE(StatusShown(c.running_status));
    }
    EXPECT_TRUE(eventually([&] { return Vetra_GetState() == c.state; }, 10)) << Vetra_GetState();
    EXPECT_TRUE(StatusShown(c.status));
    EXPECT_EQ(ZEFNET_GetState(), c.status);
  }
  const auto moved = store_.card(new_card);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->player_id, player);
  EXPECT_EQ(moved->old_card_id, old_card);
  EXPECT_EQ(moved->limit_count, svcsim::kDefaultCardUses - 1);  // the update counted one use
  EXPECT_EQ(store_.card(old_card)->status, svcsim::kCardRetired);
  EjectAndTake();
  Vetra_LogoutUser();
}

// A login belongs to the card it was started for.  The card leaves while
// its login still runs and another player's card goes in: the login's
// outcome is ended (state 0, status 0), nothing is read for either card,
// the game state keeps no player, and the second card logs in from the
// beginning.  Whether the game forgot the first card (ZEFNET_EjectCard) or
// still holds its id (VetraCard_Eject) makes no difference.
TEST_F(CardRoad, ALoginWhoseCardLeftIsEndedAndTheNextCardStartsAfresh) {
  struct Case {
    const char* name;
    void (*eject)();
  };
  const Case cases[] = {
      {"VetraCard_Eject: the game still holds the first card's id", [] { VetraCard_Eject(); }},
      {"ZEFNET_EjectCard: the game forgot the first card", ZEFNET_EjectCard},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char first[17];
    char second[17];
    std::snprintf(first, sizeof first, "44100000000010%02d", ++n);
    std::snprintf(second, sizeof second, "44210000000010%02d", n);
    ASSERT_GT(SeedPlayer(first, "FIRST"), 0);
    const int second_player = SeedPlayer(second, "SECOND");
    ASSERT_GT(second_player, 0);
    std::memset(g_Global.player_name, 0, sizeof g_Global.player_name);
    TakeCalls();
    {
      CommandGate login(CVetra::kCmdLogin);
      InsertAndLogin(first);
      login.WaitUntilHeld();
      c.eject();
      ASSERT_TRUE(eventually([&] { return bus_->card_position() == jvssim::CardPosition::Mouth; }));
      bus_->take_card();
      ASSERT_TRUE(eventually([] { return ZEFNET_GetState() == 1; }));
      Insert(second);
      login.Open();
    }
    ASSERT_TRUE(eventually([] { return Vetra_GetState() == VETRA_STATE_IDLE; }, 10))
        << "state " << Vetra_GetState();
    LetThePollSettle();
    EXPECT_EQ(Vetra_GetState(), VETRA_STATE_IDLE);
    EXPECT_EQ(ZEFNET_GetState(), 0);
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"LobbyCard check"});  // nothing read
    EXPECT_STREQ(g_Global.player_name, "");

    LoginTheCardInTheReader();
    ASSERT_TRUE(eventually([] { return ZEFNET_GetState() == 10; }));
    EXPECT_STREQ(g_Global.player_name, "SECOND");
    EXPECT_EQ(g_Global.player_id, second_player);
    const auto reqs = service().take_requests();
    const auto* read = Find(reqs, "LobbyCard get");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->param("card_id"), second);
    EjectAndTake();
    Vetra_LogoutUser();
  }
}

// The registration shows 6 (the poll makes it 12) as soon as the card entry
// exists and goes on loading the new player's records.  The game may start
// its next command then: that command is held until the loading ends and
// carried out; should the loading fail, it is refused where the game looks
// for its outcome (7, -5, its own end state) and nothing of it is sent.
TEST_F(CardRoad, ACommandStartedWhileTheRegistrationLoadsIsCarriedOutOrRefused) {
  // The loading's first character read waits this long: the update is
  // started well within it (and within the client's time-out).
  constexpr int kLoadingPauseMs = 1500;
  struct Case {
    const char* name;
    bool loading_fails;
    int state;  // in the end
    int status;
    bool update_sent;
  };
  const Case cases[] = {
      {"the loading ends well: the update follows it", false, VETRA_STATE_UPDATE_SEEN, 12, true},
      {"the loading fails: the update is refused", true, VETRA_STATE_FAILED, -7, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char id[17];
    std::snprintf(id, sizeof id, "44200000000007%02d", ++n);
    ASSERT_TRUE(store_.add_card(id));
    InsertAndLogin(id);
    ASSERT_TRUE(eventually([] { return ZEFNET_GetState() == -1; }));
    std::strcpy(g_Global.player_name, "HELD");
    g_Global.character_id = g_Global.job_id = g_Global.skin_id = g_Global.class_id = g_Global.level_id = 1;
    g_Global.play_mode = CZEFGlobal::kPlayStory;
    g_Global.record_void = 0;
    service().inject(svcsim::Fault::delay(kLoadingPauseMs).for_path("/zeflobby/LobbyChara.cgi"));
    if (c.loading_fails) {
      service().inject(svcsim::Fault::status(500).for_path("/zeflobby/LobbyRecordStory.cgi"), svcsim::kUntilCleared);
    }
    service().clear_requests();

    // The update as ZEFNET_UpdateUser starts it, from the game's own copy
    // of its player (the loading writes the game state meanwhile).
    VETRA_USER_DATA player{};
    std::strcpy(player.card_id, id);
    std::strcpy(player.player_name, "HELD");
    player.character_id = player.job_id = player.skin_id = player.class_id = player.level_id = 1;

    ZEFNET_RegistUser();
    ASSERT_TRUE(eventually([] { return ZEFNET_GetState() == 11; }));  // registered, as the game sees it
    Vetra_SetCardDecEnable();
    EXPECT_EQ(Vetra_UpdateUser(&player), 0);
    ASSERT_TRUE(g_Vetra.IsBusy()) << "the loading ended before the update was started";
    EXPECT_EQ(Vetra_GetState(), VETRA_STATE_UPDATING);
    g_Vetra.WaitUntilIdle();
    EXPECT_TRUE(eventually([&] { return ZEFNET_GetState() == c.status; }, 10)) << ZEFNET_GetState();
    EXPECT_EQ(Vetra_GetState(), c.state);
    EXPECT_EQ(Vetra_GetEndState(), VETRA_STATE_UPDATING);
    if (c.loading_fails) {
      EXPECT_EQ(Vetra_GetError(), VETRA_ERROR_COMMUNICATION);
    }

    const auto reqs = service().take_requests();
    std::vector<std::string> calls;
    for (const auto& r : reqs) calls.push_back(vetratest::call_name(r));
    const auto story_read = std::find(calls.begin(), calls.end(), "LobbyRecordStory getAll");
    const auto card_put = std::find(calls.begin(), calls.end(), "LobbyCard put");
    ASSERT_NE(story_read, calls.end());  // the loading's last step
    EXPECT_EQ(card_put != calls.end(), c.update_sent);
    if (c.update_sent) {
      EXPECT_LT(story_read, card_put);  // after the loading
      EXPECT_EQ(Find(reqs, "LobbyCard put")->param("card_id"), id);
      EXPECT_NE(std::find(calls.begin(), calls.end(), "LobbyRecordStory put"), calls.end());
    }
    service().clear_faults();
    EjectAndTake();
    Vetra_LogoutUser();
  }
  g_Global.play_mode = CZEFGlobal::kPlayNone;
}

// The card poll's read delivers into the poll object: destroying the poll
// (as the library's unload does) waits until that read has ended.
TEST_F(CardRoad, ThePollOutlivesTheReadItStarted) {
  SeedPlayer("4411000000000088", "LATE");
  g_CardPoll.PauseForTesting();  // a poll of the test's own runs the chain
  std::strcpy(g_Global.test_card_id, "4411000000000088");
  std::strcpy(g_Global.card_id, g_Global.test_card_id);
  {
    CommandGate read(CVetra::kCmdRequestUser);
    auto poll = std::make_unique<CCardPoll>();
    Vetra_LoginUser(g_Global.card_id);
    read.WaitUntilHeld();  // the poll chained the read, which waits
    std::atomic<bool> destroyed{false};
    std::thread unload([&] {
      poll.reset();
      destroyed = true;
    });
    // The poll's thread has nothing left to do; only the read keeps it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(destroyed.load()) << "the poll went while its read still ran";
    read.Open();
    unload.join();
    EXPECT_TRUE(destroyed.load());
  }
  std::memset(g_Global.test_card_id, 0, sizeof g_Global.test_card_id);
  g_CardPoll.ResumeForTesting();
  Vetra_LogoutUser();
}

}  // namespace
