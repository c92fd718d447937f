// Thread priorities on Windows: the priority must land on the std::thread
// it was asked for, as the thread itself sees it with GetThreadPriority.
#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/thread.h"

namespace {

// A thread that runs the jobs handed to it, one at a time, until destroyed.
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  std::thread& thread() { return thread_; }

  // The priority of the worker thread, asked on that thread.
  int own_priority() {
    int p = THREAD_PRIORITY_ERROR_RETURN;
    run([&p] { p = GetThreadPriority(GetCurrentThread()); });
    return p;
  }
  void run(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mu_);
    job_ = std::move(job);
    cv_.notify_all();
    cv_.wait(lock, [this] { return !job_; });
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return quit_ || job_; });
      if (quit_) return;
      job_();
      job_ = nullptr;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool quit_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

TEST(ThreadPriorityWin32, EachLevelLandsOnThatThreadOnly) {
  struct Case {
    plat::ThreadPriority priority;
    int expected;
  };
  const Case cases[] = {
      {plat::ThreadPriority::BelowNormal, THREAD_PRIORITY_BELOW_NORMAL},
      {plat::ThreadPriority::Highest, THREAD_PRIORITY_HIGHEST},
      {plat::ThreadPriority::TimeCritical, THREAD_PRIORITY_TIME_CRITICAL},
      {plat::ThreadPriority::Normal, THREAD_PRIORITY_NORMAL},
  };
  const int caller_before = GetThreadPriority(GetCurrentThread());
  Worker w;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ASSERT_TRUE(plat::set_thread_priority(w.thread(), c.priority));
    EXPECT_EQ(w.own_priority(), c.expected);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), caller_before);
  }
}

// The JVS link thread sets its own priority through its own std::thread.
TEST(ThreadPriorityWin32, ThreadCanSetItsOwnPriority) {
  Worker w;
  bool ok = false;
  int after = THREAD_PRIORITY_ERROR_RETURN;
  w.run([&] {
    ok = plat::set_thread_priority(w.thread(), plat::ThreadPriority::BelowNormal);
    after = GetThreadPriority(GetCurrentThread());
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(after, THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace
