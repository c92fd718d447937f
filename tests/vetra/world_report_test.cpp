// The battle server's report to the world server: packets, the report
// thread and its watchdog in virtual time against the simulated world
// server on loopback, the commands (program starts recorded by the process
// facility's dry run, StopServer counted by the engine stand-in), and the
// game server version query against the simulated lobby.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "game/dedicated.h"
#include "game/gamecab.h"
#include "platform/fault_countdown.h"
#include "platform/manual_clock.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "sim/world/world_server.h"
#include "vetra.h"
#include "vetra/matching/battle_server_report.h"
#include "vetra/matching/world_reporter.h"

#if defined(ZEF_TEST_WITH_SERVICE)
#include "service_fixture.h"
#include "vetra/lobby/lobby_worldserver.h"
#endif

namespace {

using State = CBattleServerReport::State;
namespace wr = world_report;

// Real time the simulated server waits for a datagram the clock step sent.
constexpr int kArrivalMs = 5000;

// A game port whose report port (+100) is free just now.
int FreeGamePort() {
  plat::NetScope net;
  plat::Socket probe = plat::Socket::udp();
  if (!probe.valid() || !probe.bind(0)) return 0;
  const auto local = probe.local_endpoint();
  return local ? local->port - wr::kLocalPortOffset : 0;
}

std::string CurrentDirectory() { return std::filesystem::current_path().string(); }

// Another loopback address, for a sender that is not the world server.
constexpr plat::Ipv4Address kStrangerAddress = {127, 0, 0, 2};

// A datagram sent from a socket bound to kStrangerAddress arrives with that
// source.  Not so everywhere: Wine binds a UDP socket to an address that is
// no interface's to the wildcard address, and its datagrams to 127.0.0.1
// then come from 127.0.0.1.
bool StrangersShowTheirAddress() {
  worldsim::WorldServer probe;
  plat::Socket stranger = plat::Socket::udp();
  const uint8_t byte = 0;
  if (!probe.start() || !stranger.valid() || !stranger.bind(0, kStrangerAddress) ||
      stranger.send_to(probe.endpoint(), &byte, 1) != 1 || !probe.wait_for_packets(1, kArrivalMs)) {
    return false;
  }
  return probe.packets()[0].from.addr == kStrangerAddress;
}

// ------------------------------------------------------------ pure rules

TEST(WorldReportPacket, AReportIsEightLittleEndianWords) {
  const auto bytes = wr::EncodePacket(wr::MakeReport(27015, -2, 7));
  const std::array<uint8_t, 32> expected = {
      0x54, 0x52, 0x56, 0x5A,  // 'ZVRT'
      0x00, 0x10, 0x00, 0x00,  // 4096: report
      0x00, 0x00, 0x00, 0x00,  //
      0x87, 0x69, 0x00, 0x00,  // 27015
      0x0E, 0x00, 0x00, 0x00,  // 14
      0xFE, 0xFF, 0xFF, 0xFF,  // value A, as the game has it
      0x07, 0x00, 0x00, 0x00,  // value B
      0x00, 0x00, 0x00, 0x00,
  };
  EXPECT_EQ(bytes, expected);
}

TEST(WorldReportPacket, WordsPastTheEndOfADatagramReadAsZero) {
  struct Case {
    std::vector<uint8_t> bytes;
    wr::Packet words;
  };
  const std::vector<uint8_t> full = worldsim::WorldServer::encode({wr::kMagic, 4096, 400, 1, 2, 3, 4, 5});
  std::vector<uint8_t> longer = full;
  longer.resize(100, 0xEE);
  const Case cases[] = {
      {{}, {}},
      {{0x54, 0x52}, {0x5254}},
      {std::vector<uint8_t>(full.begin(), full.begin() + 8), {wr::kMagic, 4096}},
      {std::vector<uint8_t>(full.begin(), full.begin() + 10), {wr::kMagic, 4096, 400}},
      {full, {wr::kMagic, 4096, 400, 1, 2, 3, 4, 5}},
      {longer, {wr::kMagic, 4096, 400, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wr::DecodePacket(c.bytes.data(), c.bytes.size()), c.words) << c.bytes.size() << " bytes";
  }
}

TEST(WorldReportPacket, ASessionSendsFromTheGamePortPlus100ToTheWorldServer) {
  CWorldReporter r({"10.0.0.1", 5000, 27015, "C:\\zef"});
  EXPECT_EQ(r.local_port(), 27115);
  ASSERT_TRUE(r.destination().has_value());
  EXPECT_EQ(*r.destination(), (plat::Ipv4Endpoint{{10, 0, 0, 1}, 5000}));
  // Dotted text only: a name is not looked up.
  EXPECT_FALSE(CWorldReporter({"localhost", 5000, 27015, ""}).destination().has_value());
}

TEST(WorldReportCommands, RestartsRunTheirFixedProgramInTheWorkingDirectory) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {wr::LauncherCommandLine("C:\\zef", 27015), {"C:\\zef\\zeflauncher.exe", "-port", "27015"}},
      {wr::LauncherCommandLine("C:\\Program Files\\zef", 27016),
       {"C:\\Program Files\\zef\\zeflauncher.exe", "-port", "27016"}},
      {wr::StartScriptCommandLine("C:\\zef"), {"wscript", "C:\\zef\\run_matchd.vbs"}},
      {wr::StartScriptCommandLine("D:\\battle server"), {"wscript", "D:\\battle server\\run_matchd.vbs"}},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::split_command_line(c.line), c.words) << c.line;
}

TEST(WorldReportWatchdog, SchedulesAfter7Or8SecondsAndClosesAfter17) {
  struct Case {
    bool pending;
    int32_t answered;
    int64_t since_send, since_receive;
    bool schedule, close;
  };
  const int32_t on = wr::kAnsweredGoOn;
  const int32_t off = wr::kAnsweredRefused;
  const Case cases[] = {
      {false, on, 6999, 6999, false, false},  // a fresh report
      {false, on, 7000, 7000, true, false},   // silent world server: every 7 s
      {true, on, 100, 7000, true, false},     // sends failing: retried on every pass
      {true, on, 100, 16999, true, false},
      {true, on, 100, 17000, true, true},       // ... until 17 s without a receive attempt
      {false, off, 7999, 30000, false, false},  // no answering mark: only the 8 s rule
      {false, off, 8000, 30000, true, false},
      {true, off, 9000, 30000, false, false},  // already pending
  };
  for (const Case& c : cases) {
    const auto d = wr::DecideWatchdog(c.pending, c.answered, c.since_send, c.since_receive);
    EXPECT_EQ(d.schedule, c.schedule) << c.since_send << "/" << c.since_receive << " pending " << c.pending;
    EXPECT_EQ(d.close, c.close) << c.since_send << "/" << c.since_receive << " pending " << c.pending;
  }
}

// ---------------------------------------------------- the report threads

// Program starts recorded by the process facility's dry run.
class StartRecorder {
 public:
  StartRecorder() {
    plat::set_process_dry_run([this](const plat::StartRequest& r) {
      std::lock_guard<std::mutex> lock(mutex_);
      starts_.push_back(r);
      return startable_;
    });
  }
  ~StartRecorder() { plat::set_process_dry_run({}); }
  void set_startable(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    startable_ = on;
  }
  std::vector<plat::StartRequest> starts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
  }

 private:
  std::mutex mutex_;
  std::vector<plat::StartRequest> starts_;
  bool startable_ = true;
};

class WorldReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.start());
    game_port_ = FreeGamePort();
    ASSERT_GT(game_port_, 0);
    g_Global.report_status_a = 0;
    g_Global.report_status_b = 0;
    stops_before_ = DedicatedSim_StopServerCalls();
  }
  void TearDown() override { report_.Stop(); }

  // Starts reporting to the simulated world server (or to address) and
  // lets the first session send its first report.
  void Start(const char* address = "127.0.0.1") {
    report_.StartReport(address, world_.port(), "", game_port_);
    ASSERT_TRUE(clock_.advance(0));
  }
  bool Advance(int ms) { return clock_.advance(ms); }
  size_t Packets() { return world_.take_waiting(); }
  int StopsSince() const { return DedicatedSim_StopServerCalls() - stops_before_; }

  StartRecorder recorder_;
  worldsim::WorldServer world_;
  plat::ManualClock clock_;
  CBattleServerReport report_{clock_};
  int game_port_ = 0;
  int stops_before_ = 0;
};

TEST_F(WorldReportTest, ReportsLeaveTheGamePortPlus100WithTheRightWords) {
  Start();
  ASSERT_TRUE(world_.wait_for_packets(1, kArrivalMs));
  g_Global.report_status_a = 3;
  g_Global.report_status_b = -1;
  ASSERT_TRUE(Advance(7200));
  ASSERT_TRUE(world_.wait_for_packets(2, kArrivalMs));

  const auto packets = world_.packets();
  ASSERT_EQ(packets.size(), 2u);
  const uint32_t port = static_cast<uint32_t>(game_port_);
  // The first report of a session carries 0 and 1; later ones the game's
  // two status values as they are when the report is asked for.
  const worldsim::Words expected[] = {
      {worldsim::kMagic, worldsim::kTypeReport, 0, port, 14, 0, 1, 0},
      {worldsim::kMagic, worldsim::kTypeReport, 0, port, 14, 3, 0xFFFFFFFFu, 0},
  };
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(packets[i].bytes.size(), 32u);
    EXPECT_EQ(packets[i].from.port, game_port_ + 100);
    EXPECT_EQ(packets[i].words(), expected[i]) << "report " << i;
  }
  EXPECT_EQ(report_.GetState(), State::kRunning);
}

TEST_F(WorldReportTest, ASilentWorldServerGetsAReportEvery7To8Seconds) {
  Start();
  // Virtual ms from the start, reports recorded by then.
  const std::pair<int, size_t> steps[] = {
      {6900, 1}, {7300, 2}, {14000, 2}, {14400, 3}, {21000, 3}, {21500, 4}, {40000, 6},
  };
  int now = 0;
  for (const auto& [at, count] : steps) {
    ASSERT_TRUE(Advance(at - now));
    now = at;
    ASSERT_TRUE(world_.wait_for_packets(count, kArrivalMs)) << "by " << at << " ms";
    EXPECT_EQ(Packets(), count) << "by " << at << " ms";
  }
  EXPECT_EQ(report_.SessionsOpened(), 1);
  EXPECT_EQ(report_.GetState(), State::kRunning);
}

TEST_F(WorldReportTest, AnAcknowledgementOf400KeepsReportingAnyOtherEndsItForGood) {
  struct Case {
    const char* name;
    std::vector<uint8_t> answer;
    bool goes_on;
  };
  const auto words = [](uint32_t type, uint32_t status) {
    return worldsim::WorldServer::encode({worldsim::kMagic, type, status, 0, 0, 0, 0, 0});
  };
  std::vector<uint8_t> no_status = words(worldsim::kTypeReport, 400);
  no_status.resize(8);  // the status word is missing: it reads 0
  const Case cases[] = {
      {"400", words(worldsim::kTypeReport, 400), true},
      {"200", words(worldsim::kTypeReport, 200), false},
      {"0", words(worldsim::kTypeReport, 0), false},
      {"short", no_status, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::ManualClock clock;
    CBattleServerReport report(clock);
    worldsim::WorldServer world;
    ASSERT_TRUE(world.start());
    const int game_port = FreeGamePort();
    report.StartReport("127.0.0.1", world.port(), "", game_port);
    ASSERT_TRUE(clock.advance(0));
    ASSERT_TRUE(world.wait_for_packets(1, kArrivalMs));
    ASSERT_TRUE(world.send(c.answer));
    // The answer is read right after the next report leaves.
    ASSERT_TRUE(clock.advance(7200));
    ASSERT_TRUE(world.wait_for_packets(2, kArrivalMs));
    ASSERT_TRUE(clock.advance(30000));
    if (c.goes_on) {
      EXPECT_TRUE(world.wait_for_packets(6, kArrivalMs));
      EXPECT_EQ(report.GetState(), State::kRunning);
    } else {
      EXPECT_EQ(world.take_waiting(), 2u);
      EXPECT_EQ(report.GetState(), State::kStopped);
      EXPECT_TRUE(report.ReportThreadEnded());
      // Not for this process again.
      report.StartReport("127.0.0.1", world.port(), "", game_port);
      ASSERT_TRUE(clock.advance(20000));
      EXPECT_EQ(world.take_waiting(), 2u);
      EXPECT_EQ(report.SessionsOpened(), 1);
    }
    report.Stop();
  }
}

TEST_F(WorldReportTest, LaterReportsGoToThePortTheWorldServerAnsweredFrom) {
  // The world server's address, another port: where it answers from.
  worldsim::WorldServer answering;
  ASSERT_TRUE(answering.start());
  Start();
  ASSERT_TRUE(world_.wait_for_packets(1, kArrivalMs));
  const plat::Ipv4Endpoint reporter{plat::kIpv4Loopback, static_cast<uint16_t>(game_port_ + 100)};
  ASSERT_TRUE(
      answering.send_words({worldsim::kMagic, worldsim::kTypeReport, worldsim::kStatusGoOn, 0, 0, 0, 0, 0}, reporter));
  // The answer is read right after the next report, which still goes to
  // the port reports went to; the one after it follows the answer.
  ASSERT_TRUE(Advance(7200));
  ASSERT_TRUE(world_.wait_for_packets(2, kArrivalMs));
  ASSERT_TRUE(Advance(7200));
  ASSERT_TRUE(answering.wait_for_packets(1, kArrivalMs));
  EXPECT_EQ(answering.packets()[0].from.port, game_port_ + 100);
  EXPECT_EQ(answering.packets()[0].words()[1], worldsim::kTypeReport);
  EXPECT_EQ(world_.take_waiting(), 2u) << "nothing more to the first port";
  EXPECT_EQ(report_.GetState(), State::kRunning);
}

TEST_F(WorldReportTest, CommandsRunTheirProgramThenStopTheServer) {
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    bool from_stranger;
    bool program_starts;
    std::optional<std::string> line;  // the program started, if any
    int stops;
  };
  const std::string dir = CurrentDirectory();
  const auto command = [](uint32_t type) {
    return worldsim::WorldServer::encode({worldsim::kMagic, type, 0, 0, 0, 0, 0, 0});
  };
  std::vector<uint8_t> wrong_magic = command(worldsim::kTypeStop);
  wrong_magic[0] = 'X';
  const std::string launcher = "\"" + dir + "\\zeflauncher.exe\" -port " + std::to_string(game_port_);
  const std::string script = "wscript \"" + dir + "\\run_matchd.vbs\"";
  const Case cases[] = {
      {"launcher", command(worldsim::kTypeRestartLauncher), false, true, launcher, 1},
      {"launcher that cannot start", command(worldsim::kTypeRestartLauncher), false, false, launcher, 1},
      {"start script", command(worldsim::kTypeRestartScript), false, true, script, 1},
      {"stop", command(worldsim::kTypeStop), false, true, std::nullopt, 1},
      {"unknown type", command(20480), false, true, std::nullopt, 0},
      {"other four bytes first", wrong_magic, false, true, std::nullopt, 0},
      {"stop from another host", command(worldsim::kTypeStop), true, true, std::nullopt, 0},
      {"launcher from another host", command(worldsim::kTypeRestartLauncher), true, true, std::nullopt, 0},
  };
  const bool strangers = StrangersShowTheirAddress();
  Start();
  ASSERT_TRUE(world_.wait_for_packets(1, kArrivalMs));
  size_t reports = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.from_stranger && !strangers) {
      std::printf("skipped \"%s\": no second loopback address here\n", c.name);
      continue;
    }
    recorder_.set_startable(c.program_starts);
    const size_t starts_before = recorder_.starts().size();
    const int stops_before = StopsSince();
    if (c.from_stranger) {
      ASSERT_TRUE(world_.send_from(kStrangerAddress, c.datagram));
    } else {
      ASSERT_TRUE(world_.send(c.datagram));
    }
    ASSERT_TRUE(Advance(7200));
    ++reports;
    ASSERT_TRUE(world_.wait_for_packets(reports, kArrivalMs));
    const auto starts = recorder_.starts();
    ASSERT_EQ(starts.size(), starts_before + (c.line ? 1 : 0));
    if (c.line) {
      EXPECT_EQ(starts.back().command_line, *c.line);
      EXPECT_EQ(starts.back().working_dir, dir);
      EXPECT_TRUE(starts.back().options.new_process_group);
    }
    EXPECT_EQ(StopsSince() - stops_before, c.stops);
    // Reporting goes on, to the world server and nowhere else.
    EXPECT_EQ(report_.GetState(), State::kRunning);
    EXPECT_EQ(world_.packets().back().from.port, game_port_ + 100);
  }
  EXPECT_EQ(report_.SessionsOpened(), 1);
}

TEST_F(WorldReportTest, ReportsThatCannotBeSentEndTheSessionAfter17Seconds) {
  // A world address that is not dotted text: no report can leave.
  Start("world-server");
  const std::pair<int, int> steps[] = {{16900, 1}, {17300, 2}, {34000, 2}, {34600, 3}};
  int now = 0;
  for (const auto& [at, sessions] : steps) {
    ASSERT_TRUE(Advance(at - now));
    now = at;
    EXPECT_EQ(report_.SessionsOpened(), sessions) << "by " << at << " ms";
  }
  EXPECT_EQ(report_.GetState(), State::kRunning);
  EXPECT_EQ(Packets(), 0u);
}

TEST_F(WorldReportTest, AReportPortThatCannotBeBoundEndsReportingForGood) {
  {
    plat::Socket taken = plat::Socket::udp();
    ASSERT_TRUE(taken.valid() && taken.bind(static_cast<uint16_t>(game_port_ + 100)));
    Start();
    EXPECT_TRUE(report_.ReportThreadEnded());
    EXPECT_EQ(report_.GetState(), State::kStopped);
  }
  // The port is free again; a later call only replaces the report data.
  Start();
  ASSERT_TRUE(Advance(10000));
  EXPECT_EQ(report_.SessionsOpened(), 0);
  EXPECT_EQ(Packets(), 0u);
}

TEST_F(WorldReportTest, ALaterCallReplacesTheDataOfTheNextSession) {
  // The first session cannot send; the corrected address is the next
  // session's, once the watchdog has ended the first.
  Start("world-server");
  report_.StartReport("127.0.0.1", world_.port(), nullptr, game_port_);
  ASSERT_TRUE(Advance(16900));
  EXPECT_EQ(Packets(), 0u);
  ASSERT_TRUE(Advance(400));
  ASSERT_TRUE(world_.wait_for_packets(1, kArrivalMs));
  EXPECT_EQ(world_.packets()[0].words()[5], 0u);
  EXPECT_EQ(world_.packets()[0].words()[6], 1u);
  EXPECT_EQ(report_.SessionsOpened(), 2);
}

TEST(WorldReportExport, ZefnetStartReportStartsTheProcessReport) {
  worldsim::WorldServer world;
  ASSERT_TRUE(world.start());
  plat::ManualClock clock;
  // The process's report runs on this clock: it ends before the clock does.
  struct StopAtEnd {
    ~StopAtEnd() { g_BattleServerReport.Stop(); }
  } stop_at_end;
  ASSERT_TRUE(g_BattleServerReport.SetClock(clock));
  const int game_port = FreeGamePort();
  // Address texts longer than the report data keeps are cut, not overrun.
  const std::string long_text(300, '9');
  EXPECT_TRUE(ZEFNET_StartReport("127.0.0.1", world.port(), long_text.c_str(), game_port));
  ASSERT_TRUE(clock.advance(0));
  ASSERT_TRUE(world.wait_for_packets(1, kArrivalMs));
  EXPECT_EQ(world.packets()[0].from.port, game_port + 100);
  EXPECT_EQ(world.packets()[0].words()[3], static_cast<uint32_t>(game_port));
  // Started once: the clock is the threads' now.
  EXPECT_FALSE(g_BattleServerReport.SetClock(plat::system_clock()));
  EXPECT_TRUE(ZEFNET_StartReport(long_text.c_str(), world.port(), "", game_port));
}

// ------------------------------------------------ game server version

#if defined(ZEF_TEST_WITH_SERVICE)

constexpr const char* kLobbyIp = "127.0.0.43";

class GameServerVersionTest : public vetratest::ServiceTest {
 protected:
  void SetUp() override {
    StartService(kLobbyIp, 0);
    std::snprintf(g_Global.lobby_host, sizeof g_Global.lobby_host, "%s", kLobbyIp);
    g_Global.lobby_port = service().port();
    g_Global.version_bypass[0] = 0;
    g_Global.version_bypass[1] = 0;
  }
  static std::string Answer(const char* status, const char* max, const char* min) {
    return std::string("<?xml version=\"1.0\" encoding=\"EUC-JP\"?><lobby><status>") + status +
           "</status><record id=\"ver\"><max>" + max + "</max><min>" + min + "</min></record></lobby>";
  }
};

TEST_F(GameServerVersionTest, TheQueryAsksTheWorldServerProgramForVer) {
  service().set_lobby_answer("LobbyWorldserver", "ver", Answer("1", "0015", "0012"));
  CLobbyWorldserver request;
  EXPECT_EQ(request.Ver(), 1);
  EXPECT_STREQ(request.Get_max(), "0015");
  EXPECT_STREQ(request.Get_min(), "0012");
  const auto reqs = service().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/zeflobby/LobbyWorldserver.cgi");
  EXPECT_EQ(reqs[0].param("cmd"), "ver");
  EXPECT_EQ(reqs[0].param("game"), "Durnholt");
}

TEST_F(GameServerVersionTest, TheGameGetsTheMaxVersionOfAUsableAnswer) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;  // none: the program answers HTTP 500
    bool ok;
    const char* buffer;
  };
  const Case cases[] = {
      {"four characters", Answer("1", "0015", "0012"), true, "0015"},
      {"longer max is cut", Answer("1", "00167", "0012"), true, "0016"},
      {"short max", Answer("1", "015", "0012"), false, "015"},
      {"status 0", Answer("0", "0015", "0012"), false, ""},
      {"no record", std::string("<lobby><status>1</status></lobby>"), false, ""},
      {"not xml", std::string("this is not xml"), false, ""},
      {"server error", std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service().clear_lobby_answers();
    service().clear_faults();
    if (c.answer) {
      ASSERT_TRUE(service().set_lobby_answer("LobbyWorldserver", "ver", *c.answer));
    } else {
      service().inject(svcsim::Fault::status(500));
    }
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(Vetra_GetGameServerVersion(buffer), c.ok);
    EXPECT_STREQ(buffer, c.buffer);
  }
}

TEST_F(GameServerVersionTest, TheBypassFlagsAnswer0014WithoutAsking) {
  struct Case {
    unsigned char first, second;
    bool asks;
  };
  const Case cases[] = {{0, 1, false}, {0, 0, true}, {1, 1, true}, {1, 0, true}};
  service().set_lobby_answer("LobbyWorldserver", "ver", Answer("1", "0015", "0012"));
  for (const Case& c : cases) {
    g_Global.version_bypass[0] = c.first;
    g_Global.version_bypass[1] = c.second;
    const size_t before = service().requests().size();
    char buffer[8] = {};
    EXPECT_TRUE(Vetra_GetGameServerVersion(buffer));
    EXPECT_STREQ(buffer, c.asks ? "0015" : "0014") << int(c.first) << int(c.second);
    EXPECT_EQ(service().requests().size() - before, c.asks ? 1u : 0u);
  }
  g_Global.version_bypass[0] = 0;
  g_Global.version_bypass[1] = 0;
}

#endif  // ZEF_TEST_WITH_SERVICE

}  // namespace

// Each call of the report socket failing once, over three reports each
// acknowledged with 400: a report port that cannot be had ends reporting
// for good (as a port another program holds does); any other failed call
// costs at most that report or that look for an answer, and reporting goes
// on.
TEST(WorldReportFaults, EachSocketCallFailingOnceCostsAtMostOneExchange) {
  const auto ack = worldsim::WorldServer::encode({worldsim::kMagic, worldsim::kTypeReport, 400, 0, 0, 0, 0, 0});
  struct Run {
    State state;
    bool thread_ended;
    size_t packets;
  };
  // The scenario, on fresh objects; waits for the reports only when asked
  // (a run with a failed send lacks one of them).
  const auto run = [&](bool wait_each) {
    plat::ManualClock clock;
    CBattleServerReport report(clock);
    worldsim::WorldServer world;
    EXPECT_TRUE(world.start());
    report.StartReport("127.0.0.1", world.port(), "", FreeGamePort());
    EXPECT_TRUE(clock.advance(0));
    for (size_t step = 1; step <= 3; ++step) {
      if (wait_each) {
        EXPECT_TRUE(world.wait_for_packets(step, kArrivalMs));
      }
      world.send(ack);
      if (step < 3) {
        EXPECT_TRUE(clock.advance(7200));
      }
    }
    if (!wait_each && report.GetState() == State::kRunning) world.wait_for_packets(2, kArrivalMs);
    const Run r{report.GetState(), report.ReportThreadEnded(), world.take_waiting()};
    report.Stop();
    return r;
  };

  plat::FaultCountdown& faults = plat::datagram_fault_countdown();
  faults.count();
  const Run clean = run(true);
  const uint64_t calls = faults.calls();
  faults.disarm();
  ASSERT_EQ(clean.state, State::kRunning);
  ASSERT_EQ(clean.packets, 3u);
  ASSERT_GE(calls, 5u) << "open, bind and three sends at least";
  // Open and bind come first in every run: those failures are always swept.

  for (uint64_t k = 1; k <= calls; ++k) {
    SCOPED_TRACE("call " + std::to_string(k));
    faults.arm(k);
    const Run r = run(false);
    const uint64_t failed = faults.failures();
    const plat::SeamOp op = faults.first_failure().op;
    faults.disarm();
    // How often the report thread looks for an answer depends on when the
    // acknowledgements arrive, so a run may end before call k: nothing
    // failed there, nothing to check.
    if (failed == 0) continue;
    ASSERT_EQ(failed, 1u);
    SCOPED_TRACE(plat::seam_op_name(op));
    if (op == plat::SeamOp::kUdpOpen || op == plat::SeamOp::kUdpBind) {
      EXPECT_EQ(r.state, State::kStopped);
      EXPECT_TRUE(r.thread_ended);
      EXPECT_EQ(r.packets, 0u);
    } else {
      EXPECT_EQ(r.state, State::kRunning);
      EXPECT_GE(r.packets, 2u);
    }
  }
}
