// The library's own lifetime as the OS sees it.
//
// Windows unloads a DLL (FreeLibrary, or the end of the process) while
// holding the loader lock, and every thread that ends needs that same lock
// to tell the DLLs it is leaving.  So a DLL cannot join its own threads on
// the way out:
// - under FreeLibrary the join waits for a thread that waits for the lock
//   the joiner holds.  A library that runs threads therefore keeps itself
//   loaded for good before it starts the first one: FreeLibrary then only
//   drops a count, and the threads go on in a library that stays mapped.
// - at process exit the OS has already ended every other thread, wherever
//   it was: a lock it held stays held for good.  Teardown code then lets go
//   of its threads without joining them and without taking their locks,
//   and leaves alone what they may have been inside of: a condition
//   variable whose wait a thread was entering or leaving still has the
//   thread library's internal lock held, and destroying it would spin for
//   ever (ExitSafeCondition below).
// Elsewhere (dlclose) the library's destructors stop and join their
// threads, and neither call changes anything.
#pragma once

#include <condition_variable>
#include <mutex>
#include <new>

namespace plat {

// Keeps the module (DLL or program) that contains the caller loaded until
// the process ends, whatever FreeLibrary calls follow.  Cheap to repeat.
void keep_this_module_loaded();

// True while the process is ending and the OS has already ended the other
// threads (Windows' DLL teardown at process exit); false at any other time
// and on other systems.
bool process_is_exiting();

// A condition variable for the objects whose threads may still be running
// when the process exits: destroyed as usual, except at process exit, where
// it is left as it is and its memory goes with the process.  Used where a
// std::condition_variable would be (it converts to one).
class ExitSafeCondition {
 public:
  ExitSafeCondition() { new (&cv_) std::condition_variable(); }
  ~ExitSafeCondition() {
    if (!process_is_exiting()) cv_.~condition_variable();
  }
  ExitSafeCondition(const ExitSafeCondition&) = delete;
  ExitSafeCondition& operator=(const ExitSafeCondition&) = delete;

  operator std::condition_variable&() { return cv_; }
  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }
  template <typename Predicate>
  void wait(std::unique_lock<std::mutex>& lock, Predicate done) {
    cv_.wait(lock, done);
  }

 private:
  union {
    std::condition_variable cv_;
  };
};

}  // namespace plat
