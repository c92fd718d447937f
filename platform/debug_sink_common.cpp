#include "platform/debug_sink_common.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/codepage.h"
#include "platform/os_backend.h"
#include "platform/settings.h"

namespace plat {
namespace detail {

namespace {

struct SinkState {
  std::mutex write_mu;  // one piece at a time on stderr
  std::mutex cache_mu;
  bool cached = false;
  unsigned long generation = 0;
  bool to_stderr = false;
};

SinkState& sink() {
  static SinkState s;
  return s;
}

}  // namespace

bool debug_to_stderr() {
  SinkState& s = sink();
  const unsigned long now = settings_generation();
  {
    std::lock_guard<std::mutex> lock(s.cache_mu);
    if (s.cached && s.generation == now) return s.to_stderr;
  }
  // Looked up without the lock: the lookup that first reads the settings
  // file writes what it skipped to the debug output, which comes back here.
  const bool to_stderr = setting_or("debug.output", "") == "stderr";
  std::lock_guard<std::mutex> lock(s.cache_mu);
  s.to_stderr = to_stderr;
  s.generation = now;
  s.cached = true;
  return to_stderr;
}

void debug_write_stderr(const char* sjis_text) {
  const std::string utf8 = cp932_to_utf8(sjis_text);
  SinkState& s = sink();
  std::lock_guard<std::mutex> lock(s.write_mu);
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  std::fflush(stderr);
}

void construct_debug_sink_state() { (void)sink(); }

}  // namespace detail
}  // namespace plat
