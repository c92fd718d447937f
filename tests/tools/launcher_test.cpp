// The launcher: the boot command it builds (command line and working
// directory, on Windows and POSIX paths), its settings, its pauses between
// failed starts on a clock the test steps, and the real program starting a
// stand-in script host from a folder whose name holds a space.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/manual_clock.h"
#include "platform/process.h"
#include "test_support.h"
#include "tools/launcher/boot_command.h"
#include "tools/launcher/launcher.h"

namespace {

using launcher::BootCommand;
using launcher::PathStyle;

const launcher::LauncherSettings kWindows{launcher::kWindowsScriptHost, launcher::kWindowsBootScript};

TEST(LauncherCommand, FolderOfTheExecutable) {
  const struct {
    const char* path;
    PathStyle style;
    const char* folder;
  } cases[] = {
      {"D:\\game\\vetra_launcher.exe", PathStyle::kWindows, "D:\\game\\"},
      {"D:\\vetra_launcher.exe", PathStyle::kWindows, "D:\\"},
      {"D:/game/sub\\vetra_launcher.exe", PathStyle::kWindows, "D:/game/sub\\"},
      {"\\\\server\\share\\vetra_launcher.exe", PathStyle::kWindows, "\\\\server\\share\\"},
      {"D:vetra_launcher.exe", PathStyle::kWindows, ""},  // the drive's current folder: not nameable
      {"vetra_launcher.exe", PathStyle::kWindows, ""},
      {"", PathStyle::kWindows, ""},
      {"/opt/game/vetra_launcher", PathStyle::kPosix, "/opt/game/"},
      {"/vetra_launcher", PathStyle::kPosix, "/"},
      // A backslash is an ordinary character of a POSIX name.
      {"/opt/a\\b/vetra_launcher", PathStyle::kPosix, "/opt/a\\b/"},
      {"/opt/a\\b", PathStyle::kPosix, "/opt/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(launcher::directory_of(c.path, c.style), c.folder);
  }
}

TEST(LauncherCommand, BootScriptBesideTheLauncherQuotedInItsFolder) {
  const struct {
    const char* executable;
    PathStyle style;
    launcher::LauncherSettings settings;
    const char* command_line;
    const char* working_dir;
  } cases[] = {
      {"D:\\game\\vetra_launcher.exe", PathStyle::kWindows, kWindows, "wscript \"D:\\game\\boot.vbs\"", "D:\\game\\"},
      {"D:\\my game\\vetra_launcher.exe", PathStyle::kWindows, kWindows, "wscript \"D:\\my game\\boot.vbs\"",
       "D:\\my game\\"},
      {"/opt/my game/vetra_launcher",
       PathStyle::kPosix,
       {"sh", "boot.sh"},
       "sh \"/opt/my game/boot.sh\"",
       "/opt/my game/"},
      // A host whose path holds a space is quoted as the program word.
      {"/opt/g/vetra_launcher",
       PathStyle::kPosix,
       {"/usr/local/my host", "b.sh"},
       "\"/usr/local/my host\" \"/opt/g/b.sh\"",
       "/opt/g/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    std::optional<BootCommand> command = launcher::boot_command(c.executable, c.settings, c.style);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->command_line, c.command_line);
    EXPECT_EQ(command->working_dir, c.working_dir);
  }
}

// Whatever the folder's name holds, the script host receives the script's
// whole path as its one argument.
TEST(LauncherCommand, TheScriptHostReceivesTheWholePath) {
  const char* folders[] = {
      "D:\\my game\\",       "D:\\game\\",        "/opt/two  spaces/", "/opt/tab\there/",      "/opt/quote\"in/",
      "/opt/back\\\"slash/", "/opt/trailing\\ /", "/opt/\\\\\"x\"/",   "/opt/'single' & $x;/",
  };
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    std::string executable = std::string(folder) + "vetra_launcher";
    PathStyle style = folder[0] == '/' ? PathStyle::kPosix : PathStyle::kWindows;
    std::optional<BootCommand> command = launcher::boot_command(executable, {"host", "boot.vbs"}, style);
    ASSERT_TRUE(command);
    std::vector<std::string> words = plat::split_command_line(command->command_line);
    EXPECT_EQ(words, (std::vector<std::string>{"host", std::string(folder) + "boot.vbs"}));
  }
}

TEST(LauncherCommand, NoCommandWhenNothingCanBeStarted) {
  EXPECT_FALSE(launcher::boot_command("vetra_launcher", {"sh", "boot.sh"}, PathStyle::kPosix));
  EXPECT_FALSE(launcher::boot_command("/opt/g/vetra_launcher", {"sh", ""}, PathStyle::kPosix));
  EXPECT_FALSE(launcher::boot_command("/opt/g/vetra_launcher", {"", "boot.sh"}, PathStyle::kPosix));
  // A program word cannot hold a quote.
  EXPECT_FALSE(launcher::boot_command("/opt/g/vetra_launcher", {"/opt/a\"b/sh", "boot.sh"}, PathStyle::kPosix));
}

TEST(LauncherSettings, WindowsIsFixedElsewhereSettingsWithDefaults) {
  std::map<std::string, std::string> values;
  auto lookup = [&values](const std::string& key) -> std::optional<std::string> {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  auto posix = launcher::launcher_settings(PathStyle::kPosix, lookup);
  EXPECT_EQ(posix.script_host, "sh");
  EXPECT_EQ(posix.script, "boot.sh");

  values = {{"launcher.script_host", "/usr/bin/bash"}, {"launcher.script", "start.sh"}};
  posix = launcher::launcher_settings(PathStyle::kPosix, lookup);
  EXPECT_EQ(posix.script_host, "/usr/bin/bash");
  EXPECT_EQ(posix.script, "start.sh");
  auto windows = launcher::launcher_settings(PathStyle::kWindows, lookup);
  EXPECT_EQ(windows.script_host, "wscript");
  EXPECT_EQ(windows.script, "boot.vbs");

  // An empty value is no value.
  values = {{"launcher.script_host", ""}, {"launcher.script", ""}};
  posix = launcher::launcher_settings(PathStyle::kPosix, lookup);
  EXPECT_EQ(posix.script_host, "sh");
  EXPECT_EQ(posix.script, "boot.sh");
}

// Failed starts are retried, each after a full pause and not before.
TEST(LauncherRetry, PausesBetweenFailedStartsUntilOneSucceeds) {
  constexpr int kFailures = 3;
  const BootCommand command{"wscript \"D:\\game\\boot.vbs\"", "D:\\game\\"};
  plat::ManualClock clock;
  std::atomic<int> attempts{0};
  std::atomic<int> tries_reported{0};
  std::thread run([part = clock.enrol(), &clock, &command, &attempts, &tries_reported]() mutable {
    part.attach();
    int tries = launcher::start_until_running(
        command,
        [&attempts, &command](const BootCommand& started) {
          EXPECT_EQ(started.command_line, command.command_line);
          return ++attempts > kFailures;
        },
        clock);
    tries_reported = tries;
  });
  ASSERT_TRUE(clock.advance(0));
  for (int failed = 1; failed <= kFailures; ++failed) {
    EXPECT_EQ(attempts.load(), failed);
    ASSERT_TRUE(clock.advance(launcher::kRetryPauseMs - 1));
    EXPECT_EQ(attempts.load(), failed) << "tried again before the pause ended";
    ASSERT_TRUE(clock.advance(1));
  }
  run.join();
  EXPECT_EQ(attempts.load(), kFailures + 1);
  EXPECT_EQ(tries_reported.load(), kFailures + 1);
  EXPECT_EQ(clock.now_ms(), kFailures * launcher::kRetryPauseMs);
}

// The process facility's dry run sees what the launcher asks the OS for.
TEST(LauncherRetry, StartsThroughTheProcessFacility) {
  std::mutex mutex;
  std::vector<plat::StartRequest> seen;
  plat::set_process_dry_run([&](const plat::StartRequest& request) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(request);
    return true;
  });
  const BootCommand command{"wscript \"D:\\my game\\boot.vbs\"", "D:\\my game\\"};
  EXPECT_EQ(launcher::start_until_running(command, launcher::start_process, plat::system_clock()), 1);
  plat::set_process_dry_run(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].command_line, command.command_line);
  EXPECT_EQ(seen[0].working_dir, command.working_dir);
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The real launcher, copied into a folder whose name holds a space, starts
// the stand-in script host (a program of its own) on the script beside it,
// in that folder; the host writes down what it received.
TEST(LauncherProgram, StartsTheScriptHostOnTheScriptBesideIt) {
  plattest::IsolatedSettings settings;
  const std::filesystem::path folder = settings.dir().path() / "cabinet game";
  std::filesystem::create_directories(folder);
  const std::filesystem::path launcher = folder / "vetra_launcher";
  std::filesystem::copy_file(ZEF_VETRA_LAUNCHER, launcher);
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  std::ofstream(folder / "boot.sh") << "# the boot script\n";
  // A decoy: the unquoted form would start the script host on "cabinet".
  std::ofstream(settings.dir().path() / "cabinet") << "# not the boot script\n";

  plattest::ScopedEnv host("ZEF_LAUNCHER_SCRIPT_HOST", std::string(ZEF_SCRIPT_HOST_STANDIN));
  plattest::ScopedEnv script("ZEF_LAUNCHER_SCRIPT", std::nullopt);
  std::optional<plat::Process> run = plat::Process::start(launcher::quote_argument(launcher.string()), "");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->wait(), 0);

  // The launcher does not wait for the script host: wait for its record
  // (written whole, then renamed into place).
  const std::filesystem::path record = folder / "received.txt";
  for (int i = 0; i < 3000 && !std::filesystem::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(record)) << "the script host was not started";
  std::vector<std::string> lines = lines_of(record);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(std::filesystem::path(lines[0]), folder) << "working directory";
  EXPECT_EQ(lines[1], (folder / "boot.sh").string()) << "the one argument";
}

}  // namespace
