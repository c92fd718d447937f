// Pure pieces of the HTTP facility that every backend shares.
#include "platform/http.h"

#include <mutex>
#include <utility>

#include "platform/fault_countdown.h"
#include "platform/os_backend.h"

namespace plat {

std::unique_ptr<HttpRequest> open_http_get(const HttpOptions& options, const std::string& host, int port, bool secure,
                                           const std::string& path, uint32_t* error) {
  // A test's fault countdown (platform/fault_countdown.h) counts the open
  // and every call of a request opened while it runs.
  FaultCountdown& faults = http_fault_countdown();
  if (!faults.active()) return detail::os_open_http_get(options, host, port, secure, path, error);
  std::string subject = host + path;
  if (faults.fail_this(SeamOp::kHttpOpen, subject)) {
    if (error != nullptr) *error = kHttpErrOutOfHandles;
    return nullptr;
  }
  // When the backend's own open fails, the null request passes through unwrapped and *error keeps
  // what the backend set.
  return detail::http_request_with_faults(detail::os_open_http_get(options, host, port, secure, path, error), faults,
                                          std::move(subject));
}

namespace {

// A test's stand-in for the system's defaults (set_system_timeouts_for_testing).
std::mutex g_system_timeouts_lock;
HttpTimeouts g_system_timeouts = kSystemDefaultTimeouts;

}  // namespace

void set_system_timeouts_for_testing(const HttpTimeouts* timeouts) {
  std::lock_guard<std::mutex> hold(g_system_timeouts_lock);
  g_system_timeouts = timeouts != nullptr ? *timeouts : kSystemDefaultTimeouts;
}

HttpTimeouts timeouts_of(const HttpOptions& options) {
  if (!options.set_timeouts) {
    std::lock_guard<std::mutex> hold(g_system_timeouts_lock);
    return g_system_timeouts;
  }
  return HttpTimeouts{options.resolve_timeout_ms, options.connect_timeout_ms, options.send_timeout_ms,
                      options.receive_timeout_ms};
}

}  // namespace plat

namespace plat::detail {

std::string escape_request_target(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Space, control bytes, DEL and everything above are escaped: 0x20 becomes "%20" and 0x83
    // becomes "%83". A '%' passes unchanged, so escapes already in the text are not escaped twice.
    // The unsigned copy keeps the table index from going negative where char is signed.
    if (c <= 0x20 || c >= 0x7f) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace plat::detail
