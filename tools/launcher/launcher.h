// The launcher's run: start the boot command, and when the start fails try
// again after a pause, until it runs.  The launcher never waits for the
// script itself.
#pragma once

#include <functional>

#include "platform/clock.h"
#include "tools/launcher/boot_command.h"

namespace launcher {

// Pause between two failed starts (ms): a script host that is missing or
// not yet startable (a drive still mounting at boot) is tried once a second
// rather than in a loop that keeps a core busy.
inline constexpr int kRetryPauseMs = 1000;

// Starts the command; true when the process was started.
using StartCommand = std::function<bool(const BootCommand& command)>;

// Tries start until it succeeds, sleeping pause_ms on the clock after every
// failed try; the number of tries.
int start_until_running(const BootCommand& command, const StartCommand& start, plat::Clock& clock,
                        int pause_ms = kRetryPauseMs);

// Starts a command through the process facility (platform/process.h) and
// lets the process go without waiting for it.
bool start_process(const BootCommand& command);

}  // namespace launcher
