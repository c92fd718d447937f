// Thread priorities.  Threads themselves are std::thread; only the priority
// needs the OS.
#pragma once

#include <thread>

namespace plat {

enum class ThreadPriority { BelowNormal, Normal, Highest, TimeCritical };

// Best effort: false when the OS refused (an unprivileged process on Linux
// may not raise its priority).  The thread runs either way.
bool set_thread_priority(std::thread& thread, ThreadPriority priority);

}  // namespace plat
