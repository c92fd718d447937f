// Holding the other threads of the process while code they may be running
// is rewritten: every other thread is stopped where it is, its instruction
// pointer can be read and moved, and then all of them go on.  One
// implementation per OS (platform/posix/: a real-time signal whose handler
// waits; platform/win32/: SuspendThread and the thread's context), chosen
// by the build; tests put their own in front of it.
//
// Between hold() and release() the holding thread must not take a lock
// that a held thread may hold: no heap allocation, no stdio, no loader
// call.  Only the calls below and plain memory work are safe there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace prowl {

class ThreadHold {
 public:
  virtual ~ThreadHold() = default;

  // Stops every other thread of the process that can be stopped and
  // returns how many are held.  A thread that cannot be stopped within a
  // short time (it blocks the means of stopping it, or is exiting) is not
  // held and runs on; one that ends meanwhile is simply gone.  On Windows a
  // thread that was already suspended (one created suspended and not yet
  // started, say) stays suspended until release() but is not listed: where
  // it stands is not read.  One hold at a time in the process: a second
  // hold() from another thread waits for the first release().
  virtual std::size_t hold() = 0;

  // The held threads, numbered 0 .. held() - 1: where each was stopped,
  // and a new place for it to go on from when it is released.
  virtual std::size_t held() const = 0;
  virtual std::uintptr_t instruction_pointer(std::size_t thread) const = 0;
  virtual void move_instruction_pointer(std::size_t thread, std::uintptr_t to) = 0;

  // Lets every held thread go on (from its new place, when moved); returns
  // once none of them runs any part of the holding machinery any more.
  // Every hold() is followed by a release(), also one that held none.
  virtual void release() = 0;

  // The process's own implementation.
  static ThreadHold& system();
};

}  // namespace prowl
