// prowl in a stand-in engine process whose console the test drives as a
// technician's keyboard and screen (engine_process.h: a pseudo-terminal on
// Linux, pipes on Windows): loading the menu module brings the console up
// (titled, where a terminal shows it), the engine's printed text arrives,
// typed lines reach the engine's client, an over-long line is dropped;
// without prowl the menu module keeps its own console; a menu module
// without a factory shows the loader's message.
//
// Unloading prowl differs by design: on Linux it takes its hook out and
// the menu module's own console is back; on Windows prowl keeps itself
// loaded once its console runs, so the hook stays in.
#include <gtest/gtest.h>

#include <string>

#include "engine_process.h"

namespace {

using prowltest::EngineProcess;

#if defined(_WIN32)
constexpr const char* kTitle = nullptr;  // a console window's title, not in the pipe
constexpr const char* kAfterUnload = "after unload: hooked console";
#else
constexpr const char* kTitle = "\033]0;Debug Console\007";
constexpr const char* kAfterUnload = "after unload: menu module console";
#endif

TEST(ProwlInEngine, ConsoleShowsPrintsAndTakesCommands) {
  EngineProcess engine(PROWL_LIBRARY, MENUSHELL_LIBRARY);
  ASSERT_TRUE(engine.started());
  if (kTitle != nullptr) {
    ASSERT_TRUE(engine.wait_for(kTitle)) << engine.screen();
  }
  ASSERT_TRUE(engine.wait_for("hooked console")) << engine.screen();
  ASSERT_TRUE(engine.wait_for("console ready 3")) << engine.screen();

  // Typed characters are echoed once (a terminal's own echo is off) and the
  // line reaches the engine's client, which the engine prints back.
  engine.type("status\n");
  ASSERT_TRUE(engine.wait_for("status")) << engine.screen();
  ASSERT_TRUE(engine.wait_for("engine ran: status")) << engine.screen();

  // A line longer than the console's line buffer is not run, not even cut
  // short; the next line is.
  const std::size_t before_long = engine.mark();
  engine.type(std::string(1100, 'x') + "\nafter\n");
  ASSERT_TRUE(engine.wait_for("engine ran: after")) << engine.screen();
  EXPECT_EQ(engine.since(before_long).find("engine ran: x"), std::string::npos);

  engine.type("quit\n");
  ASSERT_TRUE(engine.wait_for("engine ran: quit")) << engine.screen();
  ASSERT_TRUE(engine.wait_for(kAfterUnload)) << engine.screen();
  EXPECT_EQ(engine.exit_status(), 0) << engine.screen() << engine.error_output();
}

TEST(ProwlInEngine, WithoutProwlTheMenuModuleKeepsItsConsole) {
  EngineProcess engine("-", MENUSHELL_LIBRARY);
  ASSERT_TRUE(engine.started());
  ASSERT_TRUE(engine.wait_for("menu module console")) << engine.screen();
  ASSERT_TRUE(engine.wait_for("in-game console holds: console ready 3")) << engine.screen();
  EXPECT_EQ(engine.exit_status(), 0);
  EXPECT_EQ(engine.screen().find("Debug Console"), std::string::npos);
}

#if defined(MENUSHELL_WITHOUT_FACTORY_LIBRARY)
TEST(ProwlInEngine, MenuModuleWithoutFactoryShowsTheLoaderMessageAndLoads) {
  EngineProcess engine(PROWL_LIBRARY, MENUSHELL_WITHOUT_FACTORY_LIBRARY);
  ASSERT_TRUE(engine.started());
  ASSERT_TRUE(engine.wait_for("menu module without factory loaded")) << engine.screen();
  EXPECT_EQ(engine.exit_status(), 0);
  // The loader's own text, as message and caption.
  const std::string err = engine.error_output();
  EXPECT_NE(err.find("undefined symbol: CreateInterface"), std::string::npos) << err;
}
#endif

}  // namespace
