// The road of a card, end to end through the exports: a card in the
// simulated reader, the card poll thread's card flow statuses, the login,
// the read of the player's data into the game state, and the registration
// of a card the lobby does not know.  The reader runs on the simulated JVS
// bus, the lobby on the simulated service with its stored accounts.
//
// The I/O library and the card poll are stepped a cycle at a time on one
// manual clock (stepped_cabinet.h), and every command's worker is held before it
// runs until the test lets it go.  So each command either runs across a
// cycle (the poll shows it running) or between two, and the statuses below
// are the poll's, cycle by cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "game_state.h"
#include "stepped_cabinet.h"
#include "lobby_fixture.h"
#include "platform/debug.h"
#include "platform/manual_clock.h"
#include "sim/jvs/jvs_bus.h"
#include "sim/lan/sim_lan.h"
#include "tests/vetra/lan/lan_game.h"
#include "vekman.h"
#include "vetra.h"
#include "vetra/core/card_poll.h"
#include "vetra/http/http_client.h"
#include "vetra/lobby/lobby_player.h"
#include "vetra/lan/lan_member.h"
#include "vetra/lan/mission_lan.h"
#include "vetra/lobby/lobby_record.h"

namespace {

using Statuses = std::vector<int>;

constexpr const char* kKnownCard = "4410000000000001";

// The calls of the read of the player's data after its card and character
// requests, for a player who may not enter the running event (or none runs).
const std::vector<std::string> kProfileLoad = {
    "LobbyRecordBattle get",          "LobbyRecordBattleVs get",         "LobbyMapSchedule get",
    "LobbyRecordBattleSingle getAll", "LobbyRecordBattleHistory getSum", "LobbyEvent get",
    "LobbyRecordMission getAll",      "LobbyRecordStory getAll",
};

// A known card's road from the login on: the login running, the cycle that
// chains the read (the service shows the login's success), the read
// running, the cycle that copies the player's data into the game state
// (the read's success), and the player ready.
const Statuses kKnownCardRoad = {VETRA_CARD_FLOW_LOGIN, VETRA_CARD_FLOW_NONE, VETRA_CARD_FLOW_READING_PLAYER,
                                 VETRA_CARD_FLOW_NONE, VETRA_CARD_FLOW_PLAYER_READY};

// A card of a kind this game accepts.
bool accepted_prefix(const char* id) {
  for (const char* prefix : {"4420", "4410", "4421", "4411"}) {
    if (std::strncmp(id, prefix, 4) == 0) return true;
  }
  return false;
}

Statuses concat(Statuses a, const Statuses& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Holds every command's worker before it runs, until the test lets it go.
// Workers arrive in the order their commands start; each is let go in turn.
class WorkerGate {
 public:
  WorkerGate() {
    g_Vetra.SetWorkerHookForTesting([this](const CVetra::Arguments& a) { Hold(a.command); });
  }
  ~WorkerGate() {
    OpenForGood();
    g_Vetra.WaitUntilIdle();
    g_Vetra.SetWorkerHookForTesting(nullptr);
  }
  WorkerGate(const WorkerGate&) = delete;
  WorkerGate& operator=(const WorkerGate&) = delete;

  // Blocks until a worker waits at the gate: its command.
  int32_t WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return arrived_ > let_go_ || open_; });
    return held_command_;
  }
  // Lets the worker that waits (or arrives next) run.
  void LetOneGo() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++let_go_;
    changed_.notify_all();
  }
  // Lets every worker run, now and later.
  void OpenForGood() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  void Hold(int32_t command) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (open_) return;
    const uint64_t ticket = ++arrived_;
    held_command_ = command;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || let_go_ >= ticket; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t arrived_ = 0;
  uint64_t let_go_ = 0;
  int32_t held_command_ = -1;
  bool open_ = false;
};

// Holds the first request of one lobby call ("LobbyChara get") at the
// simulated lobby until opened; every request is answered from the store.
class LobbyCallGate {
 public:
  LobbyCallGate(svcsim::OperatorService& service, svcsim::LobbyStore& store, std::string call)
      : service_(service), store_(store), call_(std::move(call)) {
    service_.set_lobby_handler([this](const svcsim::RecordedRequest& r) { return Answer(r); });
  }
  ~LobbyCallGate() {
    store_.attach(service_);  // the store answers alone again
    Open();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return inside_ == 0; });
  }
  LobbyCallGate(const LobbyCallGate&) = delete;
  LobbyCallGate& operator=(const LobbyCallGate&) = delete;

  void WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::optional<std::string> Answer(const svcsim::RecordedRequest& r) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++inside_;
      if (!held_ && vetratest::call_name(r) == call_) {
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
      }
    }
    std::optional<std::string> answer = store_.answer(r);
    std::lock_guard<std::mutex> lock(mutex_);
    --inside_;
    changed_.notify_all();
    return answer;
  }

  svcsim::OperatorService& service_;
  svcsim::LobbyStore& store_;
  const std::string call_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool held_ = false;
  bool open_ = false;
};

class CardRoad : public vetratest::LobbyTest {
 protected:
  void SetUp() override {
    StartLobby("127.0.0.13");
    cabinet_.Start();
    if (HasFatalFailure()) return;
    // Every test starts from an idle service and a game without a player,
    // whatever ran before it in this process.  The poll waits on the clock
    // from here on: the game state is the test's between two steps.
    g_Vetra.WaitUntilIdle();
    Vetra_LogoutUser();
    g_Global.ResetUserData();
    gate_.emplace();
    ASSERT_EQ(Step(), VETRA_CARD_FLOW_NO_CARD);
  }
  void TearDown() override {
    // What the test left running ends before the service goes, and no
    // worker is held once the poll runs in real time again.
    gate_.reset();
    std::memset(g_Global.test_card_id, 0, sizeof g_Global.test_card_id);
    cabinet_.Stop();
    vetratest::LobbyTest::TearDown();
  }

  jvssim::JvsBus& bus() { return cabinet_.bus(); }

  // One step (stepped_cabinet.h): the card flow status the poll's cycle left.
  int Step() {
    EXPECT_TRUE(cabinet_.Cycles()) << "the cabinet's threads did not come back to the clock";
    return ZEFNET_GetState();
  }

  // The statuses of the next n cycles.  A command that runs at a cycle
  // (started by the test, or chained by the cycle before) is held while the
  // poll looks, so it is shown running, and then runs to its end before the
  // next cycle.
  Statuses Road(int n) {
    Statuses statuses;
    for (int i = 0; i < n; ++i) {
      const bool running = g_Vetra.IsBusy();
      if (running) gate_->WaitUntilHeld();
      statuses.push_back(Step());
      if (running) RunHeldCommand();
    }
    return statuses;
  }

  // Lets the command held at the gate run to its end.
  void RunHeldCommand() {
    gate_->LetOneGo();
    g_Vetra.WaitUntilIdle();
  }

  // The card goes in; the game takes its id and logs the player in.  The
  // login waits at the gate.
  void InsertAndLogin(const std::string& id) {
    Insert(id);
    LoginTheCardInTheReader();
  }

  // Steps until the card is ready: the poll has seen it so.
  void Insert(const std::string& id) {
    jvssim::Card card;
    card.id = id;
    bus().insert_card(card);
    ASSERT_GE(cabinet_.CyclesUntil([] { return VetraCard_GetState() == VETRA_CARD_STATE_READY; }), 0)
        << "reader state " << Vek_GetCardState();
  }

  static void LoginTheCardInTheReader() {
    char buffer[32] = {};
    ASSERT_TRUE(VetraCard_GetID(buffer));
    std::memcpy(g_Global.card_id, buffer, sizeof buffer);
    EXPECT_EQ(Vetra_LoginUser(g_Global.card_id), 0);
  }

  void EjectAndTake() {
    ZEFNET_EjectCard();
    ASSERT_GE(cabinet_.CyclesUntil([this] { return bus().card_position() == jvssim::CardPosition::Mouth; }), 0);
    bus().take_card();
    ASSERT_GE(cabinet_.CyclesUntil([] { return ZEFNET_GetState() == VETRA_CARD_FLOW_NO_CARD; }), 0);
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

  vetratest::SteppedCabinet cabinet_;
  std::optional<WorkerGate> gate_;
};

TEST_F(CardRoad, NoCardAndCardsOfAForeignKindStartNothing) {
  EXPECT_EQ(ZEFNET_GetState(), VETRA_CARD_FLOW_NO_CARD);
  ZEFNET_ClearState();
  EXPECT_EQ(ZEFNET_GetState(), VETRA_CARD_FLOW_NONE);
  EXPECT_EQ(Step(), VETRA_CARD_FLOW_NO_CARD);  // written again by the next cycle

  for (const char* id : {"1234567890123456", "4400000000000000", "4430000000000000"}) {
    SCOPED_TRACE(id);
    Insert(id);
    // A card error from the cycle that sees the card ready on, every cycle
    // while it stays in.
    EXPECT_EQ(ZEFNET_GetState(), VETRA_CARD_FLOW_CARD_ERROR);
    EXPECT_EQ(Road(3), Statuses(3, VETRA_CARD_FLOW_CARD_ERROR));
    EXPECT_FALSE(g_Vetra.IsBusy());
    EjectAndTake();
  }
  EXPECT_TRUE(TakeCalls().empty());  // the library logs nobody in by itself
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_IDLE);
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

  Insert(kKnownCard);
  EXPECT_EQ(ZEFNET_GetState(), VETRA_CARD_FLOW_NONE);  // ready; the game has not logged in yet
  LoginTheCardInTheReader();
  EXPECT_EQ(Road(6), concat(kKnownCardRoad, {VETRA_CARD_FLOW_PLAYER_READY}));
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_USER_COPIED);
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

// What the card check answers, and what the game sees, cycle by cycle from
// the login on.
TEST_F(CardRoad, LoginOutcomesByCardStatus) {
  struct Case {
    const char* name;
    int card_status;  // forced on the stored card
    int uses;
    Statuses statuses;
    bool data_delivered;
  };
  // clang-format off
  const Case cases[] = {
      {"not registered", svcsim::kCardUnregistered, 50,
       {VETRA_CARD_FLOW_LOGIN, VETRA_CARD_FLOW_CARD_UNKNOWN, VETRA_CARD_FLOW_CARD_UNKNOWN}, false},
      {"suspended", svcsim::kCardSuspended, 50,
       {VETRA_CARD_FLOW_LOGIN, VETRA_CARD_FLOW_CARD_REFUSED, VETRA_CARD_FLOW_CARD_REFUSED}, false},
      {"expired", svcsim::kCardExpired, 50,
       {VETRA_CARD_FLOW_LOGIN, VETRA_CARD_FLOW_CARD_STATUS_3, VETRA_CARD_FLOW_CARD_STATUS_3}, false},
      {"lost", svcsim::kCardLost, 50,
       {VETRA_CARD_FLOW_LOGIN, VETRA_CARD_FLOW_CARD_REFUSED, VETRA_CARD_FLOW_CARD_REFUSED}, false},
      {"moved to another card", svcsim::kCardRetired, 50,
       {VETRA_CARD_FLOW_LOGIN, VETRA_CARD_FLOW_CARD_REFUSED, VETRA_CARD_FLOW_CARD_REFUSED}, false},
      // The cycle that shows the old kind chains the read.
      {"old kind: shown for one cycle, then the read", svcsim::kCardVersionUp, 50,
       {VETRA_CARD_FLOW_LOGIN, VETRA_CARD_FLOW_CARD_STATUS_4, VETRA_CARD_FLOW_READING_PLAYER, VETRA_CARD_FLOW_NONE,
        VETRA_CARD_FLOW_PLAYER_READY, VETRA_CARD_FLOW_PLAYER_READY},
       true},
      {"uses exhausted: the data arrives all the same", svcsim::kCardActive, 0,
       {VETRA_CARD_FLOW_LOGIN, VETRA_CARD_FLOW_NONE, VETRA_CARD_FLOW_READING_PLAYER, VETRA_CARD_FLOW_NO_USES_LEFT,
        VETRA_CARD_FLOW_NO_USES_LEFT},
       true},
  };
  // clang-format on
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char id[17];
    std::snprintf(id, sizeof id, "44210000000001%02d", ++n);
    if (c.card_status == svcsim::kCardUnregistered) {
      ASSERT_TRUE(store_.add_card(id));
    } else {
      ASSERT_GT(SeedPlayer(id, "BOB", c.uses), 0);
      ASSERT_TRUE(store_.force_card_status(id, c.card_status));
    }
    std::memset(g_Global.player_name, 0, sizeof g_Global.player_name);

    InsertAndLogin(id);
    EXPECT_EQ(Road(static_cast<int>(c.statuses.size())), c.statuses);
    EXPECT_FALSE(g_Vetra.IsBusy());
    EXPECT_STREQ(g_Global.player_name, c.data_delivered ? "BOB" : "");
    if (c.uses == 0) {
      EXPECT_EQ(Vetra_GetState(), VETRA_STATE_FAILED);
      EXPECT_EQ(Vetra_GetError(), VETRA_ERROR_NO_USES_LEFT);
      EXPECT_EQ(Vetra_GetCardLimit(), 0);
      EXPECT_EQ(g_Global.limit_count, 0);
    }
    EjectAndTake();
    Vetra_LogoutUser();  // the next card starts from an idle service
  }
}

TEST_F(CardRoad, TheTestCardRunsTheSameChainWithoutTheReader) {
  SeedPlayer("4411000000000077", "TESTER");
  // Between two cycles, as the game does it before the library polls.
  std::strcpy(g_Global.test_card_id, "4411000000000077");
  EXPECT_EQ(VetraCard_GetState(), VETRA_CARD_STATE_READY);
  EXPECT_EQ(Step(), VETRA_CARD_FLOW_NONE);
  std::strcpy(g_Global.card_id, g_Global.test_card_id);
  Vetra_LoginUser(g_Global.card_id);
  EXPECT_EQ(Road(5), kKnownCardRoad);
  EXPECT_STREQ(g_Global.player_name, "TESTER");
  EXPECT_EQ(Vek_GetCardState(), VEK_CARD_NONE);  // the reader never saw a card
  std::memset(g_Global.test_card_id, 0, sizeof g_Global.test_card_id);
  EXPECT_EQ(Step(), VETRA_CARD_FLOW_NO_CARD);
}

// A card taken out while its player's data loads: the data is not copied
// and the read's success stays unacknowledged (state 6).
TEST_F(CardRoad, ACardTakenOutDuringTheReadIsNotCopied) {
  SeedPlayer(kKnownCard);
  InsertAndLogin(kKnownCard);
  EXPECT_EQ(Road(2), (Statuses{VETRA_CARD_FLOW_LOGIN, VETRA_CARD_FLOW_NONE}));
  ASSERT_EQ(gate_->WaitUntilHeld(), CVetra::kCmdRequestUser);  // chained, held before it reads
  EjectAndTake();
  RunHeldCommand();
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED);
  EXPECT_EQ(Road(3), Statuses(3, VETRA_CARD_FLOW_NO_CARD));
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED);
  EXPECT_EQ(g_Global.player_name[0], '\0');
}

// The lobby fails in the middle of the profile load: 7 / -5 (a
// communication error), and what was already read stays in the game state.
TEST_F(CardRoad, ALobbyFailingMidReadKeepsWhatWasRead) {
  const int player = SeedPlayer(kKnownCard);
  svcsim::BattleTotals totals;
  totals.battle_point = 1234;
  totals.win_num = 5;
  ASSERT_TRUE(store_.set_battle_totals(player, totals));
  service().inject(svcsim::Fault::status(500).for_path("/zeflobby/LobbyRecordMission.cgi"), svcsim::kUntilCleared);
  g_Global.mission_records[0].high_score = 77;  // not reached: stays

  InsertAndLogin(kKnownCard);
  EXPECT_EQ(Road(5), (Statuses{VETRA_CARD_FLOW_LOGIN, VETRA_CARD_FLOW_NONE, VETRA_CARD_FLOW_READING_PLAYER,
                               VETRA_CARD_FLOW_COMMUNICATION, VETRA_CARD_FLOW_COMMUNICATION}));
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_FAILED);
  EXPECT_EQ(Vetra_GetError(), VETRA_ERROR_COMMUNICATION);
  EXPECT_EQ(g_Global.battle_record.battle_point, 1234);
  EXPECT_EQ(g_Global.battle_record.win_count, 5);
  EXPECT_EQ(g_Global.mission_records[0].high_score, 77);
  EXPECT_EQ(g_Global.player_name[0], '\0');  // never copied
}

TEST_F(CardRoad, ANewCardRegistersAndItsRecordsLoad) {
  const char* id = "4420000000000555";
  ASSERT_TRUE(store_.add_card(id));
  InsertAndLogin(id);
  EXPECT_EQ(Road(2), (Statuses{VETRA_CARD_FLOW_LOGIN, VETRA_CARD_FLOW_CARD_UNKNOWN}));
  TakeCalls();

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
  ZEFNET_RegistUser();
  // Registering, then the cycle that acknowledges the registration (state
  // 12), then registered.
  EXPECT_EQ(Road(4), (Statuses{VETRA_CARD_FLOW_REGISTERING, VETRA_CARD_FLOW_NONE, VETRA_CARD_FLOW_REGISTERED,
                               VETRA_CARD_FLOW_REGISTERED}));
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_REGIST_SEEN);

  const auto reqs = service().take_requests();
  std::vector<std::string> calls;
  for (const auto& r : reqs) calls.push_back(vetratest::call_name(r));
  EXPECT_EQ(calls,
            concat({"LobbyCard entry", "LobbyCard get", "LobbyChara get", "LobbyChara put", "LobbyRecordBattle put"},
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
  EXPECT_EQ(Road(2), (Statuses{VETRA_CARD_FLOW_LOGIN, VETRA_CARD_FLOW_CARD_UNKNOWN}));
  std::strcpy(g_Global.player_name, "LATE");
  g_Global.character_id = g_Global.job_id = g_Global.skin_id = g_Global.class_id = 1;
  service().inject(svcsim::Fault::status(500).for_path("/zeflobby/LobbyRecordStory.cgi"), svcsim::kUntilCleared);
  ZEFNET_RegistUser();
  EXPECT_EQ(Road(3),
            (Statuses{VETRA_CARD_FLOW_REGISTERING, VETRA_CARD_FLOW_COMMUNICATION, VETRA_CARD_FLOW_COMMUNICATION}));
  EXPECT_EQ(Vetra_GetError(), VETRA_ERROR_COMMUNICATION);
  EXPECT_EQ(store_.card(id)->status, svcsim::kCardActive);  // the entry stays on the server
}

// The card flow status follows the reader cycle by cycle, each reader
// state held while the poll shows it: a card jammed at the mouth is drawn
// in for as long as the motor may turn, a reader that never finishes stays
// reading, a card jammed in the slot stays being pushed out, and one that
// the motor's time leaves half-way in is a reader failure.
TEST_F(CardRoad, TheCardFlowStatusFollowsTheReader) {
  // The status for what the game sees of the reader, while no command runs.
  const auto status_for_the_reader = [] {
    switch (VetraCard_GetState()) {
      case VETRA_CARD_STATE_NONE: return int{VETRA_CARD_FLOW_NO_CARD};
      case VETRA_CARD_STATE_DRAWING_IN: return int{VETRA_CARD_FLOW_DRAWING_IN};
      case VETRA_CARD_STATE_EJECTING: return int{VETRA_CARD_FLOW_EJECTING};
      case VETRA_CARD_STATE_READING: return int{VETRA_CARD_FLOW_READING_CARD};
      case VETRA_CARD_STATE_READY: return int{VETRA_CARD_FLOW_NONE};  // nobody logged in
      case VETRA_CARD_STATE_FAILED: return int{VETRA_CARD_FLOW_CARD_ERROR};
      default: return -100;
    }
  };
  struct Stage {
    const char* name;
    std::function<void()> act;
    int status;  // where the reader comes to rest
  };
  jvssim::JvsBus& b = bus();
  jvssim::Card card;
  card.id = kKnownCard;
  // clang-format off
  const Stage stages[] = {
      {"drawing in", [&] { b.set_card_jammed(true); b.insert_card(card); }, VETRA_CARD_FLOW_DRAWING_IN},
      {"reading", [&] { b.reader_hang(true); b.set_card_jammed(false); }, VETRA_CARD_FLOW_READING_CARD},
      {"ready, nobody logged in", [&] { b.reader_hang(false); }, VETRA_CARD_FLOW_NONE},
      {"ejecting", [&] { b.set_card_jammed(true); VetraCard_Eject(); }, VETRA_CARD_FLOW_EJECTING},
      {"taken", [&] {
         b.set_card_jammed(false);
         ASSERT_GE(cabinet_.CyclesUntil([&] { return b.card_position() == jvssim::CardPosition::Mouth; }), 0);
         b.take_card();
       }, VETRA_CARD_FLOW_NO_CARD},
      {"stuck half-way: a reader failure", [&] {
         b.set_card_steps(vetratest::kStepsToStickHalfWay);
         b.insert_card(card);
       }, VETRA_CARD_FLOW_CARD_ERROR},
      {"pulled out", [&] { b.take_card(); }, VETRA_CARD_FLOW_NO_CARD},
  };
  // clang-format on
  ASSERT_EQ(ZEFNET_GetState(), VETRA_CARD_FLOW_NO_CARD);
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.name);
    stage.act();
    for (int n = 0; n < vetratest::kStretchCycles; ++n) {
      const int status = Step();
      ASSERT_EQ(status, status_for_the_reader()) << "cycle " << n << ", reader state " << Vek_GetCardState();
      if (ZEFNET_GetState() == stage.status) break;
    }
    EXPECT_EQ(ZEFNET_GetState(), stage.status);
  }
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_IDLE);
}

// While a known card's player plays: the update and the card move show
// their own statuses while they run, and their acknowledgements (states
// 13 and 14) when they end.  The card move is checked on the stored lobby:
// the account is on the new card, the old one retired.
TEST_F(CardRoad, UpdateAndCardMoveShowTheirStatusesAndAcknowledgements) {
  const char* old_card = "4410000000000301";
  const char* new_card = "4420000000000302";
  const int player = SeedPlayer(old_card, "MOVER");
  ASSERT_TRUE(store_.add_card(new_card));
  InsertAndLogin(new_card);  // not registered yet: the player brings the old card's account
  EXPECT_EQ(Road(2), (Statuses{VETRA_CARD_FLOW_LOGIN, VETRA_CARD_FLOW_CARD_UNKNOWN}));
  g_Global.player_id = player;
  g_Global.play_mode = CZEFGlobal::kPlayNone;
  struct Case {
    const char* name;
    std::function<void()> start;
    Statuses statuses;  // running, the cycle that acknowledges, acknowledged
    int state;
  };
  const Case cases[] = {
      {"card renewal",
       [&] { Vetra_UpdateCard(new_card, old_card); },
       {VETRA_CARD_FLOW_CARD_UPDATE, VETRA_CARD_FLOW_NONE, VETRA_CARD_FLOW_CARD_UPDATED, VETRA_CARD_FLOW_CARD_UPDATED},
       VETRA_STATE_CARD_UPDATE_SEEN},
      {"update after a play",
       [] { ZEFNET_UpdateUser(); },
       {VETRA_CARD_FLOW_UPDATING, VETRA_CARD_FLOW_NONE, VETRA_CARD_FLOW_UPDATED, VETRA_CARD_FLOW_UPDATED},
       VETRA_STATE_UPDATE_SEEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.start();
    EXPECT_EQ(Road(static_cast<int>(c.statuses.size())), c.statuses);
    EXPECT_EQ(Vetra_GetState(), c.state);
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
// its login still runs and another player's card goes in: the login's read
// is withheld (the poll says so), its outcome stays in the service state
// (6) but is not the new card's status (0), nothing is read for either
// card, the game state keeps no player, and the second card logs in from
// the beginning.  Whether the game forgot the first card (ZEFNET_EjectCard)
// or still holds its id (VetraCard_Eject) makes no difference.
TEST_F(CardRoad, ALoginWhoseCardLeftIsNotChainedAndTheNextCardStartsAfresh) {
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

    InsertAndLogin(first);
    ASSERT_EQ(gate_->WaitUntilHeld(), CVetra::kCmdLogin);
    EXPECT_EQ(Step(), VETRA_CARD_FLOW_LOGIN);
    c.eject();
    ASSERT_GE(cabinet_.CyclesUntil([&] { return bus().card_position() == jvssim::CardPosition::Mouth; }), 0);
    bus().take_card();
    ASSERT_GE(cabinet_.CyclesUntil([] { return ZEFNET_GetState() == VETRA_CARD_FLOW_NO_CARD; }), 0);
    Insert(second);
    RunHeldCommand();  // the first card's login succeeds
    EXPECT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED);
    std::vector<std::string> lines;
    std::mutex lines_mutex;
    plat::set_debug_capture([&](const std::string& text) {
      std::lock_guard<std::mutex> lock(lines_mutex);
      lines.push_back(text);
    });
    EXPECT_EQ(Road(3), Statuses(3, VETRA_CARD_FLOW_NONE));
    plat::set_debug_capture(nullptr);
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.rfind("CARD: ", 0) == 0 && l.find("not read") != l.npos; }),
        1)
        << "the withheld read is reported once";
    EXPECT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED);  // the login's outcome is kept
    EXPECT_FALSE(g_Vetra.IsBusy());
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"LobbyCard check"});  // nothing read
    EXPECT_STREQ(g_Global.player_name, "");

    LoginTheCardInTheReader();
    EXPECT_EQ(Road(5), kKnownCardRoad);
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

// No outcome is ever erased or replaced, whatever the reader holds: the
// game sees the 6, 7 or 11 to 14 of every command it started.  A ranking
// (end state 2, as the read of the player's data) is not a card's command
// and is not bound to the reader, whether it starts while a card is ready,
// a card becomes ready while it runs, or the card's player has just been
// read.  A login the game starts for an id of its own chains
// its read whatever card is in the reader; a card of a foreign kind shows
// its card error all along.
TEST_F(CardRoad, NoOutcomeIsErasedWhateverTheReaderHolds) {
  enum class Order { kCardThenLogin, kCardThenRanking, kRankingThenCard, kPlayerThenRanking };
  struct Case {
    const char* name;
    const char* reader_card;
    const char* login_card;  // seeded as LOGGED; the reader's card as READER
    Order order;
    Statuses statuses;  // from the start (or the card, whichever is later) on
    int state;
    const char* player;  // in the game state at the end
  };
  const Statuses card_errors(5, VETRA_CARD_FLOW_CARD_ERROR);
  const Statuses ranking = {VETRA_CARD_FLOW_READING_PLAYER, VETRA_CARD_FLOW_NONE, VETRA_CARD_FLOW_NONE};
  // clang-format off
  const Case cases[] = {
      {"a foreign card in the reader, the game logs in a card of its own", "1234567890123456",
       "4410000000002001", Order::kCardThenLogin, card_errors, VETRA_STATE_USER_COPIED, "LOGGED"},
      {"card A in the reader, the game logs in card B", "4410000000002002",
       "4421000000002003", Order::kCardThenLogin, kKnownCardRoad, VETRA_STATE_USER_COPIED, "LOGGED"},
      {"the attract display starts a ranking while a card is ready", "4410000000002004",
       nullptr, Order::kCardThenRanking, ranking, VETRA_STATE_SUCCEEDED, ""},
      {"a card becomes ready while a ranking runs", "4410000000002005",
       nullptr, Order::kRankingThenCard, ranking, VETRA_STATE_SUCCEEDED, ""},
      // Its success is its own, not the acknowledgement of the read before it.
      {"a ranking after the card's player was read", "4410000000002006",
       nullptr, Order::kPlayerThenRanking, ranking, VETRA_STATE_SUCCEEDED, "READER"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (accepted_prefix(c.reader_card)) {
      ASSERT_GT(SeedPlayer(c.reader_card, "READER"), 0);
    }
    if (c.login_card != nullptr) {
      ASSERT_GT(SeedPlayer(c.login_card, "LOGGED"), 0);
    }
    std::memset(g_Global.player_name, 0, sizeof g_Global.player_name);
    switch (c.order) {
      case Order::kCardThenLogin:
        Insert(c.reader_card);
        std::strcpy(g_Global.card_id, c.login_card);
        Vetra_LoginUser(g_Global.card_id);
        break;
      case Order::kCardThenRanking:
        Insert(c.reader_card);
        EXPECT_TRUE(Vetra_GetRankingBattle());
        break;
      case Order::kRankingThenCard:
        EXPECT_TRUE(Vetra_GetRankingBattle());
        ASSERT_EQ(gate_->WaitUntilHeld(), CVetra::kCmdRankingBattle);
        Insert(c.reader_card);  // the ranking still waits to run
        break;
      case Order::kPlayerThenRanking:
        InsertAndLogin(c.reader_card);
        EXPECT_EQ(Road(5), kKnownCardRoad);
        EXPECT_TRUE(Vetra_GetRankingBattle());
        break;
    }
    EXPECT_EQ(Road(static_cast<int>(c.statuses.size())), c.statuses);
    EXPECT_FALSE(g_Vetra.IsBusy());
    EXPECT_EQ(Vetra_GetState(), c.state);
    EXPECT_STREQ(g_Global.player_name, c.player);
    EjectAndTake();
    Vetra_LogoutUser();
  }
}

// A shorter text read into a field after a longer one leaves nothing of the
// longer behind its end: the player's name in each record the game passes
// (its VETRA_USER_DATA, another player's mission and battle records) and a
// message in the game state.
TEST_F(CardRoad, AShorterTextAfterALongerOneLeavesNoTail) {
  struct Read {
    const char* name;
    std::function<void(const std::string& card, int player)> start;
    const char* field;
    size_t size;
    bool message;  // the field holds the message, not the name
  };
  VETRA_USER_DATA user{};
  MEMBER_RECORD_MISSION mission{};
  MEMBER_RECORD_BATTLE battle{};
  const Read reads[] = {
      {"the player's name in the game's VETRA_USER_DATA",
       [&](const std::string& card, int) { Vetra_RequestUser(card.c_str(), &user); }, user.player_name,
       sizeof user.player_name, false},
      {"a message in the game state", [&](const std::string& card, int) { Vetra_RequestUser(card.c_str(), &user); },
       g_Global.messages[0], sizeof g_Global.messages[0], true},
      {"another player's name in a mission record",
       [&](const std::string&, int player) { Vetra_RequestUser_Mission(player, &mission); }, mission.player_name,
       sizeof mission.player_name, false},
      {"another player's name in a battle record",
       [&](const std::string&, int player) { Vetra_RequestUser_Battle(player, &battle); }, battle.player_name,
       sizeof battle.player_name, false},
  };
  struct Player {
    std::string card;
    const char* name;
    const char* message;
    int id;
  };
  Player players[] = {{"4410000000003001", "LONGERNAME12", "a message much longer than the next", 0},
                      {"4410000000003002", "BO", "hi", 0}};
  for (Player& p : players) {
    p.id = SeedPlayer(p.card, p.name);
    ASSERT_GT(p.id, 0);
    svcsim::CharacterLoadout loadout;
    loadout.messages = {p.message};
    ASSERT_TRUE(store_.set_character_loadout(p.id, loadout));
  }
  for (const Read& r : reads) {
    SCOPED_TRACE(r.name);
    for (const Player& p : players) {
      r.start(p.card, p.id);
      ASSERT_EQ(gate_->WaitUntilHeld(), g_Vetra.LastStarted().command);
      RunHeldCommand();
      ASSERT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED);
    }
    const std::string text(r.field, strnlen(r.field, r.size));
    EXPECT_EQ(text, r.message ? players[1].message : players[1].name);
    const std::string tail(r.field + text.size(), r.field + r.size);
    EXPECT_EQ(tail, std::string(r.size - text.size(), '\0')) << "behind \"" << text << "\"";
  }
  Vetra_LogoutUser();
}

// The registration shows 6 (the poll makes it 12) as soon as the card entry
// exists and goes on loading the new player's records.  The game may start
// its next command then: that command is held until the loading ends and
// carried out; should the loading fail, it is refused where the game looks
// for its outcome (7, -5, its own end state) and nothing of it is sent.
TEST_F(CardRoad, ACommandStartedWhileTheRegistrationLoadsIsCarriedOutOrRefused) {
#ifdef ZEF_SVCSIM_REMOTE
  GTEST_SKIP() << "holds a lobby call with a hook in this process, which a service in another process cannot run";
#endif
  // The loading waits at the lobby for the test's steps: its request must
  // not time out meanwhile, however slow the machine.
  CHttpClient::SetTimeoutForTesting(60000);
  struct Case {
    const char* name;
    bool loading_fails;
    Statuses statuses;  // from the loading's end on
    int state;          // in the end
    bool update_sent;
  };
  // clang-format off
  const Case cases[] = {
      {"the loading ends well: the update follows it", false,
       {VETRA_CARD_FLOW_UPDATING, VETRA_CARD_FLOW_NONE, VETRA_CARD_FLOW_UPDATED, VETRA_CARD_FLOW_UPDATED},
       VETRA_STATE_UPDATE_SEEN, true},
      {"the loading fails: the update is refused", true,
       {VETRA_CARD_FLOW_COMMUNICATION, VETRA_CARD_FLOW_COMMUNICATION}, VETRA_STATE_FAILED, false},
  };
  // clang-format on
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char id[17];
    std::snprintf(id, sizeof id, "44200000000007%02d", ++n);
    ASSERT_TRUE(store_.add_card(id));
    InsertAndLogin(id);
    EXPECT_EQ(Road(2), (Statuses{VETRA_CARD_FLOW_LOGIN, VETRA_CARD_FLOW_CARD_UNKNOWN}));
    std::strcpy(g_Global.player_name, "HELD");
    g_Global.character_id = g_Global.job_id = g_Global.skin_id = g_Global.class_id = g_Global.level_id = 1;
    g_Global.play_mode = CZEFGlobal::kPlayStory;
    g_Global.record_void = 0;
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

    {
      // The loading's first character read waits at the lobby.
      LobbyCallGate loading(service(), store_, "LobbyChara get");
      ZEFNET_RegistUser();
      ASSERT_EQ(gate_->WaitUntilHeld(), CVetra::kCmdRegistUser);
      EXPECT_EQ(Step(), VETRA_CARD_FLOW_REGISTERING);
      gate_->LetOneGo();
      loading.WaitUntilHeld();
      EXPECT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED);  // the entry exists
      // Acknowledged, then registered, as the game sees it.
      EXPECT_EQ(Step(), VETRA_CARD_FLOW_NONE);
      EXPECT_EQ(Step(), VETRA_CARD_FLOW_REGISTERED);
      Vetra_SetCardDecEnable();
      EXPECT_EQ(Vetra_UpdateUser(&player), 0);
      EXPECT_TRUE(g_Vetra.IsBusy());
      EXPECT_EQ(Vetra_GetState(), VETRA_STATE_UPDATING);
      loading.Open();
      if (c.loading_fails) {
        g_Vetra.WaitUntilIdle();  // the update is refused at the loading's end
      } else {
        ASSERT_EQ(gate_->WaitUntilHeld(), CVetra::kCmdUpdateUser);  // started by the loading's end
      }
    }
    EXPECT_EQ(Road(static_cast<int>(c.statuses.size())), c.statuses);
    g_Vetra.WaitUntilIdle();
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

// The mission LAN reads its card player's mission record through
// Vetra_RequestUser_Mission whenever that player enters mission mode, or a
// repair move (a kind clash, an overflowing session) enters it again, on
// the LAN's own threads: such a read may start between the end of a card's
// command and the poll's next cycle, while a new card logs in.  The card's
// road goes on once that read has ended: the login is chained into the read
// of its player, a read of the player's data is copied and acknowledged
// (11), and a login whose card has left meanwhile is still not chained for
// the card that went in after it.  The LAN's record gets its player's
// counts in every case.
TEST_F(CardRoad, AReadOfTheLansPlayerOvertakingACardsCommandLosesNothing) {
  enum class Overtaken { kLogin, kRead, kLoginOfACardThatLeft };
  struct Case {
    const char* name;
    Overtaken overtaken;
    Statuses statuses;  // from the LAN's read on
    int32_t state;
    const char* player;  // in the game state at the end
    std::vector<std::string> calls;
  };
  const std::vector<std::string> lan_read = {"LobbyChara get", "LobbyRecordMission getAll"};
  const std::vector<std::string> player_read = concat({"LobbyCard get", "LobbyChara get"}, kProfileLoad);
  // clang-format off
  const Case cases[] = {
      {"the new card's login", Overtaken::kLogin,
       {VETRA_CARD_FLOW_READING_PLAYER, VETRA_CARD_FLOW_NONE, VETRA_CARD_FLOW_READING_PLAYER, VETRA_CARD_FLOW_NONE,
        VETRA_CARD_FLOW_PLAYER_READY},
       VETRA_STATE_USER_COPIED, "NEWCARD", concat(concat({"LobbyCard check"}, lan_read), player_read)},
      {"the read of the new card's player", Overtaken::kRead,
       {VETRA_CARD_FLOW_READING_PLAYER, VETRA_CARD_FLOW_NONE, VETRA_CARD_FLOW_PLAYER_READY},
       VETRA_STATE_USER_COPIED, "NEWCARD", concat(concat({"LobbyCard check"}, player_read), lan_read)},
      {"the login of a card taken out, another card in", Overtaken::kLoginOfACardThatLeft,
       {VETRA_CARD_FLOW_READING_PLAYER, VETRA_CARD_FLOW_NONE, VETRA_CARD_FLOW_NONE},
       VETRA_STATE_SUCCEEDED, "", concat({"LobbyCard check"}, lan_read)},
  };
  // clang-format on
  const int lan_player = SeedPlayer("4410000000004000", "LANPLAYER");
  ASSERT_GT(lan_player, 0);
  {
    CLobbyRecordMission put;
    put.Set_player_id(lan_player);
    put.Set_mission_id(1);
    put.Set_high_score(100);
    put.Set_clear_time(5000);
    put.Set_defeat_num(0);
    put.Set_death_num(0);
    put.Set_clear_flag(1);
    put.Set_top_flag(0);
    put.Set_sm_flag(1);
    ASSERT_EQ(put.Put(), 1);
  }
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char card[17];
    char other[17];
    std::snprintf(card, sizeof card, "44100000000040%02d", ++n);
    std::snprintf(other, sizeof other, "44210000000040%02d", n);
    ASSERT_GT(SeedPlayer(card, "NEWCARD"), 0);
    ASSERT_GT(SeedPlayer(other, "OTHER"), 0);
    std::memset(g_Global.player_name, 0, sizeof g_Global.player_name);
    g_Global.mission_members[0] = MEMBER_RECORD_MISSION{};
    TakeCalls();

    InsertAndLogin(card);
    ASSERT_EQ(gate_->WaitUntilHeld(), CVetra::kCmdLogin);
    EXPECT_EQ(Step(), VETRA_CARD_FLOW_LOGIN);
    RunHeldCommand();
    if (c.overtaken == Overtaken::kRead) {
      EXPECT_EQ(Step(), VETRA_CARD_FLOW_NONE);  // chains the read ...
      ASSERT_EQ(gate_->WaitUntilHeld(), CVetra::kCmdRequestUser);
      EXPECT_EQ(Step(), VETRA_CARD_FLOW_READING_PLAYER);
      RunHeldCommand();  // ... which ends
    }
    ASSERT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED);
    // Before the poll's next cycle, the LAN's player enters mission mode
    // again: his record is read into the LAN's mission member record.
    Vetra_RequestUser_Mission(lan_player, &g_Global.mission_members[0]);
    ASSERT_EQ(gate_->WaitUntilHeld(), CVetra::kCmdRequestUserMission);
    if (c.overtaken == Overtaken::kLoginOfACardThatLeft) {
      EjectAndTake();
      Insert(other);
    }
    EXPECT_EQ(Road(static_cast<int>(c.statuses.size())), c.statuses);
    EXPECT_FALSE(g_Vetra.IsBusy());
    EXPECT_EQ(Vetra_GetState(), c.state);
    EXPECT_STREQ(g_Global.player_name, c.player);
    EXPECT_EQ(TakeCalls(), c.calls);
    EXPECT_STREQ(g_Global.mission_members[0].player_name, "LANPLAYER");
    EXPECT_EQ(g_Global.mission_members[0].clear_count_multi[0], 1);
    EjectAndTake();
    Vetra_LogoutUser();
  }
}

// The card poll's read delivers into the poll object: destroying the poll
// (as the library's unload does) waits until that read has ended.
TEST_F(CardRoad, ThePollOutlivesTheReadItStarted) {
  SeedPlayer("4411000000000088", "LATE");
  // A poll of the test's own, on a clock of its own, runs the chain; the
  // library's waits on the cabinet's clock, which is not stepped here.
  std::strcpy(g_Global.test_card_id, "4411000000000088");
  std::strcpy(g_Global.card_id, g_Global.test_card_id);
  plat::ManualClock own_clock;
  auto poll = std::make_unique<CCardPoll>(g_Vetra, g_MissionLan, CardPollFields::Of(g_Global), own_clock);
  // Whatever fails below, no worker stays held when the poll goes.
  struct OpenAtEnd {
    WorkerGate& gate;
    ~OpenAtEnd() { gate.OpenForGood(); }
  } open_at_end{*gate_};
  ASSERT_TRUE(own_clock.advance(0));  // its first cycle: a card ready, nobody logged in
  EXPECT_EQ(poll->GetStatus(), VETRA_CARD_FLOW_NONE);
  Vetra_LoginUser(g_Global.card_id);
  ASSERT_EQ(gate_->WaitUntilHeld(), CVetra::kCmdLogin);
  RunHeldCommand();
  ASSERT_TRUE(own_clock.advance(CCardPoll::kPeriodMs));        // the poll chains the read ...
  ASSERT_EQ(gate_->WaitUntilHeld(), CVetra::kCmdRequestUser);  // ... which waits
  std::atomic<bool> destroyed{false};
  std::thread unload([&] {
    poll.reset();
    destroyed = true;
  });
  // The poll's thread has ended; only the read keeps the poll.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(destroyed.load()) << "the poll went while its read still ran";
  gate_->LetOneGo();
  unload.join();
  EXPECT_TRUE(destroyed.load());
  Vetra_LogoutUser();
}

// The mission LAN and the service controller at their join, on real
// threads.  A card player entering mission mode has his mission record read
// into the game's mission member record 0 by a command worker, while the
// LAN's periodic step (on the card poll thread in the library) copies that
// record's counts into the own record, under the LAN's lock.  The worker
// writes the record under that lock too: the TSan build reports the two
// threads otherwise, and the own record ends with the player's counts.
class MissionRecordJoin : public vetratest::LobbyTest {
 protected:
  void SetUp() override { StartLobby("127.0.0.14"); }
};

TEST_F(MissionRecordJoin, TheReadAndTheLansStepShareTheRecordUnderTheLansLock) {
  svcsim::PlayerSeed seed;
  seed.name = "LANPLAYER";
  const int player = store_.add_player(seed);
  ASSERT_GT(player, 0);
  for (int mission : {1, 2, 3}) {
    CLobbyRecordMission put;
    put.Set_player_id(player);
    put.Set_mission_id(mission);
    put.Set_high_score(100);
    put.Set_clear_time(5000);
    put.Set_defeat_num(0);
    put.Set_death_num(0);
    put.Set_clear_flag(1);
    put.Set_top_flag(1);
    put.Set_sm_flag(1);
    ASSERT_EQ(put.Put(), 1);
  }

  lansim::SimLan network;
  lantest::Game game;
  game.lan_switch = 1;
  game.player_data_mode = 1;  // mission
  game.player_id = player;
  std::strcpy(game.player_name, "LANPLAYER");
  CMissionLan lan(network.AddHost(plat::Ipv4Address{192, 0, 2, 1}), nullptr, LanGameFields::Of(game));
  auto controller = std::make_unique<CVetra>(lan, VetraGameFields::Of(g_Global));  // opens the LAN
  lan.SetMissionRecordRequest(
      [&controller](int id, MEMBER_RECORD_MISSION* record) { controller->RequestUserMission(id, record); });

  std::atomic<bool> stop{false};
  std::thread step([&] {
    while (!stop.load()) {
      lan.Update();
      std::this_thread::yield();
    }
  });
  lan.InMissionMode();  // publishes the player and starts the read of his record
  EXPECT_EQ(controller->LastStarted().command, CVetra::kCmdRequestUserMission);
  controller->WaitUntilIdle();
  stop = true;
  step.join();
  lan.Update();
  EXPECT_EQ(controller->GetState(), VETRA_STATE_SUCCEEDED);
  EXPECT_STREQ(game.mission_members[0].player_name, "LANPLAYER");
  const LAN_MEMBER own = lan.OwnRecord();
  for (int m = 0; m < 9; ++m) {
    SCOPED_TRACE(m + 1);
    const int played = m < 3 ? 1 : 0;
    EXPECT_EQ(game.mission_members[0].clear_count_multi[m], played);
    EXPECT_EQ(own.clear_count_multi[m], played);
    EXPECT_EQ(own.play_count_multi[m], played);
    EXPECT_EQ(own.top_count[m], played);
  }
  controller.reset();
}

// Two controllers in one process, each over a game state of its own: what a
// flow writes goes into its controller's game state and nowhere else, and
// each lobby request goes to the lobby server its own game state names.  The
// library's game state points at a lobby that answers nothing, so a request
// that read the server from there would fail.
class TwoControllers : public vetratest::LobbyTest {
 protected:
  void SetUp() override {
    StartLobby("127.0.0.14");
    std::memcpy(saved_host_, g_Global.lobby_host, sizeof saved_host_);
    saved_port_ = g_Global.lobby_port;
    std::snprintf(g_Global.lobby_host, sizeof g_Global.lobby_host, "127.0.0.1");
    g_Global.lobby_port = 9;  // discard: nothing answers
    for (vetratest::GameState* game : {&first_, &second_}) {
      std::snprintf(game->lobby_host, sizeof game->lobby_host, "127.0.0.14");
      game->lobby_port = service().port();
    }
  }
  void TearDown() override {
    std::memcpy(g_Global.lobby_host, saved_host_, sizeof saved_host_);
    g_Global.lobby_port = saved_port_;
    vetratest::LobbyTest::TearDown();
  }

  vetratest::GameState first_;
  vetratest::GameState second_;
  char saved_host_[sizeof g_Global.lobby_host] = {};
  int saved_port_ = 0;
};

TEST_F(TwoControllers, EachWritesOnlyItsOwnGameState) {
  svcsim::PlayerSeed seed;
  seed.name = "ALICE";
  seed.character_id = 2;
  seed.job_id = 3;
  seed.skin_id = 1;
  seed.class_id = 4;
  seed.level_id = 7;
  seed.card_id = kKnownCard;
  const int player = store_.add_player(seed);
  ASSERT_GT(player, 0);
  svcsim::BattleTotals totals;
  totals.battle_point = 900;
  totals.win_num = 9;
  ASSERT_TRUE(store_.set_battle_totals(player, totals));
  char library_name[sizeof g_Global.player_name];
  std::memcpy(library_name, g_Global.player_name, sizeof library_name);
  char library_top[sizeof g_Global.ranking_battle.rows[0].common.player_name];
  std::memcpy(library_top, g_Global.ranking_battle.rows[0].common.player_name, sizeof library_top);

  lansim::SimLan network;
  CMissionLan first_lan(network.AddHost(plat::Ipv4Address{192, 0, 2, 1}), nullptr, LanGameFields::Of(first_));
  CMissionLan second_lan(network.AddHost(plat::Ipv4Address{192, 0, 2, 2}), nullptr, LanGameFields::Of(second_));
  CVetra first(first_lan, VetraGameFields::Of(first_));
  CVetra second(second_lan, VetraGameFields::Of(second_));

  // The card road on the first: the login, then the player's data.
  ASSERT_EQ(first.LoginUser(kKnownCard), 0);
  first.WaitUntilIdle();
  ASSERT_EQ(first.GetState(), VETRA_STATE_SUCCEEDED);
  VETRA_USER_DATA user{};
  ASSERT_EQ(first.RequestUser(kKnownCard, &user), 0);
  first.WaitUntilIdle();
  ASSERT_EQ(first.GetState(), VETRA_STATE_SUCCEEDED);
  EXPECT_STREQ(user.player_name, "ALICE");
  EXPECT_EQ(user.job_id, 3);
  EXPECT_EQ(first_.player_id, player);  // the read writes the player's id and records
  // A ranking on the second.
  ASSERT_TRUE(second.StartRanking(CVetra::kCmdRankingBattle));
  second.WaitUntilIdle();
  ASSERT_EQ(second.GetState(), VETRA_STATE_SUCCEEDED);
  EXPECT_STREQ(second_.ranking_battle.rows[0].common.player_name, "ALICE");
  EXPECT_EQ(second_.ranking_battle.rows[0].battle_point, 900);

  // Neither wrote into the other's game state, nor into the library's.
  EXPECT_EQ(second_.player_id, 0);
  EXPECT_EQ(second_.player_name[0], '\0');
  EXPECT_EQ(first_.ranking_battle.rows[0].common.player_name[0], '\0');
  EXPECT_EQ(first_.ranking_battle.update_time[0], '\0');
  EXPECT_EQ(std::memcmp(g_Global.player_name, library_name, sizeof library_name), 0);
  EXPECT_EQ(std::memcmp(g_Global.ranking_battle.rows[0].common.player_name, library_top, sizeof library_top), 0);
}

}  // namespace
