// Thread priorities: what every backend refuses alike.  Each OS's own test
// (thread_test.cpp, win32/thread_win32_test.cpp) checks where a priority
// lands.
#include <gtest/gtest.h>

#include <thread>

#include "platform/thread.h"

namespace {

TEST(ThreadPriority, ThreadWithoutAThreadIsRefused) {
  std::thread none;
  EXPECT_FALSE(plat::set_thread_priority(none, plat::ThreadPriority::Normal));
  std::thread done([] {});
  done.join();
  EXPECT_FALSE(plat::set_thread_priority(done, plat::ThreadPriority::Normal));
}

}  // namespace
