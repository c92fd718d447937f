// Periodic timer on POSIX: a thread of the timer's own waits for each tick
// on the steady clock and calls back.  stop() wakes it and joins it.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/timer.h"

namespace plat {

struct PeriodicTimer::Impl {
  std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;

  void run(std::chrono::milliseconds period, const std::function<void()>& on_tick) {
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      if (wake.wait_until(lock, next, [this] { return stopping; })) return;
      lock.unlock();
      on_tick();
      lock.lock();
      next += period;
      // Ticks missed while the machine was busy are not made up in a burst.
      const auto now = std::chrono::steady_clock::now();
      if (next < now) next = now;
    }
  }
};

PeriodicTimer::PeriodicTimer() : impl_(std::make_unique<Impl>()) {}
PeriodicTimer::~PeriodicTimer() { stop(); }

bool PeriodicTimer::start(unsigned period_ms, std::function<void()> on_tick) {
  if (period_ms == 0 || period_ms > kMaxPeriodMs || !on_tick || impl_->thread.joinable()) return false;
  impl_->stopping = false;
  impl_->thread = std::thread([impl = impl_.get(), period_ms, tick = std::move(on_tick)] {
    impl->run(std::chrono::milliseconds(period_ms), tick);
  });
  return true;
}

void PeriodicTimer::stop() {
  if (!impl_->thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->thread.join();
}

bool PeriodicTimer::active() const { return impl_->thread.joinable(); }

}  // namespace plat
