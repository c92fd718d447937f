// CBattleServerReport: the battle server's report to the world server, for
// the whole process (ZEFNET_StartReport).
//
// The first StartReport starts two threads:
//   report thread  runs report sessions (CWorldReporter) one after another:
//                  a session binds the report port, sends its first report
//                  at once, then every kLoopMs sends the report the
//                  watchdog asked for, looks for one answer after each
//                  send that left, and obeys the world server's commands;
//                  kPassMs between sessions
//   watchdog       every kWatchdogMs asks for a report when the last one is
//                  7 s (after its receive attempt) or 8 s old, and ends the
//                  session when no receive was tried for 17 s (reports that
//                  cannot be sent), so the report thread opens a new one
// Later calls only replace the report data (the next session uses it) and
// start the watchdog again if it has ended.
//
// States: idle -> connecting (a session starts) -> running (its socket is
// bound) -> closing (its loop ended) -> idle (the next session), or
// stopped: the world server refused with its acknowledgement, or a session
// could not bind its port.  Stopped is for good: both threads end and no
// later call starts them again.
//
// Time: both threads wait on a plat::Clock and nowhere else (a command's
// program excepted: the report thread waits for it to end).  On a clock
// that steps (plat::ManualClock) they take part in its steps.
//
// Threads: the game's thread calls StartReport; the report thread owns the
// session and its socket; the watchdog reads and writes the session's
// shared flags and times.  State, report data, the session pointer and its
// shared part are under one report lock.  Stop() (and the destructor, at
// the library's unload) ends and joins both threads; at process exit,
// where the OS has already ended them, it lets go of them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/module.h"
#include "vetra/matching/world_reporter.h"

class CBattleServerReport {
 public:
  enum class State { kIdle, kConnecting, kRunning, kClosing, kStopped };

  static constexpr int kLoopMs = 10;       // report loop period
  static constexpr int kPassMs = 50;       // between sessions
  static constexpr int kWatchdogMs = 150;  // watchdog period

  explicit CBattleServerReport(plat::Clock& clock = plat::system_clock());
  ~CBattleServerReport();
  CBattleServerReport(const CBattleServerReport&) = delete;
  CBattleServerReport& operator=(const CBattleServerReport&) = delete;

  // Copies the report data (each address at most 31 characters; null reads
  // as empty), then starts the report thread unless it was started before
  // and the watchdog unless one runs.  Always true.
  bool StartReport(const char* world_address, int world_port, const char* second_address, int game_port);

  // The clock the threads run on.  Only before the first StartReport:
  // false, and nothing changed, once the threads were started.
  bool SetClock(plat::Clock& clock);

  // Ends both threads for good and joins them (also done by the
  // destructor).  Not from those threads.  A report thread waiting for a
  // restart program to end ends after it.
  void Stop();

  State GetState() const;
  // Sessions opened so far (bound), for tests and diagnostics.
  int SessionsOpened() const;
  // The report thread has ended (stopped for good) or never started.
  bool ReportThreadEnded() const;

 private:
  struct ReportData {
    char world_address[32] = {};
    int32_t world_port = 0;
    char second_address[32] = {};  // kept, not used
    int32_t game_port = 0;
  };

  void ReportMain(plat::ClockThread on_clock);
  void WatchdogMain(plat::ClockThread on_clock);
  // One session; false when it could not start (report thread ends).
  bool RunSession(std::unique_lock<std::mutex>& lock);
  // Report lock held.
  void StartWatchdogLocked();
  void JoinEndedWatchdogLocked(std::unique_lock<std::mutex>& lock);

  plat::Clock* clock_;
  mutable std::mutex mutex_;  // the report lock
  plat::ExitSafeCondition wake_;
  bool stop_ = false;
  ReportData data_;
  State state_ = State::kIdle;
  std::unique_ptr<CWorldReporter> reporter_;
  int sessions_opened_ = 0;
  std::string working_dir_;  // the process's directory when the report started

  bool report_started_ = false;  // once per process
  bool report_running_ = false;
  bool watchdog_running_ = false;
  std::thread report_thread_;
  std::thread watchdog_thread_;
};

extern CBattleServerReport g_BattleServerReport;
