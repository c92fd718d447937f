// Holding threads on Windows: the process's other threads are found in a
// thread snapshot (CreateToolhelp32Snapshot) and suspended one by one
// (OpenThread, SuspendThread).  SuspendThread only asks for the stop;
// GetThreadContext returns once the thread has stopped, with its
// instruction pointer (Rip; Eip in 32-bit code).  A moved thread gets its
// context back with the new pointer (SetThreadContext) before ResumeThread.
//
// A thread that cannot be opened, suspended or read (it is ending, or the
// process may not touch it) is not held and runs on.  Threads started
// during the hold: the snapshot is taken again once all found so far are
// held, until one shows no new thread (a held thread starts none).
//
// No heap memory is taken while threads are held (a held thread may own
// the heap's lock): the threads are kept in fixed tables.
#include <windows.h>
#include <tlhelp32.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/thread_hold.h"

namespace prowl {
namespace {

constexpr std::size_t kMaxThreads = 1024;
constexpr int kMaxRounds = 32;

#if defined(_WIN64)
DWORD64& ip_of(CONTEXT& context) { return context.Rip; }
#else
DWORD& ip_of(CONTEXT& context) { return context.Eip; }
#endif

class SystemThreadHold final : public ThreadHold {
 public:
  std::size_t hold() override {
    lock_.lock();
    held_count_ = 0;
    known_count_ = 0;
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    for (int round = 0; round < kMaxRounds; ++round) {
      HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
      if (snapshot == INVALID_HANDLE_VALUE) break;
      bool found_new = false;
      THREADENTRY32 entry;
      entry.dwSize = sizeof entry;
      for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        const DWORD id = entry.th32ThreadID;
        const bool ours = entry.th32OwnerProcessID == process && id != self;
        entry.dwSize = sizeof entry;
        if (!ours || known(id) || known_count_ == kMaxThreads) continue;
        known_[known_count_++] = id;
        found_new = true;
        take(id);
      }
      CloseHandle(snapshot);
      if (!found_new) break;
    }
    return held_count_;
  }

  std::size_t held() const override { return held_count_; }

  std::uintptr_t instruction_pointer(std::size_t thread) const override {
    return thread < held_count_ ? held_[thread].ip : 0;
  }

  void move_instruction_pointer(std::size_t thread, std::uintptr_t to) override {
    if (thread >= held_count_) return;
    held_[thread].ip = to;
    held_[thread].moved = true;
  }

  void release() override {
    for (std::size_t i = 0; i < held_count_; ++i) {
      Held& h = held_[i];
      if (h.moved) {
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        if (GetThreadContext(h.handle, &context)) {
          ip_of(context) = h.ip;
          SetThreadContext(h.handle, &context);
        }
      }
      ResumeThread(h.handle);
      CloseHandle(h.handle);
    }
    held_count_ = 0;
    lock_.unlock();
  }

 private:
  struct Held {
    HANDLE handle;
    std::uintptr_t ip;
    bool moved;
  };

  bool known(DWORD id) const {
    for (std::size_t i = 0; i < known_count_; ++i)
      if (known_[i] == id) return true;
    return false;
  }

  // Suspends one thread and reads where it stopped.
  void take(DWORD id) {
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, id);
    if (thread == nullptr) return;
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
      CloseHandle(thread);
      return;
    }
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(thread, &context)) {
      ResumeThread(thread);
      CloseHandle(thread);
      return;
    }
    held_[held_count_++] = Held{thread, static_cast<std::uintptr_t>(ip_of(context)), false};
  }

  std::mutex lock_;  // one hold at a time
  DWORD known_[kMaxThreads];
  std::size_t known_count_ = 0;
  Held held_[kMaxThreads];
  std::size_t held_count_ = 0;
};

}  // namespace

ThreadHold& ThreadHold::system() {
  static SystemThreadHold threads;
  return threads;
}

}  // namespace prowl
