// Thread priorities on POSIX as nice values of the one thread.  On Linux each
// thread has its own nice value, set with setpriority(PRIO_PROCESS, tid).
// The realtime classes (SCHED_FIFO/RR) are deliberately not used: a spinning
// I/O thread in such a class can starve the whole cabinet PC.
#include <errno.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include "platform/thread.h"

namespace plat {

namespace {

// Offsets from the process's own nice value; negative is more CPU.
int nice_offset(ThreadPriority p) {
  switch (p) {
    case ThreadPriority::BelowNormal: return 5;
    case ThreadPriority::Normal: return 0;
    case ThreadPriority::Highest: return -5;
    case ThreadPriority::TimeCritical: return -10;
  }
  return 0;
}

#if defined(__linux__)
// Kernel thread id of a pthread.  POSIX has no call for it, but Linux encodes
// it in the thread's CPU-time clock id (a stable kernel ABI):
// clockid = (~tid << 3) | CPUCLOCK_PERTHREAD_MASK (4) | CPUCLOCK_SCHED (2).
bool kernel_tid(pthread_t thread, pid_t* tid) {
  if (pthread_equal(thread, pthread_self())) {
    *tid = static_cast<pid_t>(syscall(SYS_gettid));
    return true;
  }
  clockid_t cid;
  if (pthread_getcpuclockid(thread, &cid) != 0) return false;
  if ((cid & 7) != 6) return false;  // not the encoding we know
  const long value = ~(static_cast<long>(cid) >> 3);
  if (value <= 0) return false;
  *tid = static_cast<pid_t>(value);
  return true;
}
#endif

}  // namespace

bool set_thread_priority(std::thread& thread, ThreadPriority priority) {
  if (!thread.joinable()) return false;
#if defined(__linux__)
  pid_t tid = 0;
  if (!kernel_tid(thread.native_handle(), &tid)) return false;

  // The process's nice value is the main thread's (its tid is the pid).
  errno = 0;
  int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  if (base == -1 && errno != 0) base = 0;
  int target = base + nice_offset(priority);
  if (target < -20) target = -20;
  if (target > 19) target = 19;

  // EACCES/EPERM: an unprivileged process may lower its threads' priority
  // but not raise it.  The thread runs on at its old priority.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), target) == 0;
#else
  (void)priority;
  return false;  // no per-thread nice value on this system
#endif
}

void set_this_thread_name(const char* name) {
  if (name == nullptr) return;
#if defined(__linux__)
  // The kernel keeps 15 characters and the terminating NUL.
  char bounded[16] = {};
  for (size_t i = 0; i + 1 < sizeof bounded && name[i] != '\0'; ++i) bounded[i] = name[i];
  pthread_setname_np(pthread_self(), bounded);
#endif
}

}  // namespace plat
