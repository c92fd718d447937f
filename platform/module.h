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
//   ever (ExitSafeCondition below).  Nor may it call into the thread
//   library at all: winpthreads' pthread_detach and pthread_join take its
//   process-wide thread-list lock, which every thread holds while it starts
//   (until its body runs) and again once its body has returned, so a thread
//   the OS ended in either stretch leaves that lock held and the detach
//   waits for ever (forget_thread_at_exit below).  Objects with static
//   lifetime are best kept in an ExitSafeBox, whose contents are not
//   destroyed at all at process exit: no member destructor then frees
//   memory or touches a lock either.
// Elsewhere (dlclose) the library's destructors stop and join their
// threads, and neither call changes anything.
#pragma once

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace plat {

// Keeps the module (DLL or program) that contains the caller loaded until
// the process ends, whatever FreeLibrary calls follow.  Cheap to repeat.
void keep_this_module_loaded();

// True while the process is ending and the OS has already ended the other
// threads (Windows' DLL teardown at process exit); false at any other time
// and on other systems.
bool process_is_exiting();

// At process exit: empties `thread` (no longer joinable, so destroying it
// does nothing) without asking the thread library anything.  The thread is
// gone already; its bookkeeping goes with the process.  Elsewhere: does
// nothing (such a thread is joined, or detached, as usual).
inline void forget_thread_at_exit(std::thread& thread) noexcept {
  // Reusing the storage ends the old object's life without its destructor.
  if (process_is_exiting()) new (&thread) std::thread();
}

// Storage for an object with static lifetime whose threads may still be
// running when the process exits: the object is built in place and
// destroyed as usual at unload or on other systems, but not at process
// exit, where its destructor, its members' included, would take locks the
// ended threads may hold and free memory the OS takes back anyway.
template <typename T>
class ExitSafeBox {
 public:
  template <typename... Args>
  explicit ExitSafeBox(Args&&... args) {
    new (&value_) T(std::forward<Args>(args)...);
  }
  ~ExitSafeBox() {
    if (!process_is_exiting()) value_.~T();
  }
  ExitSafeBox(const ExitSafeBox&) = delete;
  ExitSafeBox& operator=(const ExitSafeBox&) = delete;

  T& operator*() noexcept { return value_; }
  T* operator->() noexcept { return &value_; }

 private:
  union {
    T value_;
  };
};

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
