#include "vetra/core/worker_thread.h"

#include <utility>

#include "platform/lifetime.h"
#include "platform/module.h"

CWorkerThread::~CWorkerThread() {
  plat::forget_thread_at_exit(thread_);
  if (thread_.joinable()) thread_.detach();
}

bool CWorkerThread::Start(std::function<void()> body) {
  if (thread_.joinable()) thread_.join();
  plat::construct_shared_state();
  try {
    thread_ = std::thread(std::move(body));
  } catch (...) {
    return false;
  }
  return true;
}

void CWorkerThread::Join(std::mutex& owner_lock) {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(owner_lock);
    // The move leaves thread_ not joinable, so a repeated Join returns at once.
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

bool CWorkerThread::ReleaseAtExit() {
  if (!plat::process_is_exiting()) return false;
  // Not detached: that takes the thread library's lock (platform/module.h).
  plat::forget_thread_at_exit(thread_);
  return true;
}
