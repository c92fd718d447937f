// Periodic timer on Windows: the multimedia timer service.
//
// timeGetDevCaps gives the finest resolution the service offers; the system
// timer resolution is raised to it with timeBeginPeriod for the life of the
// timer and given back with timeEndPeriod.  TIME_KILL_SYNCHRONOUS makes
// timeKillEvent wait for a callback in progress, so after stop() nothing of
// ours runs on the service's thread.
#include <windows.h>
#include <mmsystem.h>

#include "platform/module.h"
#include "platform/timer.h"

namespace plat {

struct PeriodicTimer::Impl {
  std::function<void()> on_tick;
  UINT resolution = 0;
  UINT timer_id = 0;

  static void CALLBACK tick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    reinterpret_cast<Impl*>(user)->on_tick();
  }
};

PeriodicTimer::PeriodicTimer() : impl_(std::make_unique<Impl>()) {}
PeriodicTimer::~PeriodicTimer() {
  // At process exit the timer service's thread is gone with the others, and
  // the kill would take the service's locks, which that thread may hold:
  // the timer and its state go with the process (platform/module.h).
  if (process_is_exiting()) {
    (void)impl_.release();
    return;
  }
  stop();
}

bool PeriodicTimer::start(unsigned period_ms, std::function<void()> on_tick) {
  if (period_ms == 0 || period_ms > kMaxPeriodMs || !on_tick || impl_->timer_id != 0) return false;
  TIMECAPS caps{};
  if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR) return false;
  if (period_ms < caps.wPeriodMin || period_ms > caps.wPeriodMax) return false;
  if (timeBeginPeriod(caps.wPeriodMin) != TIMERR_NOERROR) return false;
  impl_->on_tick = std::move(on_tick);
  impl_->resolution = caps.wPeriodMin;
  impl_->timer_id = timeSetEvent(period_ms, caps.wPeriodMin, &Impl::tick, reinterpret_cast<DWORD_PTR>(impl_.get()),
                                 TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
  if (impl_->timer_id == 0) {
    timeEndPeriod(impl_->resolution);
    impl_->on_tick = nullptr;
    return false;
  }
  return true;
}

void PeriodicTimer::stop() {
  if (impl_->timer_id == 0) return;
  timeKillEvent(impl_->timer_id);
  timeEndPeriod(impl_->resolution);
  impl_->timer_id = 0;
  impl_->on_tick = nullptr;
}

bool PeriodicTimer::active() const { return impl_->timer_id != 0; }

}  // namespace plat
