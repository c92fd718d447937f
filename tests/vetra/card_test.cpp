// The service library's card functions over the I/O library and the
// simulated JVS bus, the game's test card, and moving an account to another
// card on the simulated lobby.
#include <gtest/gtest.h>

#include <cstring>

#include "stepped_cabinet.h"
#include "game/gamecab.h"
#include "service_fixture.h"
#include "sim/jvs/jvs_bus.h"
#include "vekman.h"
#include "vetra.h"
#include "vetra/core/vetra.h"

namespace {

// A cabinet whose reader runs on the simulated bus, on a fresh bus for each
// test, stepped a cycle at a time (stepped_cabinet.h).  The I/O library is one
// per process; ctest runs each test alone, but the tests also run one after
// another in one process.
class CardReader : public ::testing::Test {
 protected:
  void SetUp() override { cabinet_.Start(); }
  void TearDown() override {
    // The game takes its test card back; the card poll, waiting on the
    // clock between two steps, reads the game state only in its cycles.
    std::memset(g_Global.test_card_id, 0, sizeof g_Global.test_card_id);
    cabinet_.Stop();
  }

  // Steps until the reader holds `reader`; what the game sees then.
  int GameSeesWhenTheReaderIs(int reader) {
    EXPECT_GE(cabinet_.CyclesUntil([reader] { return Vek_GetCardState() == reader; }), 0)
        << "the reader never reached " << reader << "; it is at " << Vek_GetCardState();
    return VetraCard_GetState();
  }

  vetratest::SteppedCabinet cabinet_;
};

TEST_F(CardReader, TheReaderStatesAsTheGameSeesThem) {
  jvssim::JvsBus& bus = cabinet_.bus();
  char id[32];
  EXPECT_EQ(VetraCard_GetState(), VETRA_CARD_STATE_NONE);
  EXPECT_FALSE(VetraCard_GetID(id));
  EXPECT_EQ(VetraCard_GetError(), VETRA_CARD_ERROR_READER);

  // Each passing state of the reader is held while the game looks: a card
  // jammed at the mouth holds the drawing in (until the motor's limit, far
  // beyond the look), a reader that never finishes holds the reading.
  jvssim::Card card;
  card.id = "4410000000000042";
  bus.set_card_jammed(true);
  bus.insert_card(card);
  EXPECT_EQ(GameSeesWhenTheReaderIs(VEK_CARD_DRAWING_IN), VETRA_CARD_STATE_DRAWING_IN);
  bus.reader_hang(true);
  bus.set_card_jammed(false);
  // Never 4: the reader's "reading" is the game's 3, as is its "drawn in".
  EXPECT_EQ(GameSeesWhenTheReaderIs(VEK_CARD_READING), VETRA_CARD_STATE_READING);
  bus.reader_hang(false);
  EXPECT_EQ(GameSeesWhenTheReaderIs(VEK_CARD_READY), VETRA_CARD_STATE_READY);
  std::memset(id, 'x', sizeof id);
  ASSERT_TRUE(VetraCard_GetID(id));
  EXPECT_STREQ(id, "4410000000000042");

  EXPECT_TRUE(VetraCard_Eject());
  EXPECT_EQ(VetraCard_GetState(), VETRA_CARD_STATE_EJECTING);  // at once, before any exchange
  ASSERT_GE(cabinet_.CyclesUntil([&] { return bus.card_position() == jvssim::CardPosition::Mouth; }), 0);
  bus.take_card();
  EXPECT_EQ(GameSeesWhenTheReaderIs(VEK_CARD_NONE), VETRA_CARD_STATE_NONE);

  // A card stuck half-way: failure.
  bus.set_card_steps(vetratest::kStepsToStickHalfWay);
  bus.insert_card(card);
  EXPECT_EQ(GameSeesWhenTheReaderIs(VEK_CARD_FAILED), VETRA_CARD_STATE_FAILED);
  EXPECT_EQ(bus.card_position(), jvssim::CardPosition::Half);
  EXPECT_EQ(VetraCard_GetError(), VETRA_CARD_ERROR_READER);
}

TEST_F(CardReader, ATestCardStandsInForTheReader) {
  jvssim::JvsBus& bus = cabinet_.bus();
  std::strcpy(g_Global.test_card_id, "4421999999999999");
  EXPECT_EQ(VetraCard_GetState(), VETRA_CARD_STATE_READY);  // while the reader has no card
  char id[32];
  ASSERT_TRUE(VetraCard_GetID(id));
  EXPECT_STREQ(id, "4421999999999999");

  const int resets = g_Global.reset_user_data_calls.load();
  ZEFNET_EjectCard();  // the reader is left alone, the player forgotten
  EXPECT_EQ(Vek_GetCardState(), VEK_CARD_NONE);
  EXPECT_EQ(g_Global.reset_user_data_calls.load(), resets + 1);
  // The exchanges that would have carried a motor command carry none.
  const int packets = bus.stats().packets_from_master;
  constexpr int kCycles = 4;
  ASSERT_TRUE(cabinet_.Cycles(kCycles));
  EXPECT_EQ(bus.stats().packets_from_master, packets + kCycles);
  EXPECT_EQ(bus.output_word(1) & 0x300, 0);  // no motor
  EXPECT_EQ(Vek_GetCardState(), VEK_CARD_NONE);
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
    int error;  // with VETRA_STATE_FAILED
  };
  const Case cases[] = {
      {"renewal", Vetra_UpdateCard, "4410000000000002", "4410000000000001", "renew",
       "<lobby><status>1</status></lobby>", VETRA_STATE_SUCCEEDED, 0},
      {"version-up", Vetra_VerupCard, "4420000000000002", "4410000000000002", "verup",
       "<lobby><status>1</status></lobby>", VETRA_STATE_SUCCEEDED, 0},
      {"refused by the lobby", Vetra_UpdateCard, "4410000000000003", "4410000000000002", "renew",
       "<lobby><status>0</status></lobby>", VETRA_STATE_FAILED, VETRA_ERROR_COMMUNICATION},
      {"lobby down", Vetra_VerupCard, "4420000000000004", "4410000000000003", "verup", nullptr, VETRA_STATE_FAILED,
       VETRA_ERROR_COMMUNICATION},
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
    if (c.answer) {
      EXPECT_EQ(Vetra_GetState(), VETRA_STATE_CARD_UPDATE);
    }
    g_Vetra.WaitUntilIdle();
    EXPECT_EQ(Vetra_GetState(), c.state);
    if (c.state == VETRA_STATE_FAILED) {
      EXPECT_EQ(Vetra_GetError(), c.error);
    }
    EXPECT_EQ(Vetra_GetEndState(), VETRA_STATE_CARD_UPDATE);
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
  // A known error first, to tell "unchanged" from any code.
  constexpr int kErrorBefore = VETRA_ERROR_COMMUNICATION;
  struct Case {
    const char* status;
    int state;
    int error;
  };
  const Case cases[] = {
      {"0", VETRA_STATE_FAILED, VETRA_ERROR_CARD_UNKNOWN},
      {"1", VETRA_STATE_SUCCEEDED, kErrorBefore},
      {"2", VETRA_STATE_FAILED, VETRA_ERROR_CARD_REFUSED},
      {"3", VETRA_STATE_FAILED, VETRA_ERROR_CARD_STATUS_3},
      {"4", VETRA_STATE_FAILED, VETRA_ERROR_CARD_STATUS_4},
      {"5", VETRA_STATE_FAILED, VETRA_ERROR_CARD_REFUSED},
      {"6", VETRA_STATE_FAILED, VETRA_ERROR_CARD_REFUSED},
      {"7", VETRA_STATE_LOGIN, kErrorBefore},
      {"-1", VETRA_STATE_LOGIN, kErrorBefore},
      {"99", VETRA_STATE_LOGIN, kErrorBefore},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    service().set_lobby_answer("LobbyCard", "check", "<lobby><status>1</status></lobby>");
    service().inject(svcsim::Fault::status(500));
    Vetra_LoginUser("4410000000000010");
    g_Vetra.WaitUntilIdle();
    ASSERT_EQ(Vetra_GetError(), kErrorBefore);

    service().set_lobby_answer("LobbyCard", "check",
                               std::string("<lobby><status>1</status><record id=\"4410000000000010\"><status>") +
                                   c.status + "</status></record></lobby>");
    EXPECT_EQ(Vetra_LoginUser("4410000000000010"), 0);
    g_Vetra.WaitUntilIdle();
    EXPECT_EQ(Vetra_GetState(), c.state);
    EXPECT_EQ(Vetra_GetError(), c.error);
    EXPECT_EQ(Vetra_GetEndState(), VETRA_STATE_LOGIN);
  }
}

}  // namespace
