#include "vetra/lobby/text_block.h"

#include <atomic>
#include <mutex>

#include "platform/module.h"

namespace lobby_text {

namespace {

// As many blocks as a few requests in flight at once hold (six per request,
// one per answer read); more given back than that are freed.
constexpr size_t kKept = 32;

// Set when the pool is destroyed (unload, exit): a block given back after
// that by an object destroyed later is freed directly.  Constant-initialised
// and trivially destructible, so it can be read at any time.
std::atomic<bool> g_pool_gone{false};

struct Pool {
  std::mutex mutex;
  char* kept[kKept] = {};
  size_t count = 0;

  ~Pool() {
    g_pool_gone.store(true);
    // At process exit a thread the OS ended may have been inside the pool:
    // the memory goes with the process.
    if (plat::process_is_exiting()) return;
    for (size_t i = 0; i < count; ++i) delete[] kept[i];
    count = 0;
  }
};

Pool& pool() {
  static Pool p;
  return p;
}

}  // namespace

TextBlock::TextBlock() : data_(nullptr) {
  if (!g_pool_gone.load()) {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.count > 0) data_ = p.kept[--p.count];
  }
  if (data_ == nullptr) data_ = new char[kSize];
  data_[0] = '\0';
}

TextBlock::~TextBlock() {
  // At process exit a thread the OS ended may have held the pool's lock.
  if (plat::process_is_exiting()) return;
  if (!g_pool_gone.load()) {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.count < kKept) {
      p.kept[p.count++] = data_;
      return;
    }
  }
  delete[] data_;
}

}  // namespace lobby_text
