// Holding threads on Linux.  A thread of a process cannot suspend another
// one, but it can interrupt it: every other thread (found in
// /proc/self/task) is sent a real-time signal with tgkill, and the handler
// publishes the interrupted instruction pointer (the saved context's RIP)
// and waits until the holder lets it go.  Whatever the holder wrote into
// the slot is put back into the saved context before the handler returns,
// and the kernel resumes the thread there.
//
// The signal: the highest real-time signal whose disposition is the
// default one, taken for the hold only.  Its handler is installed with the
// rt_sigaction system call itself rather than through the C library, so it
// is the kernel that calls it, with the thread's real saved context (a
// sanitizer's sigaction wrapper would defer an asynchronous signal to a
// point of its own choosing and hand over a copy of the context); hence
// the return path (rt_sigreturn) of our own below.  At the end of a hold
// the disposition goes to "ignore" first, which discards an instance still
// pending at a thread that did not take it in time, then back to what it
// was.
//
// The handler only uses what is safe in any interrupted state: atomic
// accesses (compiler built-ins, so no sanitizer runtime is entered from
// it) and the gettid and futex system calls.
//
// Threads that cannot be held: a thread that blocks the signal (its
// SigBlk in /proc/self/task/<tid>/status says so; sanitizer runtimes'
// background threads block every signal) is given a short grace, and the
// full time only if it no longer blocks the signal then (the C library
// blocks every signal for a moment while it starts a thread); any other
// thread gets the full time at once.  Once it is over the thread counts as
// not held and its slot is closed, so a late handler returns at once.
// A thread that has ended (tgkill: no such thread) is simply gone.
//
// Threads started during the hold: the task list is read again once all
// found so far are held or given up, and the new ones are held in turn,
// until a reading finds no new thread (a held thread starts none).
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <linux/futex.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/thread_hold.h"

namespace prowl {
namespace {

#if defined(__x86_64__)
constexpr int kInstructionPointer = REG_RIP;
constexpr long kRtSigreturn = 15;
// The return path of the handler: the kernel's rt_sigreturn, entered from
// the frame it built.
asm(".text\n"
    ".p2align 4\n"
    ".type prowl_thread_hold_sigreturn,@function\n"
    "prowl_thread_hold_sigreturn:\n"
    "  movq $15, %rax\n"
    "  syscall\n"
    "  hlt\n"
    ".size prowl_thread_hold_sigreturn, .-prowl_thread_hold_sigreturn\n");
#elif defined(__i386__)
constexpr int kInstructionPointer = REG_EIP;
constexpr long kRtSigreturn = 173;
asm(".text\n"
    ".p2align 4\n"
    ".type prowl_thread_hold_sigreturn,@function\n"
    "prowl_thread_hold_sigreturn:\n"
    "  movl $173, %eax\n"
    "  int $0x80\n"
    "  hlt\n"
    ".size prowl_thread_hold_sigreturn, .-prowl_thread_hold_sigreturn\n");
#else
#error "threads are held for x86 code patching only"
#endif
static_assert(kRtSigreturn == SYS_rt_sigreturn, "the return path above uses the rt_sigreturn call number");

extern "C" void prowl_thread_hold_sigreturn() __attribute__((visibility("hidden")));

// The kernel's struct sigaction for rt_sigaction (x86): handler, flags,
// return path, then the mask of 64 signals.
struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};
constexpr unsigned long kSaRestorer = 0x04000000;

bool kernel_sigaction(int signal, const KernelSigaction* action, KernelSigaction* old) {
  return syscall(SYS_rt_sigaction, signal, action, old, sizeof(std::uint64_t)) == 0;
}

constexpr std::size_t kMaxThreads = 1024;
// How long a thread may take to come into its handler before it counts as
// not held: one that did not block the signal when asked, and one that did.
constexpr std::chrono::milliseconds kWait{500};
constexpr std::chrono::milliseconds kBlockedGrace{1};
// Readings of the task list per hold.
constexpr int kMaxRounds = 32;

// What the handler runs is not instrumented for the thread sanitizer: the
// signal may come while the thread is inside the sanitizer's runtime.
#define PROWL_SIGNAL_SAFE __attribute__((no_sanitize("thread")))

// A slot's word: thread id (32 bits), hold generation (24), state (8).
enum State : std::uint64_t { kSignalled = 1, kHeld, kDone, kGivenUp };
constexpr std::uint64_t kGenerationMask = 0xFFFFFF;

PROWL_SIGNAL_SAFE constexpr std::uint64_t pack(std::uint32_t tid, std::uint32_t generation, State state) {
  return (std::uint64_t{tid} << 32) | ((generation & kGenerationMask) << 8) | state;
}
constexpr std::uint64_t state_of(std::uint64_t word) { return word & 0xFF; }

struct Slot {
  std::uint64_t word;
  std::uintptr_t ip;
};

// Shared with the handler; every access is an atomic built-in.
Slot g_slots[kMaxThreads];
std::uint32_t g_count;       // slots in use in this hold
std::uint32_t g_generation;  // of the hold in progress
std::uint32_t g_released;    // generation last released (futex word)
std::uint32_t g_progress;    // bumped by handlers as they arrive and leave (futex word)
std::uint32_t g_in_handler;  // handlers running

PROWL_SIGNAL_SAFE inline long futex(std::uint32_t* word, int op, std::uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

PROWL_SIGNAL_SAFE void on_hold_signal(int, siginfo_t*, void* context) {
  const int saved_errno = errno;
  __atomic_fetch_add(&g_in_handler, 1, __ATOMIC_ACQ_REL);
  const auto tid = static_cast<std::uint32_t>(syscall(SYS_gettid));
  const std::uint32_t generation = __atomic_load_n(&g_generation, __ATOMIC_ACQUIRE);
  const std::uint32_t count = __atomic_load_n(&g_count, __ATOMIC_ACQUIRE);
  auto& gregs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  for (std::uint32_t i = 0; i < count && i < kMaxThreads; ++i) {
    Slot& slot = g_slots[i];
    std::uint64_t word = __atomic_load_n(&slot.word, __ATOMIC_ACQUIRE);
    if (word != pack(tid, generation, kSignalled)) continue;
    __atomic_store_n(&slot.ip, static_cast<std::uintptr_t>(gregs[kInstructionPointer]), __ATOMIC_RELAXED);
    // Fails when the holder has given up on this thread meanwhile.
    if (!__atomic_compare_exchange_n(&slot.word, &word, pack(tid, generation, kHeld), false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE))
      break;
    __atomic_fetch_add(&g_progress, 1, __ATOMIC_ACQ_REL);
    futex(&g_progress, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
    for (;;) {
      const std::uint32_t released = __atomic_load_n(&g_released, __ATOMIC_ACQUIRE);
      if (released == generation) break;
      futex(&g_released, FUTEX_WAIT_PRIVATE, released, nullptr);
    }
    gregs[kInstructionPointer] = static_cast<greg_t>(__atomic_load_n(&slot.ip, __ATOMIC_RELAXED));
    __atomic_store_n(&slot.word, pack(tid, generation, kDone), __ATOMIC_RELEASE);
    __atomic_fetch_add(&g_progress, 1, __ATOMIC_ACQ_REL);
    futex(&g_progress, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
    break;
  }
  __atomic_fetch_sub(&g_in_handler, 1, __ATOMIC_ACQ_REL);
  errno = saved_errno;
}

// /proc/self/task read with system calls only: no heap, no stdio (the
// holder must not take a lock a held thread may own).
template <typename Visit>
void for_each_task(Visit visit) {
  const int dir =
      static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir < 0) return;
  alignas(8) char buffer[4096];
  for (;;) {
    const long got = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (got <= 0) break;
    // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
    for (long at = 0; at + 19 < got;) {
      std::uint16_t reclen;
      std::memcpy(&reclen, buffer + at + 16, sizeof reclen);
      if (reclen == 0 || at + reclen > got) break;
      const char* name = buffer + at + 19;
      std::uint32_t tid = 0;
      bool number = *name != '\0';
      for (const char* c = name; *c != '\0' && c < buffer + at + reclen; ++c) {
        if (*c < '0' || *c > '9') number = false;
        tid = tid * 10 + static_cast<std::uint32_t>(*c - '0');
      }
      if (number) visit(tid);
      at += reclen;
    }
  }
  syscall(SYS_close, dir);
}

// Whether thread `tid` blocks `signal` now, from its status file.
bool blocks_signal(std::uint32_t tid, int signal) {
  char path[64] = "/proc/self/task/";
  std::size_t n = std::strlen(path);
  char digits[12];
  std::size_t d = 0;
  do {
    digits[d++] = static_cast<char>('0' + tid % 10);
    tid /= 10;
  } while (tid != 0);
  while (d > 0) path[n++] = digits[--d];
  std::memcpy(path + n, "/status", sizeof "/status");
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
  if (fd < 0) return false;
  char text[4096];
  std::size_t size = 0;
  for (;;) {
    const long got = syscall(SYS_read, fd, text + size, sizeof text - 1 - size);
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
    if (size == sizeof text - 1) break;
  }
  syscall(SYS_close, fd);
  text[size] = '\0';
  const char* line = std::strstr(text, "SigBlk:");
  if (line == nullptr) return false;
  line += std::strlen("SigBlk:");
  while (*line == ' ' || *line == '\t') ++line;
  std::uint64_t mask = 0;
  for (; *line != '\0' && *line != '\n'; ++line) {
    const char c = *line;
    const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (value < 0) break;
    mask = (mask << 4) | static_cast<std::uint64_t>(value);
  }
  return (mask >> (signal - 1)) & 1;
}

class SystemThreadHold final : public ThreadHold {
 public:
  std::size_t hold() override {
    lock_.lock();
    held_count_ = 0;
    signal_ = free_signal();
    if (signal_ == 0) return 0;
    KernelSigaction action{};
    action.handler = reinterpret_cast<void*>(&on_hold_signal);
    action.flags = SA_SIGINFO | SA_RESTART | kSaRestorer;
    action.restorer = &prowl_thread_hold_sigreturn;
    action.mask = ~std::uint64_t{0};  // nothing else runs on a held thread
    if (!kernel_sigaction(signal_, &action, &previous_)) {
      signal_ = 0;
      return 0;
    }
    generation_ = __atomic_add_fetch(&g_generation, 1, __ATOMIC_ACQ_REL);
    __atomic_store_n(&g_count, 0, __ATOMIC_RELEASE);
    const auto self = static_cast<std::uint32_t>(syscall(SYS_gettid));
    const auto process = static_cast<pid_t>(getpid());

    for (int round = 0; round < kMaxRounds; ++round) {
      const std::uint32_t first = __atomic_load_n(&g_count, __ATOMIC_RELAXED);
      std::uint32_t count = first;
      for_each_task([&](std::uint32_t tid) {
        if (tid == self || count == kMaxThreads) return;
        for (std::uint32_t i = 0; i < count; ++i)
          if (__atomic_load_n(&g_slots[i].word, __ATOMIC_RELAXED) >> 32 == tid) return;
        __atomic_store_n(&g_slots[count].word, pack(tid, generation_, kSignalled), __ATOMIC_RELAXED);
        __atomic_store_n(&g_slots[count].ip, 0, __ATOMIC_RELAXED);
        ++count;
      });
      if (count == first) break;
      __atomic_store_n(&g_count, count, __ATOMIC_RELEASE);
      hold_round(process, first, count);
    }

    const std::uint32_t count = __atomic_load_n(&g_count, __ATOMIC_RELAXED);
    for (std::uint32_t i = 0; i < count; ++i)
      if (state_of(__atomic_load_n(&g_slots[i].word, __ATOMIC_ACQUIRE)) == kHeld) held_[held_count_++] = i;
    return held_count_;
  }

  std::size_t held() const override { return held_count_; }

  std::uintptr_t instruction_pointer(std::size_t thread) const override {
    return thread < held_count_ ? __atomic_load_n(&g_slots[held_[thread]].ip, __ATOMIC_RELAXED) : 0;
  }

  void move_instruction_pointer(std::size_t thread, std::uintptr_t to) override {
    if (thread < held_count_) __atomic_store_n(&g_slots[held_[thread]].ip, to, __ATOMIC_RELAXED);
  }

  void release() override {
    if (signal_ != 0) {
      __atomic_store_n(&g_released, generation_, __ATOMIC_RELEASE);
      futex(&g_released, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
      for (;;) {
        const std::uint32_t progress = __atomic_load_n(&g_progress, __ATOMIC_ACQUIRE);
        std::size_t waiting = 0;
        for (std::size_t i = 0; i < held_count_; ++i)
          if (state_of(__atomic_load_n(&g_slots[held_[i]].word, __ATOMIC_ACQUIRE)) != kDone) ++waiting;
        if (waiting == 0) break;
        futex(&g_progress, FUTEX_WAIT_PRIVATE, progress, nullptr);
      }
      // A handler that came too late still finds its slot closed and
      // returns; wait until it has.
      while (__atomic_load_n(&g_in_handler, __ATOMIC_ACQUIRE) != 0) syscall(SYS_sched_yield);
      KernelSigaction ignore{};
      ignore.handler = reinterpret_cast<void*>(SIG_IGN);
      ignore.flags = kSaRestorer;
      ignore.restorer = &prowl_thread_hold_sigreturn;
      kernel_sigaction(signal_, &ignore, nullptr);
      kernel_sigaction(signal_, &previous_, nullptr);
      signal_ = 0;
    }
    held_count_ = 0;
    lock_.unlock();
  }

 private:
  // The highest real-time signal nobody handles.
  static int free_signal() {
    for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal) {
      KernelSigaction current{};
      if (kernel_sigaction(signal, nullptr, &current) && current.handler == reinterpret_cast<void*>(SIG_DFL))
        return signal;
    }
    return 0;
  }

  // Signals the threads in slots [first, end) and waits until each is held
  // or given up.
  void hold_round(pid_t process, std::uint32_t first, std::uint32_t end) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (std::uint32_t i = first; i < end; ++i) {
      Slot& slot = g_slots[i];
      const auto tid = static_cast<std::uint32_t>(__atomic_load_n(&slot.word, __ATOMIC_RELAXED) >> 32);
      blocked_[i] = blocks_signal(tid, signal_);
      deadline_[i] = start + (blocked_[i] ? kBlockedGrace : kWait);
      if (syscall(SYS_tgkill, process, tid, signal_) != 0) give_up(slot);  // ended meanwhile
    }
    for (;;) {
      const std::uint32_t progress = __atomic_load_n(&g_progress, __ATOMIC_ACQUIRE);
      const Clock::time_point now = Clock::now();
      Clock::time_point next = Clock::time_point::max();
      for (std::uint32_t i = first; i < end; ++i) {
        if (state_of(__atomic_load_n(&g_slots[i].word, __ATOMIC_ACQUIRE)) != kSignalled) continue;
        if (now >= deadline_[i] && blocked_[i]) {
          // Past the grace: it gets the full time if it takes the signal now.
          blocked_[i] = false;
          const auto tid = static_cast<std::uint32_t>(__atomic_load_n(&g_slots[i].word, __ATOMIC_RELAXED) >> 32);
          if (!blocks_signal(tid, signal_)) deadline_[i] = now + kWait;
        }
        if (now >= deadline_[i])
          give_up(g_slots[i]);
        else if (deadline_[i] < next)
          next = deadline_[i];
      }
      if (next == Clock::time_point::max()) return;
      const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now);
      timespec timeout{static_cast<time_t>(wait.count() / 1000000000), static_cast<long>(wait.count() % 1000000000)};
      futex(&g_progress, FUTEX_WAIT_PRIVATE, progress, &timeout);
    }
  }

  // Closes a slot whose thread did not come; it stays held when it came
  // just now.
  void give_up(Slot& slot) {
    std::uint64_t word = __atomic_load_n(&slot.word, __ATOMIC_ACQUIRE);
    if (state_of(word) != kSignalled) return;
    __atomic_compare_exchange_n(&slot.word, &word, (word & ~std::uint64_t{0xFF}) | kGivenUp, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);
  }

  std::mutex lock_;  // one hold at a time
  int signal_ = 0;
  KernelSigaction previous_{};
  std::uint32_t generation_ = 0;
  std::uint32_t held_[kMaxThreads];
  std::size_t held_count_ = 0;
  std::chrono::steady_clock::time_point deadline_[kMaxThreads];
  bool blocked_[kMaxThreads];  // blocked the signal when sent it
};

}  // namespace

ThreadHold& ThreadHold::system() {
  static SystemThreadHold threads;
  return threads;
}

}  // namespace prowl
