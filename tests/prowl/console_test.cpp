// The console object's operations and the console input thread's lines,
// on a console of the test's: typed text comes from a script, what is
// written is kept.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "prowl/console.h"
#include "prowl/console_input.h"

namespace {

class ScriptedConsole : public prowl::ConsoleWindow {
 public:
  std::string typed;    // what read_char() hands out, in order
  std::string written;  // what was written
  std::vector<std::string> messages;
  // Called before each character is handed out, with its index.
  std::function<void(std::size_t)> before_char;
  // With `block_at_end`, read_char() waits for stop_reading() once the
  // script is used up, as a terminal with nobody typing does.
  bool block_at_end = false;

  void open(const char*) override {}
  void write(const char* text, std::size_t size) override { written.append(text, size); }
  bool read_char(char& c) override {
    if (next_ < typed.size()) {
      if (before_char) before_char(next_);
      c = typed[next_++];
      return true;
    }
    std::unique_lock<std::mutex> lock(lock_);
    stopped_cv_.wait(lock, [this] { return stopped_ || !block_at_end; });
    return false;
  }
  void stop_reading() override {
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = true;
    stopped_cv_.notify_all();
  }
  void show_message(const char* text, const char* caption) override {
    messages.push_back(std::string(caption) + ": " + text);
  }

 private:
  std::size_t next_ = 0;
  std::mutex lock_;
  std::condition_variable stopped_cv_;
  bool stopped_ = false;
};

class RecordingClient : public IVEngineClient {
 public:
  std::vector<std::string> commands;
  int ScreenWidth() override { return 0; }
  int ScreenHeight() override { return 0; }
  void ServerCommand(const char*) override {}
  bool IsInGame() override { return false; }
  bool IsConnected() override { return false; }
  float LastFrameTime() override { return 0; }
  int MaxClients() override { return 0; }
  void ClientCommand(const char* text) override { commands.emplace_back(text); }
};

struct LineCase {
  const char* name;
  std::string typed;
  std::vector<std::string> commands;
};

const std::string kLongest(prowl::CConsoleInput::kMaxLine - 1, 'a');  // + line feed
const std::string kTooLong(prowl::CConsoleInput::kMaxLine, 'b');      // + line feed

class ConsoleLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ConsoleLines, ReachTheEngineWithTheirLineFeed) {
  const LineCase& c = GetParam();
  ScriptedConsole console;
  console.typed = c.typed;
  RecordingClient client;
  std::atomic<IVEngineClient*> known{&client};
  prowl::CConsoleInput input(console, known);
  input.run();
  EXPECT_EQ(client.commands, c.commands);
  EXPECT_EQ(console.written, c.typed);  // every character echoed
}

INSTANTIATE_TEST_SUITE_P(
    Typed, ConsoleLines,
    ::testing::Values(LineCase{"OneLine", "status\n", {"status\n"}},
                      LineCase{"SeveralLines", "map one\nkick two\n\n", {"map one\n", "kick two\n", "\n"}},
                      LineCase{"UnfinishedLineAtEndOfInput", "say hi\nsay bye", {"say hi\n"}},
                      LineCase{"LongestLine", kLongest + "\n", {kLongest + "\n"}},
                      LineCase{"TooLongLineDroppedWhole", kTooLong + "tail\nnext\n", {"next\n"}},
                      LineCase{"TooLongByManyBuffers", std::string(3000, 'c') + "\nnext\n", {"next\n"}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(ConsoleInput, LinesBeforeTheEngineClientIsKnownAreDropped) {
  ScriptedConsole console;
  console.typed = "early\nlate\n";
  RecordingClient client;
  std::atomic<IVEngineClient*> known{nullptr};
  // The client becomes known while "late" is being typed.
  console.before_char = [&](std::size_t i) {
    if (i == 7) known = &client;
  };
  prowl::CConsoleInput input(console, known);
  input.run();
  EXPECT_EQ(client.commands, std::vector<std::string>{"late\n"});
}

TEST(ConsoleInput, StopEndsTheThreadWhileNobodyTypes) {
  ScriptedConsole console;
  console.typed = "one\n";
  console.block_at_end = true;
  RecordingClient client;
  std::atomic<IVEngineClient*> known{&client};
  prowl::CConsoleInput input(console, known);
  input.start();
  input.stop();  // joins: returns only once the thread has ended
  EXPECT_EQ(client.commands, std::vector<std::string>{"one\n"});
}

// Through the engine's view of the object: the operations by slot.
TEST(ConsoleObject, PrintsFormattedTextAndIgnoresTheRest) {
  ScriptedConsole window;
  IGameConsole* console = new prowl::Console(window);
  console->Show();
  console->Setup();
  console->Close();
  console->ClearText();
  EXPECT_FALSE(console->IsShown());
  console->Print("a %d ", 1);
  console->PrintDeveloper("b %s ", "two");
  console->PrintInColour(ConsoleColour{255, 0, 0, 255}, "c %c ", '3');
  console->SetParentPanel(7);
  EXPECT_EQ(window.written, "a 1 b two c 3 ");
  // Text longer than any fixed buffer arrives whole.
  const std::string long_text(5000, 'x');
  window.written.clear();
  console->Print("%s!", long_text.c_str());
  EXPECT_EQ(window.written, long_text + "!");
  delete static_cast<IBaseInterface*>(console);
}

// The engine calls these interfaces by slot: a declaration moved or added
// would send its calls elsewhere.  Under the Itanium C++ ABI a virtual
// destructor takes two slots, so the console's operations 2 to 10 sit at
// slots 2 to 10, and the client's eighth operation at slot 7.
template <typename Member>
std::size_t slot_of(Member member) {
  // A pointer to a virtual member holds 1 + the slot's byte offset.
  std::uintptr_t raw;
  static_assert(sizeof member >= sizeof raw);
  std::memcpy(&raw, &member, sizeof raw);
  return (raw - 1) / sizeof(void*);
}

TEST(EngineInterfaces, OperationsSitInTheirSlots) {
  EXPECT_EQ(slot_of(&IGameConsole::Show), 2u);
  EXPECT_EQ(slot_of(&IGameConsole::Setup), 3u);
  EXPECT_EQ(slot_of(&IGameConsole::Close), 4u);
  EXPECT_EQ(slot_of(&IGameConsole::ClearText), 5u);
  EXPECT_EQ(slot_of(&IGameConsole::IsShown), 6u);
  EXPECT_EQ(slot_of(&IGameConsole::Print), 7u);
  EXPECT_EQ(slot_of(&IGameConsole::PrintDeveloper), 8u);
  EXPECT_EQ(slot_of(&IGameConsole::PrintInColour), 9u);
  EXPECT_EQ(slot_of(&IGameConsole::SetParentPanel), 10u);
  EXPECT_EQ(slot_of(&IVEngineClient::ClientCommand), 7u);
}

}  // namespace
