// Debug output: every piece goes to the installed capture (raw Shift_JIS) and
// to the OS debug sink.
#include "platform/debug.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "platform/os_backend.h"

namespace plat {

namespace {

// Writers hold the lock shared while they call the capture, so captures may
// run concurrently, and set_debug_capture (exclusive) returns only once no
// call into the old capture is still running: a test may then destroy what
// its capture pointed at.
struct CaptureSlot {
  std::shared_mutex mu;
  DebugCapture capture;
};

CaptureSlot& slot() {
  static CaptureSlot s;
  return s;
}

// Set while this thread is inside the capture: a capture that itself writes
// debug text must not take the shared lock a second time (a waiting
// set_debug_capture would deadlock it), so such text skips the capture.
thread_local bool in_capture = false;

// One piece of debug text is at most this long; a longer piece is cut.
constexpr size_t kMaxPiece = 64 * 1024;

}  // namespace

void debug_output(const char* sjis_text) {
  if (sjis_text == nullptr) return;
  size_t len = 0;
  while (len < kMaxPiece && sjis_text[len] != '\0') ++len;
  const std::string text(sjis_text, len);

  if (!in_capture) {
    CaptureSlot& s = slot();
    std::shared_lock<std::shared_mutex> lock(s.mu);
    if (s.capture) {
      in_capture = true;
      try {
        s.capture(text);
      } catch (...) {
        // A failing capture must not take the writing thread down with it.
      }
      in_capture = false;
    }
  }
  detail::os_debug_write(text.c_str());
}

void set_debug_capture(DebugCapture capture) {
  CaptureSlot& s = slot();
  DebugCapture old;
  {
    std::unique_lock<std::shared_mutex> lock(s.mu);
    old = std::move(s.capture);
    s.capture = std::move(capture);
  }
  // old is destroyed here, outside the lock.
}

namespace detail {

void construct_debug_state() { (void)slot(); }

}  // namespace detail

}  // namespace plat
