// Thread priorities map to the thread's own nice value.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/thread.h"

namespace {

// A thread that reports its kernel id and waits until released.
class Worker {
 public:
  Worker() {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mu_);
      tid_ = static_cast<pid_t>(syscall(SYS_gettid));
      cv_.notify_all();
      cv_.wait(lock, [this] { return released_; });
    });
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return tid_ != 0; });
  }
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  std::thread& thread() { return thread_; }
  int nice() const { return getpriority(PRIO_PROCESS, static_cast<id_t>(tid_)); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  pid_t tid_ = 0;
  bool released_ = false;
  std::thread thread_;
};

int process_nice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())); }

// Lowering is always allowed, and it must hit the worker, not the caller.
TEST(ThreadPriority, BelowNormalLowersOnlyThatThread) {
  Worker w;
  const int before_self = getpriority(PRIO_PROCESS, 0);
  ASSERT_TRUE(plat::set_thread_priority(w.thread(), plat::ThreadPriority::BelowNormal));
  EXPECT_EQ(w.nice(), std::min(process_nice() + 5, 19));
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before_self);
}

// Raising may be refused (an unprivileged process); the answer must match
// what actually happened to the thread.
TEST(ThreadPriority, ResultTellsWhetherTheNiceValueChanged) {
  struct Case {
    plat::ThreadPriority priority;
    int offset;
  };
  const Case cases[] = {
      {plat::ThreadPriority::Normal, 0},
      {plat::ThreadPriority::Highest, -5},
      {plat::ThreadPriority::TimeCritical, -10},
  };
  for (const Case& c : cases) {
    Worker w;
    ASSERT_TRUE(plat::set_thread_priority(w.thread(), plat::ThreadPriority::BelowNormal));
    const int expected = std::max(process_nice() + c.offset, -20);
    const bool ok = plat::set_thread_priority(w.thread(), c.priority);
    EXPECT_EQ(ok, w.nice() == expected) << "offset " << c.offset;
  }
}

// The JVS link thread lowers or raises itself through its own std::thread.
TEST(ThreadPriority, ThreadCanSetItsOwnPriority) {
  std::mutex mu;
  std::condition_variable cv;
  std::thread* self = nullptr;
  bool ok = false;
  int nice_after = 0;
  std::thread t([&] {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return self != nullptr; });
    ok = plat::set_thread_priority(*self, plat::ThreadPriority::BelowNormal);
    nice_after = getpriority(PRIO_PROCESS, 0);
  });
  {
    std::lock_guard<std::mutex> lock(mu);
    self = &t;
  }
  cv.notify_all();
  t.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(nice_after, std::min(process_nice() + 5, 19));
}

}  // namespace
