// Thread priorities and names.  Threads themselves are std::thread; only
// these need the OS.
#pragma once

#include <thread>

namespace plat {

enum class ThreadPriority { BelowNormal, Normal, Highest, TimeCritical };

// Best effort: false when the OS refused (an unprivileged process on Linux
// may not raise its priority).  The thread runs either way.
bool set_thread_priority(std::thread& thread, ThreadPriority priority);

// Names the calling thread for debuggers, top -H and per-thread CPU counts
// (at most 15 characters are kept on Linux).  Best effort.
void set_this_thread_name(const char* name);

}  // namespace plat
