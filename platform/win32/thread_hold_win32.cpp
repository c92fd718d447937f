// Holding threads on Windows: the process's other threads are walked one by
// one with NtGetNextThread, which opens each in turn (a system call on
// Windows, one wineserver request under Wine), and suspended
// (SuspendThread).  SuspendThread only asks for the stop; GetThreadContext
// returns once the thread has stopped, with its instruction pointer (Rip;
// Eip in 32-bit code).  A moved thread gets its context back with the new
// pointer (SetThreadContext) before ResumeThread.
//
// Why not a Toolhelp snapshot: CreateToolhelp32Snapshot allocates its
// buffer from the process heap (Wine's does; Windows' own reaches other
// user-mode locks), and a thread suspended inside HeapAlloc or HeapFree
// owns that heap's lock, so a snapshot taken once any thread is held may
// never return.  Every call made here while threads are held is a plain
// request to the kernel (or wineserver) on a handle: NtGetNextThread,
// GetThreadId, SuspendThread, GetThreadContext, SetThreadContext,
// ResumeThread, CloseHandle.  NtGetNextThread is looked up before any hold
// (GetProcAddress takes the loader lock).
//
// A thread that cannot be opened, suspended or read (it is ending, or the
// process may not touch it) is not held and runs on.  A thread that was
// already suspended when it was found (SuspendThread returns the count it
// had) is kept suspended until the release but not listed: its context is
// not read, because under Wine GetThreadContext waits until the thread
// reaches a point where it can be stopped, which a thread created
// suspended and not yet started (the way winpthreads starts every thread:
// created suspended, then resumed by its creator, which may be held) never
// does.  Such a thread runs no code until it is resumed.  Threads started
// during the hold, by threads not yet held: the walk is made again once
// all found so far are held, until one finds no new thread (a held thread
// starts none).  Without NtGetNextThread (older than Windows Vista) no
// thread is held.
//
// No heap memory is taken while threads are held: the threads are kept in
// fixed tables.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/thread_hold.h"

namespace prowl {
namespace {

constexpr std::size_t kMaxThreads = 1024;
constexpr int kMaxRounds = 32;
constexpr ACCESS_MASK kThreadAccess =
    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION;

// NTSTATUS NtGetNextThread(process, thread, access, attributes, flags,
// next): opens the process's thread after `thread` (the first one when it
// is null).  At the end of the list it fails with STATUS_NO_MORE_ENTRIES.
using NtGetNextThreadFn = LONG(NTAPI*)(HANDLE process, HANDLE thread, ACCESS_MASK access, ULONG attributes, ULONG flags,
                                       HANDLE* next);

NtGetNextThreadFn find_next_thread() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<NtGetNextThreadFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtGetNextThread")));
}

#if defined(_WIN64)
DWORD64& ip_of(CONTEXT& context) { return context.Rip; }
#else
DWORD& ip_of(CONTEXT& context) { return context.Eip; }
#endif

class SystemThreadHold final : public ThreadHold {
 public:
  SystemThreadHold() : next_thread_(find_next_thread()) {}

  std::size_t hold() override {
    lock_.lock();
    held_count_ = 0;
    stopped_count_ = 0;
    known_count_ = 0;
    if (next_thread_ == nullptr) return 0;
    const DWORD self = GetCurrentThreadId();
    for (int round = 0; round < kMaxRounds; ++round) {
      bool found_new = false;
      // The walk goes on from the last thread opened; that handle is
      // closed once the next one is open, unless the thread is held.
      HANDLE cursor = nullptr;
      bool cursor_held = false;
      for (;;) {
        HANDLE next = nullptr;
        if (next_thread_(GetCurrentProcess(), cursor, kThreadAccess, 0, 0, &next) < 0 || next == nullptr) break;
        if (cursor != nullptr && !cursor_held) CloseHandle(cursor);
        cursor = next;
        cursor_held = false;
        const DWORD id = GetThreadId(next);
        if (id == 0 || id == self || known(id) || known_count_ == kMaxThreads) continue;
        known_[known_count_++] = id;
        found_new = true;
        cursor_held = take(next);
      }
      if (cursor != nullptr && !cursor_held) CloseHandle(cursor);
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
    for (std::size_t i = 0; i < stopped_count_; ++i) {
      ResumeThread(already_stopped_[i]);
      CloseHandle(already_stopped_[i]);
    }
    held_count_ = 0;
    stopped_count_ = 0;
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

  // Suspends one thread and reads where it stopped: true when it is kept
  // suspended (its handle is then kept until the release).
  bool take(HANDLE thread) {
    const DWORD count_before = SuspendThread(thread);
    if (count_before == static_cast<DWORD>(-1)) return false;
    if (count_before > 0) {
      already_stopped_[stopped_count_++] = thread;
      return true;
    }
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(thread, &context)) {
      ResumeThread(thread);
      return false;
    }
    held_[held_count_++] = Held{thread, static_cast<std::uintptr_t>(ip_of(context)), false};
    return true;
  }

  const NtGetNextThreadFn next_thread_;
  std::mutex lock_;  // one hold at a time
  DWORD known_[kMaxThreads];
  std::size_t known_count_ = 0;
  Held held_[kMaxThreads];
  std::size_t held_count_ = 0;
  HANDLE already_stopped_[kMaxThreads];  // suspended before the hold: not listed
  std::size_t stopped_count_ = 0;
};

}  // namespace

ThreadHold& ThreadHold::system() {
  static SystemThreadHold threads;
  return threads;
}

}  // namespace prowl
