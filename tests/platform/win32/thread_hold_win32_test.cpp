// The process's own thread hold on Windows, against threads that live in
// the process heap: a thread suspended inside HeapAlloc or HeapFree owns
// the heap's lock, so the hold must find and stop the other threads without
// touching that heap itself (under Wine a Toolhelp snapshot takes it).  A
// hold that takes it never returns: these tests then hang until ctest's
// time-out ends them.
//
// The second test is the join: loading prowl.dll puts its loader hooks in,
// each under a hold, while the same threads allocate.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "platform/thread_hold.h"

namespace {

constexpr int kHeapThreads = 3;

// Threads that allocate from and free to the process heap as fast as they
// can, each counting its rounds, and one that keeps starting and joining
// short-lived threads (thread start and end take the heap and the loader
// lock too).  Only relaxed atomics are touched while threads are held.
class HeapHammer {
 public:
  HeapHammer() : rounds_(kHeapThreads) {
    for (int i = 0; i < kHeapThreads; ++i) {
      workers_.emplace_back([this, i] {
        const HANDLE heap = GetProcessHeap();
        std::size_t size = 16 + 40 * static_cast<std::size_t>(i);
        while (!stop_.load(std::memory_order_relaxed)) {
          void* blocks[8];
          for (void*& b : blocks) b = HeapAlloc(heap, 0, size);
          for (void* b : blocks) HeapFree(heap, 0, b);
          size = size % 4096 + 24;
          rounds_[i].fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    workers_.emplace_back([this] {
      while (!stop_.load(std::memory_order_relaxed)) {
        std::thread brief([] { std::unique_ptr<char[]> some(new char[100]); });
        brief.join();
      }
    });
    // Every allocating thread is under way before a test holds them.
    for (auto& r : rounds_)
      while (r.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
  }
  ~HeapHammer() {
    stop_ = true;
    for (auto& t : workers_) t.join();
  }

  long rounds(int i) const { return rounds_[i].load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::atomic<long>> rounds_;
  std::vector<std::thread> workers_;
};

// Round after round, every allocating thread is held (it stands still
// while held) and goes on after the release.
TEST(SystemThreadHoldOnTheHeap, HoldsThreadsThatAllocateAndReleasesThem) {
  constexpr int kRounds = 50;
  HeapHammer hammer;
  prowl::ThreadHold& threads = prowl::ThreadHold::system();
  for (int round = 0; round < kRounds; ++round) {
    const std::size_t held = threads.hold();
    long at_hold[kHeapThreads];
    for (int i = 0; i < kHeapThreads; ++i) at_hold[i] = hammer.rounds(i);
    // A pause while held (no heap, no lock): a thread that was not
    // stopped counts on meanwhile.
    Sleep(2);
    long later[kHeapThreads];
    for (int i = 0; i < kHeapThreads; ++i) later[i] = hammer.rounds(i);
    std::uintptr_t lowest_ip = UINTPTR_MAX;
    for (std::size_t t = 0; t < threads.held(); ++t)
      if (threads.instruction_pointer(t) < lowest_ip) lowest_ip = threads.instruction_pointer(t);
    threads.release();
    ASSERT_GE(held, static_cast<std::size_t>(kHeapThreads)) << "round " << round;
    EXPECT_NE(lowest_ip, 0u) << "round " << round;
    for (int i = 0; i < kHeapThreads; ++i) EXPECT_EQ(later[i], at_hold[i]) << "thread " << i << ", round " << round;
    EXPECT_EQ(threads.held(), 0u);
    // Each goes on once released.
    for (int i = 0; i < kHeapThreads; ++i)
      while (hammer.rounds(i) == later[i]) std::this_thread::yield();
  }
}

// Loading prowl puts its two loader hooks in and unloading takes them out,
// each under a hold, while the process heap is busy.
TEST(SystemThreadHoldOnTheHeap, ProwlLoadsAndUnloadsWhileThreadsAllocate) {
  constexpr int kLoads = 10;
  HeapHammer hammer;
  for (int i = 0; i < kLoads; ++i) {
    const HMODULE prowl = LoadLibraryA(PROWL_LIBRARY);
    ASSERT_NE(prowl, nullptr) << "load " << i << ": error " << GetLastError();
    ASSERT_TRUE(FreeLibrary(prowl)) << "load " << i;
  }
  // The loader still works, unhooked.
  const HMODULE again = LoadLibraryA(PROWL_LIBRARY);
  ASSERT_NE(again, nullptr);
  FreeLibrary(again);
}

}  // namespace
