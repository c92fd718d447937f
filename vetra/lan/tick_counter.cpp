#include "vetra/lan/tick_counter.h"

#include <utility>

CTickTimer::CTickTimer(plat::Clock* clock) : clock_(clock) {}

CTickTimer::~CTickTimer() { Stop(); }

bool CTickTimer::Start(unsigned period_ms) {
  if (active_ || period_ms == 0 || period_ms > plat::PeriodicTimer::kMaxPeriodMs) return false;
  if (clock_ == nullptr) {
    if (!timer_.start(period_ms, [this] { OnTimer(); })) return false;
  } else {
    stopping_ = false;
    // Enrolled before the thread starts, so that no step of a stepping
    // clock slips in between.
    thread_ = std::thread(&CTickTimer::ClockMain, this, clock_->enrol(), period_ms);
  }
  active_ = true;
  return true;
}

void CTickTimer::Stop() {
  if (!active_) return;
  if (plat::process_is_exiting()) {
    // The OS has ended the beat's thread (ours, or the timer service's)
    // wherever it was: nothing of it runs any more, and stopping it would
    // take locks that thread may hold (platform/module.h).
    plat::forget_thread_at_exit(thread_);
    active_ = false;
    return;
  }
  if (clock_ == nullptr) {
    timer_.stop();
  } else {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  active_ = false;
}

void CTickTimer::ClockMain(plat::ClockThread part, unsigned period_ms) {
  part.attach();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!clock_->wait_ms(lock, wake_, static_cast<int>(period_ms), [this] { return stopping_; })) {
    // Unlocked for the tick, so Stop can set the flag meanwhile; its join then waits the tick out.
    lock.unlock();
    OnTimer();
    lock.lock();
  }
}
