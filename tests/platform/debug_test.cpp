// Debug output: the capture sees the raw Shift_JIS bytes; the stderr sink
// is off unless debug.output says "stderr".
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/debug.h"
#include "platform/settings.h"
#include "test_support.h"

namespace {

// "テスト\n" as the libraries write it.
const char kSjisLine[] = "\x83\x65\x83\x58\x83\x67\n";
const char kUtf8Line[] = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\n";

// Runs f with file descriptor 2 pointing at a file; returns what landed there.
template <typename F>
std::string stderr_of(const plattest::TempDir& dir, F f) {
  const std::string path = dir.file("stderr.txt");
  std::fflush(stderr);
  const int saved = dup(2);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (saved < 0 || fd < 0) {
    ADD_FAILURE() << "cannot redirect stderr";
    return std::string();
  }
  dup2(fd, 2);
  close(fd);
  f();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  // Read as text: standard error is a text stream, so on Windows each '\n'
  // arrives as CR LF, which a text read turns back.
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DebugTest : public ::testing::Test {
 protected:
  void TearDown() override { plat::set_debug_capture(nullptr); }
  plattest::IsolatedSettings settings_;
};

TEST_F(DebugTest, CaptureReceivesRawBytesUntilRemoved) {
  std::vector<std::string> seen;
  plat::set_debug_capture([&seen](const std::string& text) { seen.push_back(text); });
  plat::debug_output(kSjisLine);
  plat::debug_output("");
  plat::debug_output(nullptr);  // ignored
  plat::set_debug_capture(nullptr);
  plat::debug_output("after removal\n");
  EXPECT_EQ(seen, (std::vector<std::string>{kSjisLine, ""}));
}

TEST_F(DebugTest, StderrSinkIsOffByDefaultAndWritesUtf8WhenAsked) {
  struct Case {
    std::optional<std::string> output;
    std::string expect;
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"debugger", ""},
      {"stderr", kUtf8Line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output.value_or("(unset)"));
    plat::override_setting("debug.output", c.output);
    EXPECT_EQ(stderr_of(settings_.dir(), [] { plat::debug_output(kSjisLine); }), c.expect);
  }
}

TEST_F(DebugTest, SinkCanBeSwitchedOnFromTheEnvironment) {
  plattest::ScopedEnv env("ZEF_DEBUG_OUTPUT", "stderr");
  EXPECT_EQ(stderr_of(settings_.dir(), [] { plat::debug_output(kSjisLine); }), kUtf8Line);
}

// The libraries write from their own threads while a test swaps captures.
TEST_F(DebugTest, ConcurrentWritersLoseNothing) {
  std::mutex mu;
  std::vector<std::string> seen;
  plat::set_debug_capture([&](const std::string& text) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(text);
  });
  constexpr int kThreads = 4, kLines = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        plat::debug_output(("thread " + std::to_string(t) + "\n").c_str());
      }
    });
  }
  for (auto& th : threads) th.join();
  plat::set_debug_capture(nullptr);

  std::vector<int> per_thread(kThreads, 0);
  for (const std::string& s : seen) {
    ASSERT_EQ(s.rfind("thread ", 0), 0u) << s;
    ++per_thread[std::stoi(s.substr(7))];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(per_thread[t], kLines) << "thread " << t;
}

// Once set_debug_capture returns, the old capture is never called again, so
// a test may destroy what it captured into.
TEST_F(DebugTest, ReplacingTheCaptureWaitsForCallsInProgress) {
  std::atomic<bool> stop{false};
  std::thread writer([&stop] {
    while (!stop.load()) plat::debug_output("x");
  });
  for (int round = 0; round < 200; ++round) {
    auto alive = std::make_unique<std::atomic<int>>(0);
    std::atomic<int>* counter = alive.get();
    plat::set_debug_capture([counter](const std::string&) { counter->fetch_add(1); });
    std::this_thread::yield();
    plat::set_debug_capture(nullptr);
    alive.reset();  // ASan reports a use after free if a call was still running
  }
  stop.store(true);
  writer.join();
}

// A capture that itself writes debug text must not deadlock.
TEST_F(DebugTest, CaptureMayWriteDebugText) {
  std::vector<std::string> seen;
  plat::set_debug_capture([&seen](const std::string& text) {
    seen.push_back(text);
    plat::debug_output("from inside the capture\n");
  });
  plat::debug_output("outer\n");
  plat::set_debug_capture(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"outer\n"}));
}

}  // namespace
