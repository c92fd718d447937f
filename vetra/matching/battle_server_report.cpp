// The report thread and its watchdog.  Map in battle_server_report.h.
#include "vetra/matching/battle_server_report.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "game/gamecab.h"
#include "platform/debug.h"
#include "platform/lifetime.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "vetra/sjis_text.h"

using namespace world_report;

CBattleServerReport g_BattleServerReport;

namespace {

template <size_t N>
void copy_text(char (&dest)[N], const char* src) {
  const size_t n = sjis::copy(dest, src);
  std::memset(dest + n, 0, N - n);
}

// The process's current directory, empty when it cannot be read.
std::string current_directory() {
  try {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::current_path(ec);
    if (ec) return std::string();
    return dir.string();
  } catch (...) {
    return std::string();
  }
}

bool is_command(uint32_t type) {
  return type == kTypeRestartLauncher || type == kTypeStop || type == kTypeRestartScript;
}

}  // namespace

CBattleServerReport::CBattleServerReport(plat::Clock& clock) : clock_(&clock) {
  // What the threads reach that is made on first use is made now, so it
  // goes after this object has stopped them.
  plat::construct_shared_state();
}

CBattleServerReport::~CBattleServerReport() {
  if (plat::process_is_exiting()) {
    // The OS has ended both threads already, wherever they were: let go of
    // them without a detach (platform/module.h).
    plat::forget_thread_at_exit(report_thread_);
    plat::forget_thread_at_exit(watchdog_thread_);
    return;
  }
  Stop();
}

bool CBattleServerReport::StartReport(const char* world_address, int world_port, const char* second_address,
                                      int game_port) {
  std::unique_lock<std::mutex> lock(mutex_);
  copy_text(data_.world_address, world_address);
  copy_text(data_.second_address, second_address);
  data_.world_port = world_port;
  data_.game_port = game_port;
  if (stop_) return true;
  if (!report_started_) {
    report_started_ = true;
    // The threads run for the library's life: a DLL that FreeLibrary could
    // unload would have to join them under the loader lock.
    plat::keep_this_module_loaded();
    try {
      // Enrolled before the start, so no step of a stepping clock slips in
      // before the thread's first wait.
      report_thread_ = std::thread(&CBattleServerReport::ReportMain, this, clock_->enrol());
      report_running_ = true;
    } catch (...) {
      plat::debug_output("World report: cannot start the report thread\n");
    }
  }
  StartWatchdogLocked();
  return true;
}

bool CBattleServerReport::SetClock(plat::Clock& clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (report_started_) return false;
  clock_ = &clock;
  return true;
}

void CBattleServerReport::Stop() {
  std::thread report;
  std::thread watchdog;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    report = std::move(report_thread_);
    watchdog = std::move(watchdog_thread_);
  }
  wake_.notify_all();
  if (report.joinable()) report.join();
  if (watchdog.joinable()) watchdog.join();
}

CBattleServerReport::State CBattleServerReport::GetState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

int CBattleServerReport::SessionsOpened() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_opened_;
}

bool CBattleServerReport::ReportThreadEnded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !report_running_;
}

void CBattleServerReport::StartWatchdogLocked() {
  if (watchdog_running_ || stop_ || state_ == State::kStopped) return;
  // A watchdog that ended marked itself so under the lock and lets go of
  // nothing after: joining it is immediate.
  if (watchdog_thread_.joinable()) watchdog_thread_.join();
  try {
    watchdog_thread_ = std::thread(&CBattleServerReport::WatchdogMain, this, clock_->enrol());
    watchdog_running_ = true;
  } catch (...) {
    plat::debug_output("World report: cannot start the watchdog\n");
  }
}

void CBattleServerReport::ReportMain(plat::ClockThread on_clock) {
  on_clock.attach();
  plat::set_this_thread_name("vetra-report");
  plat::NetScope net;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_ && state_ != State::kStopped) {
    if (state_ == State::kIdle) {
      StartWatchdogLocked();
      if (!RunSession(lock)) {
        // The report port cannot be had: reporting ends for good.
        state_ = State::kStopped;
        break;
      }
      if (stop_ || state_ == State::kStopped) break;
    }
    clock_->wait_ms(lock, wake_, kPassMs, [this] { return stop_; });
  }
  report_running_ = false;
  wake_.notify_all();
}

bool CBattleServerReport::RunSession(std::unique_lock<std::mutex>& lock) {
  reporter_.reset();
  state_ = State::kConnecting;
  CWorldReporter::Setup setup;
  setup.world_address = data_.world_address;
  setup.world_port = data_.world_port;
  setup.game_port = data_.game_port;
  lock.unlock();
  setup.working_dir = current_directory();
  std::unique_ptr<CWorldReporter> made;
  try {
    made = std::make_unique<CWorldReporter>(std::move(setup));
  } catch (...) {
  }
  const bool opened = made && made->Open();
  const int64_t opened_at = clock_->now_ms();
  lock.lock();
  if (!opened) return false;

  made->shared.value_a = 0;
  made->shared.value_b = 1;
  made->shared.last_receive_ms = opened_at;
  made->shared.last_send_ms = opened_at;
  reporter_ = std::move(made);
  CWorldReporter* const r = reporter_.get();
  ++sessions_opened_;
  state_ = State::kRunning;
  wake_.notify_all();

  while (!stop_ && !r->shared.closed && r->HasSocket()) {
    if (r->shared.send_pending) {
      const int32_t value_a = r->shared.value_a;
      const int32_t value_b = r->shared.value_b;
      lock.unlock();
      const bool sent = r->SendReport(value_a, value_b);
      std::optional<Packet> answer;
      if (sent) answer = r->Receive();
      const int64_t now = clock_->now_ms();
      lock.lock();
      if (sent) {
        // Every receive attempt counts, whether or not something came: a
        // silent world server keeps the session.
        r->shared.answered = kAnsweredGoOn;
        r->shared.last_receive_ms = now;
      }
      r->shared.send_pending = false;
      r->shared.last_send_ms = now;
      if (answer) {
        const uint32_t type = (*answer)[1];
        if (type == kTypeReport) {
          if ((*answer)[2] != kStatusGoOn) {
            plat::debug_output("World report: refused by the world server\n");
            r->shared.answered = kAnsweredRefused;
            r->shared.closed = true;
          }
        } else if (is_command(type)) {
          lock.unlock();
          RunWorldServerCommand(type, r->setup().working_dir, r->setup().game_port);
          lock.lock();
        }
      }
    }
    if (stop_ || r->shared.closed) break;
    clock_->wait_ms(lock, wake_, kLoopMs, [this, r] { return stop_ || r->shared.closed; });
  }

  state_ = State::kClosing;
  lock.unlock();
  r->CloseSocket();
  lock.lock();
  r->shared.closed = true;
  state_ = r->shared.answered == kAnsweredRefused ? State::kStopped : State::kIdle;
  reporter_.reset();
  wake_.notify_all();
  return true;
}

void CBattleServerReport::WatchdogMain(plat::ClockThread on_clock) {
  on_clock.attach();
  plat::set_this_thread_name("vetra-report-wd");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stop_ || state_ == State::kStopped || state_ == State::kClosing) break;
    if (reporter_ && reporter_->shared.closed) break;
    if (state_ == State::kRunning && reporter_) {
      CWorldReporter::Shared& s = reporter_->shared;
      const int64_t now = clock_->now_ms();
      const WatchdogDecision d =
          DecideWatchdog(s.send_pending, s.answered, now - s.last_send_ms, now - s.last_receive_ms);
      if (d.schedule) {
        s.send_pending = true;
        // The game module's status values, as it has them.
        s.value_a = g_Global.report_status_a;
        s.value_b = g_Global.report_status_b;
      }
      if (d.close) {
        // The report thread owns the socket: it closes it on waking.
        plat::debug_output("World report: no answer attempt for 17 s, new session\n");
        s.closed = true;
        wake_.notify_all();
      }
    }
    clock_->wait_ms(lock, wake_, kWatchdogMs, [this] { return stop_ || state_ == State::kStopped; });
  }
  watchdog_running_ = false;
}
