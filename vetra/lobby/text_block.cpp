#include "vetra/lobby/text_block.h"

#include <mutex>
#include <vector>

#include "platform/module.h"

namespace lobby_text {

namespace {

// As many blocks as a few requests in flight at once hold (six per request,
// one per answer read); more given back than that are freed.
constexpr size_t kKept = 32;

struct Pool {
  std::mutex mutex;
  std::vector<char*> free;
};

// Never destroyed: a request object of a library's static state may give
// its blocks back after every other static is gone.  The blocks it keeps
// stay reachable through it.
Pool& pool() {
  static Pool* const p = new Pool;
  return *p;
}

}  // namespace

TextBlock::TextBlock() : data_(nullptr) {
  Pool& p = pool();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!p.free.empty()) {
      data_ = p.free.back();
      p.free.pop_back();
    }
  }
  if (data_ == nullptr) data_ = new char[kSize];
  data_[0] = '\0';
}

TextBlock::~TextBlock() {
  // At process exit a thread the OS ended may have held the pool's lock:
  // the memory goes with the process.
  if (plat::process_is_exiting()) return;
  Pool& p = pool();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.free.size() < kKept) {
      if (p.free.capacity() < kKept) p.free.reserve(kKept);
      p.free.push_back(data_);
      return;
    }
  }
  delete[] data_;
}

}  // namespace lobby_text
