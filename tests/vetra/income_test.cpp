// The income recorder: the reports the game's events send to the income
// server (against the simulated service), the coins carried until a report
// arrives, and the income log as a file and as a serial port.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "game/gamecab.h"
#include "platform/adapters.h"
#include "platform/serial.h"
#include "service_fixture.h"
#include "vetra.h"
#include "vetra/income/income_recorder.h"

namespace {

// Drives the income recorder by event number through VetraIncome and compares the queries that
// reach the simulated service. Event 19 must come first, as it picks up the lobby's address from
// g_Global. Coins collect in the shared g_IncomeRecorder until a report is delivered, while the
// card is taken from g_Global for the events that send one. The log tests need no service: each
// uses its own CIncomeRecorder, writing to a temporary file or to a port that records its bytes.
constexpr const char* kIp = "127.0.0.21";
constexpr const char* kCard = "4410000000000077";

// Every test begins after a power-on, so the shared recorder carries no coins over from the test
// before.
class Income : public vetratest::ServiceTest {
 protected:
  void SetUp() override {
    StartService(kIp, 0);
    std::snprintf(g_Global.lobby_host, sizeof g_Global.lobby_host, "%s", kIp);
    // The service picks its port when it starts, so this can be filled in only after StartService
    // and must be set before the power-on event.
    g_Global.lobby_port = service().port();
    std::snprintf(g_Global.card_id, sizeof g_Global.card_id, "%s", kCard);
    // Power-on reads the lobby's address from the game state.
    ASSERT_EQ(VetraIncome(19, nullptr), 1);
    // Power-on sends a report of its own; it is dropped here so that a test sees just the reports
    // it caused.
    service().clear_requests();
  }

  // The income parameters of each report sent since the last call: the
  // query from game_id on.
  std::vector<std::string> reports() {
    std::vector<std::string> out;
    // Taking the requests also empties the service's record, so a second call returns only what
    // came in between.
    for (const auto& r : service().take_requests()) {
      EXPECT_EQ(r.path, "/zefincome/recorder.php");
      const size_t at = r.query.find("&game_id=");
      // The + 1 skips the '&', so the text starts at "game_id=". A query without that parameter is
      // returned whole, and the comparison then shows it in full.
      out.push_back(at == std::string::npos ? r.query : r.query.substr(at + 1));
    }
    return out;
  }
};

TEST_F(Income, EachEventSendsItsCommandParameterAndCard) {
  struct Case {
    int event;
    std::string sent;  // "" when nothing is sent
  };
  const std::string card = std::string("&card_id=") + kCard;
  // Event 20 is a plain PING with no param and an empty card, even though g_Global holds one. The
  // other rows name what happened in param and carry the card.
  const Case cases[] = {
      {20, "game_id=710&cmd=PING&card_id=&coin_num=0"},
      {22, "game_id=710&cmd=PING&param=ENTRY_CARD" + card + "&coin_num=0"},
      {23, "game_id=710&cmd=PING&param=RENEW_CARD" + card + "&coin_num=0"},
      {24, "game_id=710&cmd=GAME_START&param=STORY_MODE" + card + "&coin_num=0"},
      {25, "game_id=710&cmd=GAME_END&param=STORY_MODE" + card + "&coin_num=0"},
      {26, "game_id=710&cmd=GAME_START&param=STORY_MODE_CONTINUE" + card + "&coin_num=0"},
      {29, "game_id=710&cmd=GAME_START&param=MISSION_MODE_SINGLE_CONTINUE" + card + "&coin_num=0"},
      {31, "game_id=710&cmd=GAME_END&param=MISSION_MODE_MULTI" + card + "&coin_num=0"},
      {36, "game_id=710&cmd=GAME_END&param=BATTLE_MODE_VS" + card + "&coin_num=0"},
      {39, "game_id=710&cmd=GAME_START&param=BATTLE_MODE_SINGLE_CONTINUE" + card + "&coin_num=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    // The text argument has no influence on these events: "ignored" appears in none of the
    // reports.
    EXPECT_EQ(VetraIncome(c.event, "ignored"), 1);
    EXPECT_EQ(reports(), std::vector<std::string>{c.sent});
    // The next row sends the card again, so it is copied from g_Global for each event and cleared
    // after the report.
    EXPECT_STREQ(g_IncomeRecorder.GetCardId(), "") << "the card goes with one report only";
  }
  // Power-on itself: no card, and the coins of before are dropped.
  VetraIncome(21, nullptr);
  // One coin was counted just before, yet power-on reports coin_num with no value at all, neither
  // 1 nor 0.
  EXPECT_EQ(VetraIncome(19, nullptr), 1);
  EXPECT_EQ(reports(), std::vector<std::string>{"game_id=710&cmd=POWER_ON&card_id=&coin_num="});
}

TEST_F(Income, EventsOutsideTheTableDoNothing) {
  // The table runs from 19 to 39, so 18 and 40 are its nearest neighbours. A result of 0 marks an
  // event that was not recognised.
  for (int event : {18, 40, -1, 0, 1000}) {
    SCOPED_TRACE(event);
    EXPECT_EQ(VetraIncome(event, nullptr), 0);
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(Income, CoinsAreCarriedUntilAReportArrives) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(VetraIncome(21, nullptr), 1);
  EXPECT_TRUE(reports().empty()) << "a coin is only counted";
  VetraIncome(20, nullptr);
  VetraIncome(20, nullptr);
  EXPECT_EQ(reports(), (std::vector<std::string>{"game_id=710&cmd=PING&card_id=&coin_num=3",
                                                 "game_id=710&cmd=PING&card_id=&coin_num=0"}));

  // A report that cannot reach the server keeps its coins for the next.
  VetraIncome(21, nullptr);
  service().inject(svcsim::Fault::refuse());
  EXPECT_EQ(VetraIncome(20, nullptr), 1) << "answered as always";
  EXPECT_EQ(g_IncomeRecorder.GetCoinCount(), "1");
  ASSERT_TRUE(service().restart());
  VetraIncome(21, nullptr);
  VetraIncome(22, nullptr);
  EXPECT_EQ(reports(), (std::vector<std::string>{std::string("game_id=710&cmd=PING&param=ENTRY_CARD&card_id=") + kCard +
                                                 "&coin_num=2"}));
  EXPECT_EQ(g_IncomeRecorder.GetCoinCount(), "0");
}

TEST_F(Income, AnyFailedReportKeepsItsCoinsForTheNext) {
  struct Case {
    const char* name;
    svcsim::Fault fault;
  };
  const Case cases[] = {
      {"HTTP 500", svcsim::Fault::status(500).for_path("/zefincome")},
      {"HTTP 404", svcsim::Fault::status(404).for_path("/zefincome")},
      {"the server is down", svcsim::Fault::refuse()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VetraIncome(21, nullptr);
    VetraIncome(21, nullptr);
    service().inject(c.fault);
    EXPECT_EQ(VetraIncome(20, nullptr), 1);
    EXPECT_EQ(g_IncomeRecorder.GetCoinCount(), "2");
    if (!service().running()) ASSERT_TRUE(service().restart());
    reports();
    VetraIncome(21, nullptr);
    VetraIncome(20, nullptr);
    EXPECT_EQ(reports(), std::vector<std::string>{"game_id=710&cmd=PING&card_id=&coin_num=3"});
    EXPECT_EQ(g_IncomeRecorder.GetCoinCount(), "0");
  }
}

TEST_F(Income, CoinsCountedWhileAReportIsOnItsWayGoWithTheNext) {
#ifdef ZEF_SVCSIM_REMOTE
  GTEST_SKIP() << "counts coins from a lobby hook in this process, which a service in another process cannot run";
#endif
  VetraIncome(21, nullptr);
  // The coin slot counts on another thread while the server has the report.
  service().set_lobby_handler([](const svcsim::RecordedRequest& r) -> std::optional<std::string> {
    if (r.path == "/zefincome/recorder.php" && r.param("cmd") == std::optional<std::string>("GAME_START")) {
      VetraIncome(21, nullptr);
      VetraIncome(21, nullptr);
    }
    return std::nullopt;
  });
  VetraIncome(24, nullptr);
  service().set_lobby_handler({});
  EXPECT_EQ(g_IncomeRecorder.GetCoinCount(), "2") << "the report took off the one coin it carried";
  VetraIncome(20, nullptr);
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           std::string("game_id=710&cmd=GAME_START&param=STORY_MODE&card_id=") + kCard + "&coin_num=1",
                           "game_id=710&cmd=PING&card_id=&coin_num=2"}));
}

TEST_F(Income, ACabinetPoweredOnBeforeAttestationReportsOnceTheLobbyIsNamed) {
  // Load and power-on with no lobby yet, and the adapter of then.
  g_Global.lobby_host[0] = '\0';
  g_Global.lobby_port = 0;
  CIncomeRecorder recorder(IncomeGameFields::Of(g_Global));
  EXPECT_EQ(recorder.Report(19), 1);
  recorder.Report(21);
  EXPECT_TRUE(reports().empty());
  // Attestation names the lobby; the cabinet's address has changed too.
  std::snprintf(g_Global.lobby_host, sizeof g_Global.lobby_host, "%s", kIp);
  g_Global.lobby_port = service().port();
  plat::AdapterInfo adapter;
  adapter.ipv4 = "192.0.2.99";
  plat::override_adapter(adapter);
  recorder.Report(21);
  recorder.Report(20);
  const auto sent = service().take_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].param("coin_num"), std::optional<std::string>("2")) << "the coins of before attestation";
  EXPECT_EQ(sent[0].param("ip"), std::optional<std::string>("192.0.2.99"));
}

// ------------------------------------------------------------- income log

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads four bytes as a little-endian number, starting from the highest one. The bytes 00 00 00 01
// give 0x01000000. The cast to uint8_t matters: a char of 0x80 or more could otherwise be
// sign-extended and spoil the upper bits.
uint32_t u32_at(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

TEST(IncomeLog, RecordsAreTheCodeValueAndLocalTimeInTwentyFourBytes) {
  // The fields are year, month, day, hour, minute, second, weekday, millisecond. The record orders
  // them differently, with the weekday between month and day, and stores each in two bytes, low
  // byte first: 2026 is 0x07EA, written EA 07. Code and value take 4 bytes each and the time 16,
  // which makes 24.
  plat::LocalTime t{2026, 12, 14, 19, 5, 7, 1, 250};
  uint8_t record[CIncomeRecorder::kLogRecordBytes];
  CIncomeRecorder::EncodeLogRecord(CIncomeRecorder::kLogCloseCode, 0, t, record);
  const std::vector<uint8_t> expected = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,   // code, value
                                         0xEA, 0x07, 0x0C, 0x00, 0x01, 0x00, 0x0E, 0x00,   // year, month, weekday, day
                                         0x13, 0x00, 0x05, 0x00, 0x07, 0x00, 0xFA, 0x00};  // h, min, s, ms
  EXPECT_EQ(std::vector<uint8_t>(record, record + sizeof record), expected);
}

TEST(IncomeLog, AFileLogGetsAnOpenAndACloseRecord) {
  const auto dir = std::filesystem::temp_directory_path() / "vetra-income-log";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto log = dir / "income.log";
  CIncomeRecorder recorder(IncomeGameFields::Of(g_Global));
  EXPECT_FALSE(recorder.CloseLog()) << "nothing open yet";
  ASSERT_TRUE(recorder.OpenLogNamed(log.string().c_str()));
  EXPECT_FALSE(recorder.OpenLogNamed(log.string().c_str())) << "one log at a time";
  EXPECT_EQ(file_bytes(log).size(), 24u);
  ASSERT_TRUE(recorder.CloseLog());
  const std::string bytes = file_bytes(log);
  ASSERT_EQ(bytes.size(), 48u);
  EXPECT_EQ(u32_at(bytes, 0), CIncomeRecorder::kLogOpenCode);
  EXPECT_EQ(u32_at(bytes, 24), CIncomeRecorder::kLogCloseCode);
  EXPECT_EQ(bytes.substr(24, 4), std::string("\x00\x00\x00\x01", 4));
  EXPECT_EQ(u32_at(bytes, 28), 0u);
  // A second open appends.
  ASSERT_TRUE(recorder.OpenLogNamed(log.string().c_str()));
  ASSERT_TRUE(recorder.CloseLog());
  EXPECT_EQ(file_bytes(log).size(), 96u);

  // A file that cannot be written: the open fails and leaves no log open.
  EXPECT_FALSE(recorder.OpenLogNamed((dir / "no-such-folder" / "income.log").string().c_str()));
  EXPECT_FALSE(recorder.CloseLog());
  std::filesystem::remove_all(dir);
}

// A serial port that keeps what is written to it.
class RecordingPort : public plat::SerialPort {
 public:
  // The recorder owns the port and may destroy it on closing, so bytes and settings go into shared
  // objects that the test keeps hold of.
  explicit RecordingPort(std::shared_ptr<std::vector<uint8_t>> sink, std::shared_ptr<plat::SerialSettings> seen)
      : sink_(std::move(sink)), seen_(std::move(seen)) {}
  bool configure(const plat::SerialSettings& s) override {
    *seen_ = s;
    return true;
  }
  int bytes_waiting() override { return 0; }
  int read(uint8_t*, size_t) override { return 0; }
  int write(const uint8_t* buf, size_t len) override {
    sink_->insert(sink_->end(), buf, buf + len);
    // Reports every byte as written, so the recorder sees a complete write.
    return static_cast<int>(len);
  }
  // The line is shown as ready, so flow control gives no reason to hold output back.
  bool get_cts(bool* on) override {
    *on = true;
    return true;
  }
  bool set_rts(bool) override { return true; }

 private:
  std::shared_ptr<std::vector<uint8_t>> sink_;
  std::shared_ptr<plat::SerialSettings> seen_;
};

TEST(IncomeLog, ASerialLogStaysOpenAndGetsTheCloseRecordOnly) {
  auto sink = std::make_shared<std::vector<uint8_t>>();
  auto seen = std::make_shared<plat::SerialSettings>();
  plat::register_serial_port("COM7", [sink, seen] { return std::make_unique<RecordingPort>(sink, seen); });
  CIncomeRecorder recorder(IncomeGameFields::Of(g_Global));
  ASSERT_TRUE(recorder.OpenLogNamed("COM7"));
  EXPECT_TRUE(sink->empty()) << "no open record on a serial log";
  EXPECT_EQ(seen->baud, 115200u);
  EXPECT_EQ(seen->tx_buffer_bytes, 240u);
  EXPECT_TRUE(seen->cts_output_flow);
  EXPECT_TRUE(seen->xon_xoff);
  ASSERT_TRUE(recorder.CloseLog());
  ASSERT_EQ(sink->size(), 24u);
  EXPECT_EQ(std::vector<uint8_t>(sink->begin(), sink->begin() + 4), (std::vector<uint8_t>{0, 0, 0, 1}));
  plat::register_serial_port("COM7", nullptr);

  // A port that does not exist.
  EXPECT_FALSE(recorder.OpenLogNamed("COM99"));
  EXPECT_FALSE(recorder.CloseLog());
}

TEST(IncomeLog, TheExportsCloseASerialLogSoItOpensAgain) {
  // A COM port is exclusive: a second open fails while one is open.
  auto open = std::make_shared<bool>(false);
  class ExclusivePort : public RecordingPort {
   public:
    explicit ExclusivePort(std::shared_ptr<bool> open)
        : RecordingPort(std::make_shared<std::vector<uint8_t>>(), std::make_shared<plat::SerialSettings>()),
          open_(std::move(open)) {
      *open_ = true;
    }
    ~ExclusivePort() override { *open_ = false; }

   private:
    std::shared_ptr<bool> open_;
  };
  plat::register_serial_port("COM8", [open]() -> std::unique_ptr<plat::SerialPort> {
    if (*open) return nullptr;
    return std::make_unique<ExclusivePort>(open);
  });
  plat::override_setting("income.log", "COM8");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(VetraIncomeOpen());
    EXPECT_TRUE(*open);
    ASSERT_TRUE(VetraIncomeClose());
    EXPECT_FALSE(*open) << "the port is closed with the log";
  }
  plat::override_setting("income.log", std::nullopt);
  plat::register_serial_port("COM8", nullptr);
}

}  // namespace
