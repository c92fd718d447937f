#include "vetra/lobby/text_block.h"

#include <atomic>
#include <thread>

#include "platform/module.h"

namespace lobby_text {

namespace {

// As many blocks as a few requests in flight at once hold (six per request,
// one per answer read); more given back than that are freed.
constexpr size_t kKept = 32;

// The pool is constant-initialised and has no destructor: it is usable from
// the first constructor of the library to the last destructor, whatever the
// order of the library's globals.  A worker thread still running while the
// globals go (the service controller joins its worker in its destructor)
// may take and give back blocks until the library's last global drains the
// pool.  Its lock is a flag held for a few instructions, trivially
// destructible like the rest.
struct Pool {
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  char* kept[kKept] = {};
  size_t count = 0;
  bool drained = false;  // after drain(): blocks given back are freed

  void lock() {
    while (busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  void unlock() { busy.clear(std::memory_order_release); }
};

Pool g_pool;

struct PoolLock {
  PoolLock() { g_pool.lock(); }
  ~PoolLock() { g_pool.unlock(); }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;
};

}  // namespace

TextBlock::TextBlock() : data_(nullptr) {
  {
    PoolLock lock;
    if (g_pool.count > 0) data_ = g_pool.kept[--g_pool.count];
  }
  if (data_ == nullptr) data_ = new char[kSize];
  data_[0] = '\0';
}

TextBlock::~TextBlock() {
  // At process exit a thread the OS ended may have held the pool's lock;
  // the memory goes with the process.
  if (plat::process_is_exiting()) return;
  {
    PoolLock lock;
    if (!g_pool.drained && g_pool.count < kKept) {
      g_pool.kept[g_pool.count++] = data_;
      return;
    }
  }
  delete[] data_;
}

void drain_pool() {
  if (plat::process_is_exiting()) return;
  char* kept[kKept];
  size_t count;
  {
    PoolLock lock;
    count = g_pool.count;
    for (size_t i = 0; i < count; ++i) kept[i] = g_pool.kept[i];
    g_pool.count = 0;
    g_pool.drained = true;
  }
  for (size_t i = 0; i < count; ++i) delete[] kept[i];
}

}  // namespace lobby_text
