// The console object's operations and the console input thread's lines,
// on a console of the test's: typed text comes from a script, what is
// written is kept.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "prowl/console.h"
#include "prowl/console_input.h"

#if ZEF_ENGINE_DESTROY_SLOT
// Every free through operator delete is counted, so a test can tell
// whether the console's destroy slot freed the object.  The program's own
// operator delete replaces the library's (the Windows builds link the C++
// library statically); the library's operator new takes its memory from
// malloc, so free() gives it back.
namespace {
std::atomic<std::size_t> g_operator_deletes{0};
}
// Not inlined: where it meets the operator new of a caller it is free()
// of memory from operator new, which is right here but looks mismatched.
__attribute__((noinline)) void operator delete(void* memory) noexcept {
  if (memory != nullptr) ++g_operator_deletes;
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }
#endif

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
  DeleteInterface(console);
}

// The engine calls the console's operations by slot, from the table whose
// address is the object's first word.  The table is read from the object
// here and each slot called as the engine's compiler calls it, so what is
// checked is the layout the engine meets, not the compiler's idea of it.
//
// On Windows (an engine built with Visual C++) slot n of the list is entry
// n - 1: one entry for the destructor, which takes a flags word.  On Linux
// (an engine built with GCC) the destructor takes two entries (complete,
// then deleting), so operation n >= 2 is entry n.
#if ZEF_ENGINE_DESTROY_SLOT
constexpr std::size_t kEntriesBeforeOperations = 1;
#else
constexpr std::size_t kEntriesBeforeOperations = 2;
#endif

// The entry the engine calls for slot n of the list; for slot 1 the one
// its `delete` calls.
void* entry(void* object, int slot) {
  void* const* table = *static_cast<void* const* const*>(object);
  const std::size_t n = static_cast<std::size_t>(slot);
  return table[n == 1 ? kEntriesBeforeOperations - 1 : n - 2 + kEntriesBeforeOperations];
}

// A call of an operation with fixed arguments (none, or one word): what it
// returned and how many bytes of arguments it left on the stack.
struct FixedCall {
  std::uintptr_t result;
  std::ptrdiff_t left_on_stack;
};

#if defined(_WIN32) && defined(__i386__)
// thiscall, written out as Visual C++ emits it: the argument pushed, this
// in ecx, and the callee pops the argument.  The stack pointer is compared
// across the call and put back whatever the callee did.
FixedCall call_fixed(void* function, void* self, const std::uintptr_t* argument) {
  struct Frame {
    void* self;
    std::uint32_t argument;
    std::uint32_t with_argument;
  } frame{self, argument != nullptr ? static_cast<std::uint32_t>(*argument) : 0u, argument != nullptr ? 1u : 0u};
  std::uint32_t result;
  std::uint32_t left;
  asm volatile(
      "mov %%esp, %%esi\n\t"
      "cmpl $0, 8(%%edi)\n\t"
      "je 1f\n\t"
      "pushl 4(%%edi)\n"
      "1:\n\t"
      "mov (%%edi), %%ecx\n\t"
      "call *%%ebx\n\t"
      "mov %%esi, %%edx\n\t"
      "sub %%esp, %%edx\n\t"
      "mov %%esi, %%esp\n\t"
      : "=a"(result), "=d"(left)
      : "b"(function), "D"(&frame)
      : "ecx", "esi", "memory", "cc");
  return {result, static_cast<std::ptrdiff_t>(left)};
}
#else
// x86-64 (Windows and System V): this and the argument in registers.
FixedCall call_fixed(void* function, void* self, const std::uintptr_t* argument) {
  if (argument != nullptr)
    return {reinterpret_cast<std::uintptr_t (*)(void*, std::uintptr_t)>(function)(self, *argument), 0};
  return {reinterpret_cast<std::uintptr_t (*)(void*)>(function)(self), 0};
}
#endif

// Variadic operations are cdecl everywhere, this the first argument.
using PrintEntry = void (*)(void*, const char*, ...);
using PrintInColourEntry = void (*)(void*, const ConsoleColour&, const char*, ...);

struct SlotCase {
  const char* name;
  int slot;
  enum class Kind { kNothing, kNothingWithWord, kFalse, kPrint, kPrintInColour } kind;
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

class ConsoleSlot : public ::testing::TestWithParam<SlotCase> {};

TEST_P(ConsoleSlot, DoesWhatTheEngineCallsItFor) {
  const SlotCase& c = GetParam();
  ScriptedConsole window;
  IGameConsole* console = new prowl::Console(window);
  void* const function = entry(console, c.slot);
  const std::uintptr_t word = 0x1234;
  FixedCall call{0, 0};
  switch (c.kind) {
    case SlotCase::Kind::kNothing: call = call_fixed(function, console, nullptr); break;
    case SlotCase::Kind::kNothingWithWord: call = call_fixed(function, console, &word); break;
    case SlotCase::Kind::kFalse:
      call = call_fixed(function, console, nullptr);
      EXPECT_EQ(call.result & 0xFF, 0u);  // a bool comes back in al
      break;
    case SlotCase::Kind::kPrint:
      reinterpret_cast<PrintEntry>(function)(console, "p %d %s", 7, "seven");
      EXPECT_EQ(window.written, "p 7 seven");
      break;
    case SlotCase::Kind::kPrintInColour:
      reinterpret_cast<PrintInColourEntry>(function)(console, ConsoleColour{0, 255, 0, 255}, "c %d", 9);
      EXPECT_EQ(window.written, "c 9");
      break;
  }
  EXPECT_EQ(call.left_on_stack, 0);
  if (c.kind != SlotCase::Kind::kPrint && c.kind != SlotCase::Kind::kPrintInColour) {
    EXPECT_EQ(window.written, "");
  }
  DeleteInterface(console);
}

INSTANTIATE_TEST_SUITE_P(Operations, ConsoleSlot,
                         ::testing::Values(SlotCase{"Show", 2, SlotCase::Kind::kNothing},
                                           SlotCase{"Setup", 3, SlotCase::Kind::kNothing},
                                           SlotCase{"Close", 4, SlotCase::Kind::kNothing},
                                           SlotCase{"ClearText", 5, SlotCase::Kind::kNothing},
                                           SlotCase{"IsShown", 6, SlotCase::Kind::kFalse},
                                           SlotCase{"Print", 7, SlotCase::Kind::kPrint},
                                           SlotCase{"PrintDeveloper", 8, SlotCase::Kind::kPrint},
                                           SlotCase{"PrintInColour", 9, SlotCase::Kind::kPrintInColour},
                                           SlotCase{"SetParentPanel", 10, SlotCase::Kind::kNothingWithWord}),
                         [](const ::testing::TestParamInfo<SlotCase>& info) { return info.param.name; });

#if ZEF_ENGINE_DESTROY_SLOT
// Slot 1 as a Visual C++ engine calls it: `delete console` is the entry
// with kDestroyFreesMemory; without that bit the object is destroyed and
// its memory left to the caller.  Either way it returns the object's
// address.
TEST(ConsoleSlot, DestroyTakesTheFlagsWordAndFreesOnlyWhenAsked) {
  ScriptedConsole window;
  for (const std::uintptr_t flags : {std::uintptr_t{0}, std::uintptr_t{kDestroyFreesMemory}}) {
    IGameConsole* console = new prowl::Console(window);
    const std::size_t frees_before = g_operator_deletes;
    const FixedCall call = call_fixed(entry(console, 1), console, &flags);
    const std::size_t frees = g_operator_deletes - frees_before;
    EXPECT_EQ(call.result, reinterpret_cast<std::uintptr_t>(static_cast<void*>(console))) << flags;
    EXPECT_EQ(call.left_on_stack, 0) << flags;
    EXPECT_EQ(frees, flags == kDestroyFreesMemory ? 1u : 0u) << flags;
    if (frees == 0) ::operator delete(static_cast<void*>(console));
  }
  EXPECT_EQ(window.written, "");
}
#else
// Slot 1 as a GCC-built engine calls it: `delete console` is the second
// entry, the deleting destructor (ASan checks that the memory goes).
TEST(ConsoleSlot, DeletingDestructorFreesTheObject) {
  ScriptedConsole window;
  IGameConsole* console = new prowl::Console(window);
  call_fixed(entry(console, 1), console, nullptr);
  EXPECT_EQ(window.written, "");
}
#endif

// The engine client's eighth operation, read from the object the same way
// and called with the command text.
TEST(EngineClientSlot, EighthEntryRunsTheCommand) {
  RecordingClient client;
  IVEngineClient* engine = &client;
  void* const* table = *reinterpret_cast<void* const* const*>(engine);
  const char* const text = "map one\n";
  const auto text_word = reinterpret_cast<std::uintptr_t>(text);
  const FixedCall call = call_fixed(table[7], engine, &text_word);
  EXPECT_EQ(call.left_on_stack, 0);
  EXPECT_EQ(client.commands, std::vector<std::string>{"map one\n"});
}

}  // namespace
