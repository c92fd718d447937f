// cabinet-sim as a program: its launch into the state folder, and a state
// folder that has seen many runs.  The scripted runs need port 80 of
// 127.0.0.8 (root, or users allowed to bind it); they are skipped elsewhere.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/service/lobby_store.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// Waits for what the simulator must do; long, for loaded sanitizer runs.
// No test passes because this ran out.
constexpr std::chrono::seconds kPatience(60);

// The simulator's own known card (apps/cabinet-sim/card_road.cpp).
constexpr const char* kKnownCard = "4410000012345678";

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "cabinet-sim-test.XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = fs::canonical(tmpl).string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

struct SimRun {
  int rc = -1;
  std::string out;
};

// Runs the simulator in folder with its input empty; its exit code and
// everything it wrote.
SimRun run_sim(std::vector<std::string> args, const std::string& folder) {
  SimRun run;
  const std::string out_file = folder + "/sim-output.txt";
  args.insert(args.begin(), CABINET_SIM_PATH);
  auto argv = argv_of(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  // A run that does not end within the patience is a failure, not a hang.
  int status = 0;
  pid_t ended = 0;
  const auto deadline = SteadyClock::now() + kPatience;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && SteadyClock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (ended == pid && WIFEXITED(status)) {
    run.rc = WEXITSTATUS(status);
  }
  std::ifstream in(out_file, std::ios::binary);
  run.out.assign(std::istreambuf_iterator<char>(in), {});
  return run;
}

bool may_listen_on_port_80() {
  if (geteuid() == 0) return true;
  std::ifstream in("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  int start = 1024;
  in >> start;
  return start <= 80;
}

// The processes whose working directory is folder.
std::vector<pid_t> processes_in(const std::string& folder) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "cwd", link_ec).string() == folder) found.push_back(std::stoi(name));
  }
  return found;
}

// Killing the program that was started ends the simulation: nothing goes on
// running on the state folder for the next run to meet.
TEST(CabinetSim, KillingTheProgramEndsTheSimulationInTheStateFolder) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string state = dir.path() + "/state";
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  std::vector<std::string> args = {CABINET_SIM_PATH, "--state-dir", state, "--interactive"};
  auto argv = argv_of(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);

  // The interactive prompt: the simulation runs, in the state folder.
  std::string seen;
  const auto deadline = SteadyClock::now() + kPatience;
  while (seen.find("keys (then Enter)") == std::string::npos && SteadyClock::now() < deadline) {
    pollfd p = {out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  ASSERT_NE(seen.find("keys (then Enter)"), std::string::npos) << seen;

  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // The input stays open here, so a simulation left running would still be
  // waiting for a key.
  const std::vector<pid_t> left = processes_in(fs::canonical(state).string());
  for (pid_t p : left) kill(p, SIGKILL);
  EXPECT_TRUE(left.empty()) << left.size() << " process(es) still running in the state folder";
  close(in[1]);
  close(out[0]);
}

// Option values are checked: a value that is no count is refused by name,
// never read as "for ever".
TEST(CabinetSim, BadOptionValuesAreRefusedByName) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const char* value : {"abc", "-5", "0", "", "5s", "99999999999999999999"}) {
    SCOPED_TRACE(value);
    const SimRun run = run_sim({"--lan", "--lan-seconds", value}, dir.path());
    EXPECT_EQ(run.rc, 2) << run.out;
    EXPECT_NE(run.out.find("--lan-seconds"), std::string::npos) << run.out;
  }
}

// A line of the state folder's cabinet.ini that is skipped is said, with
// the file and the line's number.
TEST(CabinetSim, SkippedSettingsLinesAreShown) {
  unsetenv("ZEF_CONFIG");  // the folder's own cabinet.ini
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  {
    std::ofstream ini(dir.path() + "/cabinet.ini", std::ios::binary);
    ini << "[debug]\noutput stderr\n";
  }
  const SimRun run = run_sim({"--here", "--interactive"}, dir.path());
  EXPECT_EQ(run.rc, 0) << run.out;
  EXPECT_NE(run.out.find("cabinet.ini:2: neither a section, a value nor a comment, ignored: \"output stderr\""),
            std::string::npos)
      << run.out;
}

// A run against jvs-board in its own process leaves none of the board's
// files behind: the board is ended the way that lets it clean up.
TEST(CabinetSim, ARunWithTheBoardProgramLeavesNoTempFiles) {
  if (!may_listen_on_port_80()) GTEST_SKIP() << "the simulated service needs port 80";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const SimRun run = run_sim({"--here", "--jvs-board", "--lobby-db", dir.path() + "/sim-lobby.db"}, dir.path());
  EXPECT_EQ(run.rc, 0) << run.out;
  const std::string kSense = ", sense line in ";
  const size_t at = run.out.find(kSense);
  ASSERT_NE(at, std::string::npos) << run.out;
  const std::string sense = run.out.substr(at + kSense.size(), run.out.find('\n', at) - at - kSense.size());
  ASSERT_FALSE(sense.empty());
  EXPECT_FALSE(fs::exists(sense)) << sense;
  EXPECT_FALSE(fs::exists(fs::path(sense).parent_path())) << sense;
}

struct CardCase {
  const char* what;
  int uses;    // of the known card before the run
  int status;  // of the known card before the run
  bool passes;
};

// However many runs a state folder has seen, the next one works: a known
// card whose uses ran out is renewed.  A known card the lobby refuses fails
// the run, and nothing is played or stored for it.
TEST(CabinetSim, TheKnownCardOfAnOldStateFolder) {
  if (!may_listen_on_port_80()) GTEST_SKIP() << "the simulated service needs port 80";
  const CardCase cases[] = {
      {"uses run out", 0, svcsim::kCardActive, true},
      {"suspended by the operator", 10, svcsim::kCardSuspended, false},
  };
  for (const CardCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string db = dir.path() + "/sim-lobby.db";
    {
      svcsim::LobbyStore store(db);
      ASSERT_TRUE(store.ok()) << store.error();
      svcsim::PlayerSeed seed;
      seed.name = "ZEF";
      seed.card_id = kKnownCard;
      seed.card_uses = c.uses;
      ASSERT_GT(store.add_player(seed), 0);
      ASSERT_TRUE(store.force_card_status(kKnownCard, c.status));
    }
    const SimRun run = run_sim({"--here", "--lobby-db", db}, dir.path());
    EXPECT_EQ(run.rc, c.passes ? 0 : 1) << run.out;
    svcsim::LobbyStore store(db);
    ASSERT_TRUE(store.ok()) << store.error();
    const auto card = store.card(kKnownCard);
    ASSERT_TRUE(card);
    if (c.passes) {
      EXPECT_NE(run.out.find("story chapter 1 played"), std::string::npos) << run.out;
      EXPECT_GT(card->limit_count, 0);
    } else {
      EXPECT_EQ(run.out.find("story chapter 1 played"), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("storing the results"), std::string::npos) << run.out;
      EXPECT_EQ(card->limit_count, c.uses);
    }
  }
}

}  // namespace
