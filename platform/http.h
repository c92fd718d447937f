// HTTP facility: one GET at a time, in the shape of the Windows HTTP service.
//
// The service library's HTTP client drives a request step by step: send it,
// read the raw response headers, then pull the body piece by piece as it
// arrives.  Failures are reported with the Windows HTTP service's error
// numbers (below), whatever the backend, because the code above the seam
// hands them on unchanged.  Redirects are not followed: a 3xx answer is the
// answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace plat {

enum HttpError : uint32_t {
  kHttpErrOutOfHandles = 12001,
  kHttpErrTimeout = 12002,
  kHttpErrInternal = 12004,
  kHttpErrInvalidUrl = 12005,
  kHttpErrUnrecognizedScheme = 12006,
  kHttpErrNameNotResolved = 12007,
  kHttpErrOperationCancelled = 12017,
  kHttpErrCannotConnect = 12029,
  kHttpErrConnectionError = 12030,
  kHttpErrHeaderNotFound = 12150,
  kHttpErrInvalidServerResponse = 12152,
  kHttpErrSecureFailure = 12175,
};

// An absolute URL split into what a request needs.
struct UrlParts {
  bool secure = false;  // scheme "https"
  std::string host;
  int port = 0;      // as written in the URL, or the scheme's default
  std::string path;  // path with its query text, "/" when empty
};

// Splits an http or https URL.  false, with *error set, when it cannot.
bool crack_url(const std::string& url, UrlParts* parts, uint32_t* error);

struct HttpOptions {
  std::string agent;
  bool use_proxy = false;
  std::string proxy;  // "http://host:port" or "host:port"
  // Time-outs in ms, 0 for no limit; with set_timeouts false the system's
  // defaults below apply.
  bool set_timeouts = false;
  int resolve_timeout_ms = 0;
  int connect_timeout_ms = 0;
  int send_timeout_ms = 0;
  int receive_timeout_ms = 0;
};

// The limits a request has: those of the options, or, without any, the
// Windows HTTP service's own defaults, which every backend applies so that
// no request waits forever: no limit on resolving the name, 60 s to
// connect, 30 s to send, 30 s for each receive.  The receive limit is also
// the longest wait for the response headers.
struct HttpTimeouts {
  int resolve_ms;
  int connect_ms;
  int send_ms;
  int receive_ms;
};
inline constexpr HttpTimeouts kSystemDefaultTimeouts{0, 60000, 30000, 30000};
HttpTimeouts timeouts_of(const HttpOptions& options);

// Test seam: the limits of a request without time-outs of its own, in place
// of kSystemDefaultTimeouts, so a test runs the default path against a
// server that never answers in milliseconds instead of the 30 s a cabinet
// waits.  nullptr restores the system's defaults.  Both backends take their
// limits from timeouts_of, so this reaches every request of the process.
void set_system_timeouts_for_testing(const HttpTimeouts* timeouts);

class HttpRequest {
 public:
  virtual ~HttpRequest() = default;
  // Connects, sends the GET (no extra headers, no body) and waits for the
  // response headers.  Certificates are checked; no problem is ignored.
  virtual bool send(uint32_t* error) = 0;
  // The raw response headers as the server sent them: status line first,
  // lines ended by CR LF, ending with an empty line.
  virtual bool raw_headers(std::string* headers, uint32_t* error) = 0;
  // Body bytes that can be read now without waiting for more; waits for the
  // next piece when none is buffered.  0 at the end of the body.
  virtual bool data_available(size_t* count, uint32_t* error) = 0;
  // Reads up to max bytes of what is available.
  virtual bool read(uint8_t* buf, size_t max, size_t* got, uint32_t* error) = 0;
};

// Opens a GET for path on host:port.  nullptr with *error set when the
// session cannot be opened.
std::unique_ptr<HttpRequest> open_http_get(const HttpOptions& options, const std::string& host, int port, bool secure,
                                           const std::string& path, uint32_t* error);

}  // namespace plat
