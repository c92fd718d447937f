// ManualClock (the contract is in manual_clock.h).
//
// The books, all under mutex_:
//  - waiters_: every wait under way, as a record on the waiting thread's
//    stack; a wait_ms or wait also names the caller's mutex, cv and
//    predicate;
//  - members_: the threads that take part.
//
// A waiter with a mutex of its own is woken, and its predicate looked at,
// by advance with that mutex held.  The waiter holds it from its last look
// at its predicate and deadline until the cv wait lets go of it, so nothing
// advance does in between is lost.
//
// Lock order: a caller's mutex, then mutex_; never the other way.  advance
// lets go of mutex_ before it locks a caller's mutex and pins the records it
// is about to use, so their threads do not leave (taking the records off
// their stacks) meanwhile; a leaving thread whose record is pinned lets go
// of its own mutex until the pin is gone.
#include "platform/manual_clock.h"

#include <algorithm>
#include <iterator>

namespace plat {

struct ManualClock::Waiter {
  std::thread::id thread;
  int64_t deadline = kNoDeadline;
  // The caller's side of a wait_ms or wait; all null for a sleep.
  std::mutex* mutex = nullptr;
  std::condition_variable* cv = nullptr;
  const std::function<bool()>* stop = nullptr;
  bool expired = false;  // its deadline has come, or the clock was released
  int pins = 0;          // advance is about to lock the caller's mutex
};

class ManualClock::Part : public ClockThread::Part {
 public:
  explicit Part(ManualClock& clock) : clock_(clock) {}
  ~Part() override {
    std::lock_guard<std::mutex> lock(clock_.mutex_);
    clock_.members_.erase(member_);
    clock_.changed_locked();
  }
  void attach() override {
    std::lock_guard<std::mutex> lock(clock_.mutex_);
    member_->attached = true;
    member_->thread = std::this_thread::get_id();
    clock_.changed_locked();
  }

 private:
  friend class ManualClock;
  ManualClock& clock_;
  std::list<Member>::iterator member_;
};

void ManualClock::changed_locked() {
  ++changes_;
  changed_.notify_all();
}

int64_t ManualClock::now_ms() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

ClockThread ManualClock::enrol() {
  auto part = std::make_unique<Part>(*this);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    members_.emplace_back();
    part->member_ = std::prev(members_.end());
    changed_locked();
  }
  return ClockThread(std::move(part));
}

int ManualClock::threads_taking_part() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(members_.size());
}

void ManualClock::set_patience(std::chrono::milliseconds patience) {
  std::lock_guard<std::mutex> lock(mutex_);
  patience_ = patience;
}

// ------------------------------------------------------------------- waits

void ManualClock::sleep_ms(int ms) {
  if (ms <= 0) {
    std::this_thread::yield();
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (released_) {
    now_ += ms;
    return;
  }
  Waiter w;
  w.thread = std::this_thread::get_id();
  w.deadline = now_ + ms;
  waiters_.push_back(&w);
  changed_locked();
  // Only advance and release end a sleep, both under mutex_.
  changed_.wait(lock, [&] { return w.expired; });
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &w));
  changed_locked();
}

bool ManualClock::wait_ms(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int ms,
                          const std::function<bool()>& stop) {
  if (stop()) return true;
  if (ms <= 0) return false;
  return park(lock, cv, ms, stop);
}

void ManualClock::wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                       const std::function<bool()>& stop) {
  if (stop()) return;
  park(lock, cv, kNoDeadline, stop);
}

bool ManualClock::park(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t ms,
                       const std::function<bool()>& stop) {
  Waiter w;
  w.thread = std::this_thread::get_id();
  w.mutex = lock.mutex();
  w.cv = &cv;
  w.stop = &stop;
  {
    std::lock_guard<std::mutex> clock_lock(mutex_);
    if (ms != kNoDeadline) {
      w.deadline = now_ + ms;
      w.expired = released_;
      if (released_) now_ = w.deadline;
    }
    waiters_.push_back(&w);
  }
  bool stopped = false;
  for (;;) {
    if (stop()) {
      stopped = true;
      break;
    }
    {
      std::lock_guard<std::mutex> clock_lock(mutex_);
      if (w.expired) break;
      // Parked (again): advance looks at this waiter anew.
      changed_locked();
    }
    cv.wait(lock);
  }
  leave(w, lock);
  return stopped || stop();
}

void ManualClock::leave(Waiter& w, std::unique_lock<std::mutex>& caller_lock) {
  const auto forget = [&] {
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &w));
    changed_locked();
  };
  {
    std::lock_guard<std::mutex> clock_lock(mutex_);
    if (w.pins == 0) {
      forget();
      return;
    }
  }
  // advance is about to lock the caller's mutex to look at this record, or
  // has it and is waiting for mutex_: let it finish.
  caller_lock.unlock();
  {
    std::unique_lock<std::mutex> clock_lock(mutex_);
    changed_.wait(clock_lock, [&] { return w.pins == 0; });
    forget();
  }
  caller_lock.lock();
}

// ---------------------------------------------------------------- stepping

void ManualClock::wake(const std::vector<Waiter*>& due) {
  for (Waiter* w : due) {
    std::lock_guard<std::mutex> caller_lock(*w->mutex);
    w->cv->notify_all();
  }
}

void ManualClock::unpin(const std::vector<Waiter*>& pinned) {
  if (pinned.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (Waiter* w : pinned) --w->pins;
  // Wakes a leaver waiting for its pin; not a change advance waits for.
  changed_.notify_all();
}

bool ManualClock::wait_for_quiescence() {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto give_up = std::chrono::steady_clock::now() + patience_;
  for (;;) {
    const uint64_t seen = changes_;
    const auto waiter_of = [&](std::thread::id thread) -> Waiter* {
      for (Waiter* w : waiters_) {
        if (w->thread == thread) return w;
      }
      return nullptr;
    };
    // Every member is in a wait whose time has not come ...
    bool busy = false;
    std::vector<Waiter*> look;
    for (const Member& m : members_) {
      Waiter* w = m.attached ? waiter_of(m.thread) : nullptr;
      if (w == nullptr || w->expired) {
        busy = true;
        break;
      }
      if (w->mutex != nullptr) look.push_back(w);
    }
    // ... and whose predicate is false.
    if (!busy && !look.empty()) {
      for (Waiter* w : look) ++w->pins;
      lock.unlock();
      for (Waiter* w : look) {
        std::lock_guard<std::mutex> caller_lock(*w->mutex);
        if ((*w->stop)()) {
          // It goes on running: make sure it has been told.
          w->cv->notify_all();
          busy = true;
        }
      }
      unpin(look);
      lock.lock();
    }
    if (!busy) return true;
    if (!changed_.wait_until(lock, give_up, [&] { return changes_ != seen; })) return false;
  }
}

bool ManualClock::advance(int ms) {
  int64_t target = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto self = std::this_thread::get_id();
    for (const Member& m : members_) {
      // It would wait for itself.
      if (m.attached && m.thread == self) return false;
    }
    target = now_ + std::max(ms, 0);
  }
  for (;;) {
    if (!wait_for_quiescence()) return false;
    std::vector<Waiter*> due;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      int64_t next = kNoDeadline;
      for (const Waiter* w : waiters_) {
        if (!w->expired && w->deadline <= target) next = std::min(next, w->deadline);
      }
      if (next == kNoDeadline) {
        now_ = std::max(now_, target);
        return true;
      }
      now_ = std::max(now_, next);
      for (Waiter* w : waiters_) {
        if (w->expired || w->deadline > now_) continue;
        w->expired = true;
        if (w->mutex != nullptr) {
          ++w->pins;
          due.push_back(w);
        }
      }
      changed_locked();  // the sleepers among them
    }
    wake(due);
    unpin(due);
  }
}

void ManualClock::release() {
  std::vector<Waiter*> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    for (Waiter* w : waiters_) {
      if (w->expired || w->deadline == kNoDeadline) continue;
      w->expired = true;
      now_ = std::max(now_, w->deadline);
      if (w->mutex != nullptr) {
        ++w->pins;
        due.push_back(w);
      }
    }
    changed_locked();
  }
  wake(due);
  unpin(due);
}

}  // namespace plat
