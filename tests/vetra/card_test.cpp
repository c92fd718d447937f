// The service library's card functions over the I/O library and the
// simulated JVS bus, the game's test card, and moving an account to another
// card on the simulated lobby.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "card_slot.h"
#include "game/gamecab.h"
#include "service_fixture.h"
#include "sim/jvs/jvs_bus.h"
#include "vekman.h"
#include "vekman/library.h"
#include "vetra.h"
#include "vetra/core/card_poll.h"
#include "vetra/core/vetra.h"

namespace {

bool eventually(const std::function<bool()>& pred, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return pred();
}

// The game's view of the reader while the reader holds `reader`: the
// reader's state is read on both sides of the game's, so the two belong
// together.  false while the reader is elsewhere.
bool game_sees(int reader, int* game) {
  const int before = Vek_GetCardState();
  const int seen = VetraCard_GetState();
  if (before != reader || Vek_GetCardState() != reader) return false;
  *game = seen;
  return true;
}

// A cabinet whose reader runs on the simulated bus, on a fresh bus for each
// test.  The I/O library is one per process; ctest runs each test alone,
// but the tests also run one after another in one process.
class CardReader : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<jvssim::JvsBus>(1, clock_);
    bus_->register_as("COM2");
    vek::set_clock(clock_);
    ASSERT_TRUE(Vek_Init());
    ASSERT_TRUE(eventually([] { return Vek_IsEnable(); }));
    Vek_EnableCardIn();
    // The I/O library keeps its card state from an earlier run (a card an
    // earlier test left jammed shows as a failure) until its polling has
    // seen this bus's empty slot.
    ASSERT_TRUE(eventually([] { return Vek_GetCardState() == VEK_CARD_NONE; }));
  }
  void TearDown() override {
    // The card poll thread reads the test card: the game writes it while
    // the thread is held.
    g_CardPoll.PauseForTesting();
    std::memset(g_Global.test_card_id, 0, sizeof g_Global.test_card_id);
    g_CardPoll.ResumeForTesting();
    Vek_Exit();
  }
  plat::ScaledClock clock_{0.05};
  std::unique_ptr<jvssim::JvsBus> bus_;
};

TEST_F(CardReader, TheReaderStatesAsTheGameSeesThem) {
  char id[32];
  EXPECT_EQ(VetraCard_GetState(), 0);
  EXPECT_FALSE(VetraCard_GetID(id));
  EXPECT_EQ(VetraCard_GetError(), -1);

  // Each passing state of the reader is held while the game looks: a card
  // jammed at the mouth holds the drawing in (until the motor's limit, far
  // beyond the look), a reader that never finishes holds the reading.
  jvssim::Card card;
  card.id = "4410000000000042";
  bus_->set_card_jammed(true);
  bus_->insert_card(card);
  int game = -1;
  ASSERT_TRUE(eventually([&] { return game_sees(VEK_CARD_DRAWING_IN, &game); }));
  EXPECT_EQ(game, 1);
  bus_->reader_hang(true);
  bus_->set_card_jammed(false);
  ASSERT_TRUE(eventually([&] { return game_sees(VEK_CARD_READING, &game); }));
  EXPECT_EQ(game, 3);  // never 4: the reader's "reading" is the game's 3
  bus_->reader_hang(false);
  ASSERT_TRUE(eventually([] { return VetraCard_GetState() == 5; }));
  std::memset(id, 'x', sizeof id);
  ASSERT_TRUE(VetraCard_GetID(id));
  EXPECT_STREQ(id, "4410000000000042");

  EXPECT_TRUE(VetraCard_Eject());
  EXPECT_EQ(VetraCard_GetState(), 2);
  ASSERT_TRUE(eventually([&] { return bus_->card_position() == jvssim::CardPosition::Mouth; }));
  bus_->take_card();
  ASSERT_TRUE(eventually([] { return VetraCard_GetState() == 0; }));

  // A card stuck half-way: failure.
  bus_->set_card_steps(vetratest::kStepsToStickHalfWay);
  bus_->insert_card(card);
  ASSERT_TRUE(eventually([] { return VetraCard_GetState() == 6; }));
  EXPECT_EQ(bus_->card_position(), jvssim::CardPosition::Half);
}

TEST_F(CardReader, ATestCardStandsInForTheReader) {
  g_CardPoll.PauseForTesting();
  std::strcpy(g_Global.test_card_id, "4421999999999999");
  g_CardPoll.ResumeForTesting();
  EXPECT_EQ(VetraCard_GetState(), 5);  // while the reader has no card
  char id[32];
  ASSERT_TRUE(VetraCard_GetID(id));
  EXPECT_STREQ(id, "4421999999999999");

  const int resets = g_Global.reset_user_data_calls.load();
  ZEFNET_EjectCard();  // the reader is left alone, the player forgotten
  EXPECT_EQ(Vek_GetCardState(), 0);
  EXPECT_EQ(g_Global.reset_user_data_calls.load(), resets + 1);
  const int packets = bus_->stats().packets_from_master;
  ASSERT_TRUE(eventually([&] { return bus_->stats().packets_from_master > packets + 3; }));
  EXPECT_EQ(bus_->output_word(1) & 0x300, 0);  // no motor
}

class CardMove : public vetratest::ServiceTest {
 protected:
  void SetUp() override {
    StartService("127.0.0.11", 0);
    std::snprintf(g_Global.lobby_host, sizeof g_Global.lobby_host, "127.0.0.11");
    g_Global.lobby_port = service().port();
  }
};

TEST_F(CardMove, RenewalAndVersionUpSendBothCards) {
  struct Case {
    const char* name;
    int (*start)(const char* card_id, const char* old_card_id);
    const char* card_id;  // the new card: the first argument
    const char* old_card_id;
    const char* cmd;
    const char* answer;  // nullptr: the service is down
    int state;
    int error;
  };
  const Case cases[] = {
      {"renewal", Vetra_UpdateCard, "4410000000000002", "4410000000000001", "renew",
       "<lobby><status>1</status></lobby>", 6, 0},
      {"version-up", Vetra_VerupCard, "4420000000000002", "4410000000000002", "verup",
       "<lobby><status>1</status></lobby>", 6, 0},
      {"refused by the lobby", Vetra_UpdateCard, "4410000000000003", "4410000000000002", "renew",
       "<lobby><status>0</status></lobby>", 7, -5},
      {"lobby down", Vetra_VerupCard, "4420000000000004", "4410000000000003", "verup", nullptr, 7, -5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service().clear_requests();
    if (c.answer) {
      ASSERT_TRUE(service().running() || service().restart());
      service().set_lobby_answer("LobbyCard", c.cmd, c.answer);
      // The answer waits, so the running state is there to be seen: an
      // answer on loopback can otherwise end the command before the next
      // line reads the state.
      service().inject(svcsim::Fault::delay(300).for_path("/zeflobby/LobbyCard.cgi"));
    } else {
      service().stop();
    }
    EXPECT_EQ(c.start(c.card_id, c.old_card_id), 0);
    // A refused connection can end the command at once; with a service
    // that answers, the command is seen running.
    if (c.answer) EXPECT_EQ(Vetra_GetState(), 5);
    g_Vetra.WaitUntilIdle();
    EXPECT_EQ(Vetra_GetState(), c.state);
    if (c.state == 7) {
      EXPECT_EQ(Vetra_GetError(), c.error);
    }
    EXPECT_EQ(Vetra_GetEndState(), 5);
    if (c.answer) {
      const auto reqs = service().requests();
      ASSERT_EQ(reqs.size(), 1u);
      EXPECT_EQ(reqs[0].path, "/zeflobby/LobbyCard.cgi");
      EXPECT_EQ(reqs[0].param("cmd"), c.cmd);
      const std::string q = reqs[0].query;
      EXPECT_NE(q.find("&card_id="), std::string::npos);
      EXPECT_LT(q.find("&card_id="), q.find("&old_card_id="));
      EXPECT_EQ(reqs[0].param("card_id"), c.card_id);
      EXPECT_EQ(reqs[0].param("old_card_id"), c.old_card_id);
    }
  }
}

// The card check's status as the login turns it into state and error.  A
// status the lobby should not answer leaves the login running (state 1)
// and the error as it was.
TEST_F(CardMove, TheLoginByCardStatus) {
  constexpr int kKept = 1;  // state 1, error unchanged
  struct Case {
    const char* status;
    int state;
    int error;
  };
  const Case cases[] = {
      {"0", 7, -1}, {"1", 6, kKept}, {"2", 7, -2}, {"3", 7, -4},  {"4", 7, -6},
      {"5", 7, -2}, {"6", 7, -2},    {"7", 1, kKept}, {"-1", 1, kKept}, {"99", 1, kKept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A known error first, to tell "unchanged" from any code.
    service().set_lobby_answer("LobbyCard", "check", "<lobby><status>1</status></lobby>");
    service().inject(svcsim::Fault::status(500));
    Vetra_LoginUser("4410000000000010");
    g_Vetra.WaitUntilIdle();
    ASSERT_EQ(Vetra_GetError(), -5);

    service().set_lobby_answer("LobbyCard", "check",
                               std::string("<lobby><status>1</status><record id=\"4410000000000010\"><status>") + c.status +
                                   "</status></record></lobby>");
    EXPECT_EQ(Vetra_LoginUser("4410000000000010"), 0);
    g_Vetra.WaitUntilIdle();
    EXPECT_EQ(Vetra_GetState(), c.state);
    EXPECT_EQ(Vetra_GetError(), c.error == kKept ? -5 : c.error);
    EXPECT_EQ(Vetra_GetEndState(), 1);
  }
}

}  // namespace
