// The TCP clients of the service library with each socket call failing in
// turn: the check-in client and the configuration download against their
// simulated servers, which keep serving (only the connecting side is
// counted).  Every run ends (no hang) in an outcome the game can see, keeps
// no half file, and the next run without faults does the whole job.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "game/gamecab.h"
#include "platform/fault_countdown.h"
#include "platform/settings.h"
#include "sim/checkin/checkin_service.h"
#include "sim/rawhttp/file_server.h"
#include "vetra.h"
#include "vetra/downloads/vetra_cfg.h"
#include "vetra/matching/convar.h"
#include "vetra/matching/checkin_client.h"

namespace fs = std::filesystem;

namespace {

using Mode = plat::FaultCountdown::Mode;

class StreamFaults {
 public:
  StreamFaults() : faults_(plat::stream_fault_countdown()) {}
  ~StreamFaults() { faults_.disarm(); }
  plat::FaultCountdown& operator*() { return faults_; }
  plat::FaultCountdown* operator->() { return &faults_; }

 private:
  plat::FaultCountdown& faults_;
};

class CheckinSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.start());
    plat::override_setting("convar.vetra_lobby_address", "127.0.0.1");
    plat::override_setting("convar.vetra_lobby_port", std::to_string(service_.port()));
    service_.set_checkin_answer("10.0.0.7:27016,1");
  }
  void TearDown() override {
    g_LobbyClient.WaitUntilIdle();
    plat::override_setting("convar.vetra_lobby_address", std::nullopt);
    plat::override_setting("convar.vetra_lobby_port", std::nullopt);
    ApplyConVarSettings();
  }

  static void check_in() {
    Lobby_Checkin(2, 5);
    g_LobbyClient.WaitUntilIdle();
  }

  checkinsim::CheckinService service_;
};

TEST_F(CheckinSweep, EachCallFailingEndsTheExchangeAsItsStepSaysAndTheNextOneWorks) {
  StreamFaults faults;
  faults->count();
  check_in();
  const uint64_t calls = faults->calls();
  faults->disarm();
  ASSERT_GE(calls, 3u) << "connect, send and at least one receive";
  ASSERT_EQ(Lobby_GetError(), 0);

  for (const Mode mode : {Mode::kOnce, Mode::kFromThenOn}) {
    for (uint64_t k = 1; k <= calls; ++k) {
      SCOPED_TRACE(std::string(mode == Mode::kOnce ? "once, call " : "from call ") + std::to_string(k));
      faults->arm(k, mode);
      check_in();
      const uint64_t failed = faults->failures();
      faults->disarm();
      // How many waits a receive takes depends on when the answer comes: a
      // run may end before call k, and then nothing failed.
      const plat::SeamOp op = faults->first_failure().op;
      SCOPED_TRACE(failed > 0 ? plat::seam_op_name(op) : "no call failed");
      if (failed == 0) {
        EXPECT_TRUE(Lobby_IsComplete());
        EXPECT_EQ(Lobby_GetError(), 0);
      } else if (op == plat::SeamOp::kTcpReceive) {
        // A receive that fails ends the answer: after the answer's bytes
        // the exchange completes with what came; before any byte it failed.
        EXPECT_EQ(Lobby_GetError(), Lobby_IsComplete() ? 0 : -1);
        EXPECT_EQ(g_LobbyClient.GetState(),
                  Lobby_IsComplete() ? CLobbyClient::kStateComplete : CLobbyClient::kStateCheckin);
      } else {
        // Not connected, or the request not sent: failed, and the game
        // keeps waiting for a completion that does not come.
        EXPECT_FALSE(Lobby_IsComplete());
        EXPECT_EQ(Lobby_GetError(), -1);
      }
      check_in();
      EXPECT_TRUE(Lobby_IsComplete());
      EXPECT_EQ(Lobby_GetError(), 0) << "the exchange after the fault";
      EXPECT_STREQ(Lobby_GetGameServerAddress(), "10.0.0.7");
    }
  }
}

// ------------------------------------------------------------ downloads

constexpr plat::Ipv4Address kAddress = {127, 0, 0, 32};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ConfigurationSweep, EachCallFailingStopsTheRunWithoutAHalfFileAndTheNextRequestFinishes) {
  rawhttpsim::FileServer server;
  ASSERT_TRUE(server.start(kAddress, 80)) << "port 80 of 127.0.0.32";
  const fs::path dir = fs::temp_directory_path() / "vetra-socket-fault-sweep";
  std::snprintf(g_Global.lobby_host, sizeof g_Global.lobby_host, "127.0.0.32");
  std::snprintf(g_Global.base_dir, sizeof g_Global.base_dir, "%s", dir.string().c_str());
  // Bodies long enough to arrive in more than one receive.
  auto body_of = [](const char* f) { return std::string(f) + std::string(3000, 'x'); };
  for (const char* f : CVetraCfg::kFiles) server.set_file(std::string("/zefconfig") + f, body_of(f));
  auto fresh_folders = [&] {
    fs::remove_all(dir);
    for (const char* sub : {"zef/cfg", "zefmp/cfg", "download/zef/cfg", "download/zefmp/cfg"}) {
      fs::create_directories(dir / sub);
    }
  };
  // Every file present is whole; returns how many are present.
  auto whole_files = [&] {
    int present = 0;
    for (const char* f : CVetraCfg::kFiles) {
      for (const std::string& where : {dir.string() + f, dir.string() + "/download" + f}) {
        if (!fs::exists(where)) continue;
        EXPECT_EQ(read_file(where), body_of(f)) << where;
        ++present;
      }
    }
    return present;
  };

  StreamFaults faults;
  fresh_folders();
  faults->count();
  {
    CVetraCfg cfg(CfgGameFields::Of(g_Global));
    cfg.GetCfg();
    cfg.WaitUntilIdle();
    ASSERT_EQ(cfg.GetState(), CVetraCfg::kStateIdle);
  }
  const uint64_t calls = faults->calls();
  faults->disarm();
  ASSERT_GE(calls, 15u) << "three calls at least for each of the five files";

  for (uint64_t k = 1; k <= calls; ++k) {
    SCOPED_TRACE("call " + std::to_string(k));
    fresh_folders();
    CVetraCfg cfg(CfgGameFields::Of(g_Global));
    faults->arm(k, Mode::kOnce);
    cfg.GetCfg();
    cfg.WaitUntilIdle();
    const uint64_t failed = faults->failures();
    faults->disarm();
    // A run may make fewer calls than the count run (how many waits a
    // receive takes depends on when the bytes come): then nothing failed.
    SCOPED_TRACE(failed > 0 ? plat::seam_op_name(faults->first_failure().op) : "no call failed");
    if (cfg.GetState() == CVetraCfg::kStateIdle) {
      // The call came after the file's last byte (the receive that meets
      // the server's close): the run went on to the end.
      EXPECT_EQ(whole_files(), 10);
    } else {
      EXPECT_EQ(cfg.GetState(), CVetraCfg::kStateFailed);
      EXPECT_NE(cfg.GetError(), 0);
      whole_files();
    }
    // The next request resumes with the file that failed and finishes.
    cfg.GetCfg();
    cfg.WaitUntilIdle();
    EXPECT_EQ(cfg.GetState(), CVetraCfg::kStateIdle);
    EXPECT_EQ(whole_files(), 10);
  }
  fs::remove_all(dir);
}

}  // namespace
