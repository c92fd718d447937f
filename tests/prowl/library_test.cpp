// What prowl does when a library is opened, in this process and without
// hooking its loader: the menu module steps' failures end in the named
// messages (the open itself goes on in the loader hook, not here), and a
// library that is not the menu module is left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/loader_hook.h"
#include "prowl/prowl_library.h"
#include "tests/prowl/failing_memory.h"

namespace {

class QuietConsole : public prowl::ConsoleWindow {
 public:
  bool opened = false;
  std::vector<std::string> messages;
  void open(const char*) override { opened = true; }
  void write(const char*, std::size_t) override {}
  bool read_char(char&) override { return false; }  // nobody types
  void stop_reading() override {}
  void show_message(const char* text, const char* caption) override {
    messages.push_back(std::string(caption) + "|" + text);
  }
};

struct OpenCase {
  const char* name;
  const char* library;
  bool fail_allocate;
  bool fail_protect;
  bool console_opened;
  std::string message;  // "caption|text"; empty: none
};

class MenuModuleOpen : public ::testing::TestWithParam<OpenCase> {
 protected:
  static void SetUpTestSuite() {
    // The engine's main module is loaded before its menu module.
    ASSERT_NE(prowl::loader::open_library(ENGINE_LIBRARY), nullptr) << prowl::loader::last_error();
  }
};

TEST_P(MenuModuleOpen, FailuresShowTheirMessage) {
  const OpenCase& c = GetParam();
  prowl_test::FailingMemory memory;
  memory.fail_allocate = c.fail_allocate;
  memory.fail_protect = c.fail_protect;
  prowl::CHookTable hooks(memory);
  hooks.initialise();
  QuietConsole console;
  {
    prowl::CProwl library(hooks, console);
    library.on_open(c.library);
  }
  EXPECT_EQ(console.opened, c.console_opened);
  if (c.message.empty())
    EXPECT_TRUE(console.messages.empty());
  else
    EXPECT_EQ(console.messages, std::vector<std::string>{c.message});
}

const char kMissing[] = "/nonexistent/libmenushell.so";

// The loader's own text for a failed open of the missing module.
std::string missing_module_text() {
  if (prowl::loader::open_library(kMissing) != nullptr) return "(opened)";
  const char* text = prowl::loader::last_error();
  return text != nullptr ? text : "DisplayError";
}

TEST(LoaderText, MissingModuleHasTheLoadersOwnText) {
  const std::string text = missing_module_text();
  EXPECT_NE(text, "(opened)");
  EXPECT_NE(text, "DisplayError");
  EXPECT_FALSE(text.empty());
}

INSTANTIATE_TEST_SUITE_P(Steps, MenuModuleOpen,
                         ::testing::Values(OpenCase{"NotTheMenuModule", ENGINE_LIBRARY, false, false, false, ""},
                                           OpenCase{"HookCannotBeCreated", MENUSHELL_LIBRARY, true, false, true,
                                                    "|MENUSHELL HOOK CREATE FAILED"},
                                           OpenCase{"HookCannotBeEnabled", MENUSHELL_LIBRARY, false, true, true,
                                                    "|MENUSHELL HOOK ACTIVATE FAILED"},
                                           // The loader's own text, as caption and text.
                                           OpenCase{"ModuleMissing", kMissing, false, false, true,
                                                    missing_module_text() + "|" + missing_module_text()}),
                         [](const ::testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

}  // namespace
