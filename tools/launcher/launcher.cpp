/*
 * Runs the start function on the same command again and again, so control returns to the caller
 * only once a start has succeeded.
 */
#include "tools/launcher/launcher.h"

#include "platform/process.h"

namespace launcher {

int start_until_running(const BootCommand& command, const StartCommand& start, plat::Clock& clock, int pause_ms) {
  for (int tries = 1;; ++tries) {
    if (start(command)) return tries;
    clock.sleep_ms(pause_ms);
  }
}

bool start_process(const BootCommand& command) {
  return plat::Process::start(command.command_line, command.working_dir).has_value();
}

}  // namespace launcher
