// The service library's card functions over the I/O library and the
// simulated JVS bus, the game's test card, and moving an account to another
// card on the simulated lobby.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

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

// A cabinet whose reader runs on the simulated bus.  One per process (the
// I/O library is a singleton): ctest runs each test alone.
class CardReader : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<jvssim::JvsBus>(1, clock_);
    bus_->register_as("COM2");
    vek::set_clock(clock_);
    ASSERT_TRUE(Vek_Init());
    ASSERT_TRUE(eventually([] { return Vek_IsEnable(); }));
    Vek_EnableCardIn();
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

  jvssim::Card card;
  card.id = "4410000000000042";
  bus_->set_card_steps(4);
  bus_->insert_card(card);
  // Every state on the way, sampled: never 4 (the reader's "reading" is 3).
  std::set<int> seen;
  ASSERT_TRUE(eventually([&] {
    seen.insert(VetraCard_GetState());
    return VetraCard_GetState() == 5;
  }));
  EXPECT_EQ(seen.count(4), 0u);
  EXPECT_EQ(seen.count(1), 1u);
  std::memset(id, 'x', sizeof id);
  ASSERT_TRUE(VetraCard_GetID(id));
  EXPECT_STREQ(id, "4410000000000042");

  EXPECT_TRUE(VetraCard_Eject());
  EXPECT_EQ(VetraCard_GetState(), 2);
  ASSERT_TRUE(eventually([&] { return bus_->card_position() == jvssim::CardPosition::Mouth; }));
  bus_->take_card();
  ASSERT_TRUE(eventually([] { return VetraCard_GetState() == 0; }));

  // A card stuck half-way: failure.
  bus_->insert_card(card);
  ASSERT_TRUE(eventually([&] { return bus_->card_position() == jvssim::CardPosition::Half; }));
  bus_->set_card_jammed(true);
  ASSERT_TRUE(eventually([] { return VetraCard_GetState() == 6; }));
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
    std::function<int()> start;
    const char* cmd;
    const char* answer;  // nullptr: the service is down
    int state;
    int error;
  };
  const Case cases[] = {
      {"renewal", [] { return Vetra_UpdateCard("4410000000000002", "4410000000000001"); }, "renew",
       "<lobby><status>1</status></lobby>", 6, 0},
      {"version-up", [] { return Vetra_VerupCard("4420000000000002", "4410000000000002"); }, "verup",
       "<lobby><status>1</status></lobby>", 6, 0},
      {"refused by the lobby", [] { return Vetra_UpdateCard("4410000000000003", "4410000000000002"); }, "renew",
       "<lobby><status>0</status></lobby>", 7, -5},
      {"lobby down", [] { return Vetra_VerupCard("4420000000000004", "4410000000000003"); }, "verup", nullptr, 7,
       -5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service().clear_requests();
    if (c.answer) {
      ASSERT_TRUE(service().running() || service().restart());
      service().set_lobby_answer("LobbyCard", c.cmd, c.answer);
    } else {
      service().stop();
    }
    EXPECT_EQ(c.start(), 0);
    EXPECT_EQ(Vetra_GetState(), 5);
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
    }
  }
}

}  // namespace
