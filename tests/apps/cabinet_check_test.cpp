// cabinet-check as a technician runs it: another process, pointed by its
// environment at jvs-board over a real pseudo-terminal (or at a wrong
// port), its report read from its standard output.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "sim/jvs/board/board_process.h"

namespace {

struct CheckRun {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;
};

// Runs cabinet-check with args, its environment given as NAME=value words
// (settings isolated from the machine: no cabinet.ini).
CheckRun run_check(const std::vector<std::string>& env, const std::string& args) {
  std::string command =
      "env -u ZEF_SERIAL_COM2 -u ZEF_SERIAL_SENSE -u ZEF_SERIAL_SENSE_FILE ZEF_CONFIG=/nonexistent/cabinet.ini";
  for (const std::string& e : env) command += " '" + e + "'";
  command += " " CABINET_CHECK_PATH " " + args + " 2>&1";
  CheckRun run;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return run;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
  const int status = pclose(p);
  if (status != -1 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A TCP listener on loopback standing in for the operator's host.
struct Listener {
  Listener() {
    socket = plat::Socket::tcp();
    ok = socket.bind(0, plat::kIpv4Loopback) && socket.listen(4);
    if (auto at = socket.local_endpoint()) port = at->port;
  }
  std::string where() const { return "127.0.0.1:" + std::to_string(port); }
  plat::Socket socket;
  bool ok = false;
  uint16_t port = 0;
};

class CabinetCheck : public ::testing::Test {
 protected:
  void start_board(const std::vector<std::string>& args) {
    board_ = std::make_unique<jvsboard::BoardProcess>(JVS_BOARD_PATH, args);
    std::string error;
    ASSERT_TRUE(board_->start(&error)) << error;
  }
  std::vector<std::string> board_env() const {
    return {"ZEF_SERIAL_COM2=" + board_->pty_path(), "ZEF_SERIAL_SENSE=file",
            "ZEF_SERIAL_SENSE_FILE=" + board_->sense_path()};
  }
  std::unique_ptr<jvsboard::BoardProcess> board_;
};

TEST_F(CabinetCheck, AGoodChainIsDescribedAndItsInputsRead) {
  start_board({"--nodes", "2"});
  ASSERT_EQ(board_->command("switch 1 0x80100000"), "ok");
  ASSERT_EQ(board_->command("coin 1 1 7"), "ok");
  ASSERT_EQ(board_->command("analog 2 3 4660"), "ok");
  Listener service;
  ASSERT_TRUE(service.ok);
  const CheckRun run = run_check(board_env(), "--inputs-seconds 1 --service " + service.where());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(has(run.out, "ok       port     COM2 opens and takes 115200 8N1")) << run.out;
  EXPECT_TRUE(has(run.out, "ok       bus      2 I/O boards")) << run.out;
  for (const char* node : {"node 1   ", "node 2   "}) EXPECT_TRUE(has(run.out, node)) << run.out;
  EXPECT_TRUE(has(run.out, "switches: ")) << run.out;
  EXPECT_TRUE(has(run.out, "coin slots: ")) << run.out;
  EXPECT_TRUE(has(run.out, "inputs   node 1: switches 0x80100000 coins 7 0")) << run.out;
  EXPECT_TRUE(has(run.out, "inputs   node 2: switches 0x00000000 coins 0 0 analog 0 0 4660")) << run.out;
  EXPECT_TRUE(has(run.out, "ok       service  " + service.where())) << run.out;
  EXPECT_TRUE(has(run.out, "all well")) << run.out;
}

// Each way the check can find the cabinet wrong: what it says and which
// setting it names, with exit status 1.
TEST_F(CabinetCheck, AWrongPortIsNamedWithTheSettingToChange) {
  Listener service;
  ASSERT_TRUE(service.ok);
  const CheckRun run = run_check({"ZEF_SERIAL_COM2=/nonexistent/ttyJVS"}, "--service " + service.where());
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_TRUE(has(run.out, "PROBLEM  the JVS port cannot be opened: /nonexistent/ttyJVS: No such file or directory"))
      << run.out;
  EXPECT_TRUE(has(run.out, "change: serial.COM2 (environment ZEF_SERIAL_COM2)")) << run.out;
  // The rest of the check still runs.
  EXPECT_TRUE(has(run.out, "ok       service")) << run.out;
  EXPECT_TRUE(has(run.out, "1 problem found")) << run.out;
}

TEST_F(CabinetCheck, APortWithoutCtsNeedsTheSenseFile) {
  start_board({"--nodes", "1"});
  // The board's pty has no modem lines: the classic CTS wiring cannot work.
  const CheckRun run = run_check({"ZEF_SERIAL_COM2=" + board_->pty_path()}, "--no-service");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_TRUE(has(run.out, "PROBLEM  the sense line cannot be read: serial.sense=cts: CTS cannot be read")) << run.out;
  EXPECT_TRUE(has(run.out, "change: serial.sense = file and serial.sense_file")) << run.out;
}

TEST_F(CabinetCheck, ADeadBoardIsNamedWithWhatItDidNotAnswer) {
  start_board({"--nodes", "1"});
  ASSERT_EQ(board_->command("fault silent 1 on"), "ok");
  const CheckRun run = run_check(board_env(), "--no-service");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_TRUE(
      has(run.out, "PROBLEM  the JVS chain failed: vek: enumeration: set address (0xF1) 1: no reply after 181 tries"))
      << run.out;
  EXPECT_TRUE(has(run.out, "change: the cable and the boards")) << run.out;
}

TEST_F(CabinetCheck, ARefusingServiceIsNamed) {
  uint16_t closed_port = 0;
  {
    Listener gone;  // a port nobody listens on once this closes
    ASSERT_TRUE(gone.ok);
    closed_port = gone.port;
  }
  const CheckRun run = run_check({"ZEF_SERIAL_COM2=/nonexistent/ttyJVS", "ZEF_CONVAR_VETRA_LOBBY_ADDRESS=127.0.0.1",
                                  "ZEF_CONVAR_VETRA_LOBBY_PORT=" + std::to_string(closed_port)},
                                 "");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_TRUE(has(run.out, "PROBLEM  the operator's host 127.0.0.1:" + std::to_string(closed_port) +
                               " refuses: connection_refused"))
      << run.out;
  EXPECT_TRUE(has(run.out, "change: convar.vetra_lobby_address and convar.vetra_lobby_port")) << run.out;
}

TEST(CabinetCheckCommandLine, HelpAndAnUnknownOption) {
  const struct {
    const char* args;
    int status;
    const char* says;
  } cases[] = {
      {"--help", 0, "usage: cabinet-check"},
      {"--frobnicate", 2, "unknown option --frobnicate"},
      {"--inputs-seconds 99999", 2, "--inputs-seconds takes a number from 0 to 3600"},
      {"--service nocolon", 2, "--service takes HOST:PORT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CheckRun run = run_check({}, c.args);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_TRUE(has(run.out, c.says)) << run.out;
  }
}

}  // namespace
