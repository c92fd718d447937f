// HTTP facility on libcurl.
//
// One request is one curl easy handle driven through its own multi handle, so
// the caller decides when the transfer moves: send() runs it until the final
// response headers are in, data_available()/read() run it until the next
// piece of the body is in.  While the caller still holds a piece the transfer
// is paused (CURL_WRITEFUNC_PAUSE), so we never keep more than one piece of
// the body and a slow reader slows the server down through TCP instead of
// filling our memory.
//
// Connections are kept between requests: a request borrows a session (a
// multi handle, which holds the connection cache, with the easy handle of
// the last transfer and its options) from a small pool of idle ones, so the
// next request to the same server may go out on the connection the last
// one left open (HTTP/1.1 keep-alive), as the Windows HTTP service does
// within its session; and it sets only what differs from that transfer (the
// URL's path and query, mostly), not a new handle with all its options.
// curl checks a kept connection before it uses it and opens a new one when
// the server has closed it.  A request is never sent twice: curl would send
// it again on a new connection when a kept one broke before any answer, but
// the server may already have acted on it, so that request fails instead
// (on_prereq), as it would have without the kept connection.
//
// A connection is kept only when curl has seen its answer end.  A caller
// that read the whole body has taken its last bytes from curl, but curl
// marks the transfer done only on its next step; a request ended before
// that would close a connection in perfect order.  So the end of a request
// finishes the transfer with the bytes already here (finish_quietly), never
// waiting for the network: what the server has not sent yet is not waited
// for, and that connection closes as before.
//
// The code above this seam was written against the Windows HTTP service, so
// the request behaves like one made there: HTTP/1.1, no redirects followed,
// certificates verified, the proxy only when asked for (the environment's
// proxy variables never apply), errors reported as that service's numbers.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/http.h"
#include "platform/os_backend.h"

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

// Most response header text we accept, interim (1xx) answers included.  The
// Windows HTTP service refuses more than 64 KB too; a real lobby server's
// headers are a few hundred bytes.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

// curl hands the body over in pieces of at most CURL_MAX_WRITE_SIZE (16 KB);
// anything far larger means something we do not understand happened, and the
// request fails rather than growing a buffer on the server's say-so.
constexpr size_t kMaxPiece = 1024 * 1024;

// Longest single wait in curl_multi_poll, so the idle clock is looked at
// regularly even when curl has no timer of its own running.
constexpr int kMaxPollMs = 250;

// A kept connection idle for longer is not used again.  Servers close idle
// keep-alive connections after a few seconds (5 s is common); staying well
// under that keeps a request off a connection the server is closing.
constexpr long kMaxIdleConnectionSeconds = 2;

// Bytes of a body nobody reads that the end of a request still takes in
// to finish the transfer (the rest of a piece curl holds, a short tail);
// beyond that the connection is closed instead.
constexpr size_t kMaxDrainBytes = 64 * 1024;
// Steps of the transfer the end of a request makes, none of them waiting.
constexpr int kFinishSteps = 4;

// What one transfer leaves for the next: the multi handle with its
// connection cache, and the easy handle with the options it was given (so
// the next request sets only what differs).  A null easy handle or URL is
// made on first use.
struct Session {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  CURLU* url = nullptr;
  bool configured = false;  // the options below are set on easy
  // The options set on easy, and the URL's scheme, host and port.
  std::string agent;
  std::string proxy;
  long connect_timeout_ms = -1;
  bool secure = false;
  std::string host;
  int port = 0;

  void clear() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (url != nullptr) curl_url_cleanup(url);
    if (multi != nullptr) curl_multi_cleanup(multi);
    *this = Session();
  }
  // The transfer went wrong: the next one starts on a fresh easy handle.
  void drop_easy() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (url != nullptr) curl_url_cleanup(url);
    easy = nullptr;
    url = nullptr;
    configured = false;
  }
};

// Idle sessions.  A session is used by one request, on one thread, at a
// time; the lock hands it from one to the next.
class SessionPool {
 public:
  static constexpr size_t kMaxIdle = 4;

  ~SessionPool() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    for (size_t i = 0; i < idle_count_; ++i) idle_[i].clear();
    idle_count_ = 0;
  }

  Session take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (idle_count_ > 0) {
        Session kept = std::move(idle_[--idle_count_]);
        idle_[idle_count_] = Session();
        return kept;
      }
    }
    Session fresh;
    fresh.multi = curl_multi_init();
    return fresh;
  }

  void give(Session& session) {
    if (session.multi == nullptr) {
      session.clear();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!closed_ && idle_count_ < kMaxIdle) {
        idle_[idle_count_++] = std::move(session);
        session = Session();
        return;
      }
    }
    session.clear();
  }

 private:
  std::mutex mutex_;
  Session idle_[kMaxIdle];
  size_t idle_count_ = 0;
  bool closed_ = false;  // the library is going away: keep nothing more
};

SessionPool g_session_pool;

CURLcode global_init_result() {
  static std::once_flag once;
  static CURLcode result = CURLE_FAILED_INIT;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

uint32_t map_curl_error(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kHttpErrNameNotResolved;
    case CURLE_COULDNT_CONNECT: return kHttpErrCannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return kHttpErrTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return kHttpErrSecureFailure;
    case CURLE_URL_MALFORMAT: return kHttpErrInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL: return kHttpErrUnrecognizedScheme;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return kHttpErrConnectionError;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING: return kHttpErrInvalidServerResponse;
    case CURLE_ABORTED_BY_CALLBACK: return kHttpErrOperationCancelled;
    default: return kHttpErrInternal;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_no_case(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (lower_ascii(a[i]) != b[i]) return false;
  }
  return true;
}

// RFC 3986 scheme: a letter, then letters, digits, '+', '-', '.'.
bool is_scheme(const std::string& s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = lower_ascii(s[i]);
    const bool letter = c >= 'a' && c <= 'z';
    if (i == 0 ? !letter : !(letter || is_digit(c) || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;
}

// The status code on a status line ("HTTP/1.1 100 Continue"), or -1.
int status_code(const std::string& line) {
  const size_t space = line.find(' ');
  if (space == std::string::npos || line.size() < space + 4) return -1;
  int code = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (!is_digit(line[i])) return -1;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

class CurlGet final : public HttpRequest {
 public:
  explicit CurlGet(const HttpOptions& options) : options_(options), timeouts_(timeouts_of(options)) {
    if (timeouts_.receive_ms > 0) idle_limit_ms_ = timeouts_.receive_ms;
    if (timeouts_.connect_ms > 0) connect_limit_ms_ = timeouts_.connect_ms;
  }

  ~CurlGet() override {
    finish_quietly();
    if (multi_ != nullptr && easy_ != nullptr && attached_) curl_multi_remove_handle(multi_, easy_);
    // The session goes back with whatever connection curl kept: one whose
    // answer curl saw end.  A transfer cut short closed its own, and its
    // easy handle is not used again.
    if (attached_ && !(done_ && result_ == CURLE_OK && failed_ == 0)) session_.drop_easy();
    g_session_pool.give(session_);
  }

  CurlGet(const CurlGet&) = delete;
  CurlGet& operator=(const CurlGet&) = delete;

  bool init(const std::string& host, int port, bool secure, const std::string& path, uint32_t* error);

  bool send(uint32_t* error) override;
  bool raw_headers(std::string* headers, uint32_t* error) override;
  bool data_available(size_t* count, uint32_t* error) override;
  bool read(uint8_t* buf, size_t max, size_t* got, uint32_t* error) override;

 private:
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static int on_prereq(void* self, char*, char*, int, int);
  static int on_socket(void* self, curl_socket_t, curlsocktype purpose);

  size_t buffered() const { return piece_.size() - piece_pos_; }
  // Runs the transfer until ready() holds, the transfer ends or it fails.
  template <typename Ready>
  bool pump(Ready ready, uint32_t* error);
  void collect_finished();
  bool fail(uint32_t code, uint32_t* error);
  // After the transfer ended with an error: the number to report.
  uint32_t finish_error() const {
    if (callback_error_ != 0) return callback_error_;
    // Once the request is out, "unsupported protocol" is curl refusing an
    // answer that has no status line (HTTP/0.9): the server's fault.
    if (result_ == CURLE_UNSUPPORTED_PROTOCOL && request_out_) return kHttpErrInvalidServerResponse;
    return map_curl_error(result_);
  }
  bool body_ready(size_t* count, uint32_t* error);
  // Lets curl finish a transfer whose answer is here, so its connection
  // stays for the next request; waits for nothing.
  void finish_quietly();
  bool set_url(const std::string& host, int port, bool secure, const std::string& path);
  bool configure();

  const HttpOptions options_;
  const HttpTimeouts timeouts_;
  int idle_limit_ms_ = 0;     // 0: no limit of our own
  int connect_limit_ms_ = 0;  // 0: no limit of our own

  Session session_;
  CURLM* multi_ = nullptr;  // session_'s handles
  CURL* easy_ = nullptr;
  bool attached_ = false;
  bool draining_ = false;  // finish_quietly: body bytes are dropped
  size_t drained_ = 0;

  bool sent_ = false;
  uint32_t failed_ = 0;  // sticky: once a request failed it stays failed

  // Set from the callbacks, which run inside curl calls made on this object
  // by the one thread using it.
  bool request_out_ = false;  // connected, the request is on its way
  bool connecting_ = false;   // the name is resolved and a connection under way
  Clock::time_point connect_began_;
  Clock::time_point last_progress_;
  size_t header_bytes_ = 0;
  std::string block_;  // header block being received
  std::string headers_;
  bool headers_complete_ = false;
  std::string piece_;
  size_t piece_pos_ = 0;
  bool paused_ = false;
  uint32_t callback_error_ = 0;

  bool done_ = false;
  CURLcode result_ = CURLE_OK;
};

bool CurlGet::fail(uint32_t code, uint32_t* error) {
  if (failed_ == 0) failed_ = code;
  if (error != nullptr) *error = failed_;
  return false;
}

bool CurlGet::init(const std::string& host, int port, bool secure, const std::string& path, uint32_t* error) {
  session_ = g_session_pool.take();
  if (session_.multi != nullptr && session_.easy == nullptr) {
    session_.easy = curl_easy_init();
    session_.url = curl_url();
  }
  multi_ = session_.multi;
  easy_ = session_.easy;
  if (multi_ == nullptr || easy_ == nullptr || session_.url == nullptr) {
    session_.drop_easy();
    easy_ = nullptr;
    return fail(kHttpErrOutOfHandles, error);
  }
  if (!set_url(host, port, secure, path)) {
    // A URL curl refused leaves its object half set: not used again.
    session_.drop_easy();
    easy_ = nullptr;
    return fail(kHttpErrInvalidUrl, error);
  }
  if (!configure()) {
    session_.drop_easy();
    easy_ = nullptr;
    return fail(kHttpErrInternal, error);
  }
  return true;
}

// The URL is put together from its parts, never from one string, so
// nothing in the host or the path can move the request to another scheme,
// host or port.  The parts the last transfer set stay where they match.
bool CurlGet::set_url(const std::string& host, int port, bool secure, const std::string& path) {
  CURLU* url = session_.url;
  std::string target = path;
  if (target.empty() || target.front() != '/') target.insert(target.begin(), '/');
  const size_t q = target.find('?');
  const std::string path_part = detail::escape_request_target(target.substr(0, q));
  const std::string query =
      q == std::string::npos ? std::string() : detail::escape_request_target(target.substr(q + 1));
  const bool same_server =
      session_.configured && session_.secure == secure && session_.port == port && session_.host == host;
  if (!same_server) {
    // Until all three are set again the object names no server we know.
    session_.configured = false;
    std::string host_text = host;
    if (host_text.find(':') != std::string::npos && host_text.front() != '[') host_text = "[" + host_text + "]";
    if (curl_url_set(url, CURLUPART_SCHEME, secure ? "https" : "http", 0) != CURLUE_OK ||
        curl_url_set(url, CURLUPART_HOST, host_text.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url, CURLUPART_PORT, std::to_string(port).c_str(), 0) != CURLUE_OK) {
      return false;
    }
  }
  if (curl_url_set(url, CURLUPART_PATH, path_part.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url, CURLUPART_QUERY, query.empty() ? nullptr : query.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  session_.secure = secure;
  session_.host = host;
  session_.port = port;
  return true;
}

// The easy handle's options: all of them on a new handle, then only those
// that differ from the last request's; the callbacks' object each time.
bool CurlGet::configure() {
  bool ok = true;
  auto set = [&ok](CURLcode c) { ok = ok && c == CURLE_OK; };
  // An empty proxy string means "no proxy", the environment included.
  const std::string proxy = options_.use_proxy ? options_.proxy : std::string();
  // curl has one limit for resolving and connecting together (the TLS
  // handshake included).  With both limited it is the longer of the two,
  // which cannot cut either step short.  With resolving unlimited (the
  // system's defaults) curl's own bound on the two together stays (300 s),
  // and the connect limit is kept here, from the moment the socket exists
  // (the name is resolved then) until the request goes out.
  const long connect_ms = timeouts_.resolve_ms > 0 && timeouts_.connect_ms > 0
                              ? static_cast<long>(std::max(timeouts_.resolve_ms, timeouts_.connect_ms))
                              : 0;
  if (!session_.configured) {
    set(curl_easy_setopt(easy_, CURLOPT_CURLU, session_.url));
    set(curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L));
    set(curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L));
    // A cabinet has no use for curl installing signal handlers in the process.
    set(curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(easy_, CURLOPT_MAXAGE_CONN, kMaxIdleConnectionSeconds));
    // An empty no-proxy list keeps a no_proxy variable from exempting hosts.
    set(curl_easy_setopt(easy_, CURLOPT_NOPROXY, ""));
    // Through a proxy tunnel (https), the proxy's answer to CONNECT is not part
    // of the server's response.
    set(curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(curl_easy_setopt(easy_, CURLOPT_SOCKOPTFUNCTION, &CurlGet::on_socket));
    set(curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlGet::on_header));
    set(curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlGet::on_body));
    set(curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &CurlGet::on_prereq));
  }
  if (!session_.configured || session_.agent != options_.agent) {
    set(curl_easy_setopt(easy_, CURLOPT_USERAGENT, options_.agent.empty() ? nullptr : options_.agent.c_str()));
  }
  if (!session_.configured || session_.proxy != proxy) set(curl_easy_setopt(easy_, CURLOPT_PROXY, proxy.c_str()));
  if (!session_.configured || session_.connect_timeout_ms != connect_ms) {
    set(curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, connect_ms));
  }
  set(curl_easy_setopt(easy_, CURLOPT_SOCKOPTDATA, this));
  set(curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this));
  set(curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this));
  set(curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this));
  // Only a handle whose options all took is known to hold these.
  session_.configured = ok;
  if (ok) {
    session_.agent = options_.agent;
    session_.proxy = proxy;
    session_.connect_timeout_ms = connect_ms;
  }
  return ok;
}

int CurlGet::on_socket(void* self, curl_socket_t, curlsocktype purpose) {
  auto* me = static_cast<CurlGet*>(self);
  if (purpose == CURLSOCKTYPE_IPCXN && !me->connecting_) {
    me->connecting_ = true;
    me->connect_began_ = Clock::now();
  }
  return CURL_SOCKOPT_OK;
}

int CurlGet::on_prereq(void* self, char*, char*, int, int) {
  auto* me = static_cast<CurlGet*>(self);
  if (me->request_out_) {
    // curl is about to send the request again, on a new connection, after
    // a kept one broke without an answer.  The first may have reached the
    // server: this request ends as a broken connection does.
    me->callback_error_ = kHttpErrConnectionError;
    return CURL_PREREQFUNC_ABORT;
  }
  me->request_out_ = true;
  me->last_progress_ = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// curl hands over one header line at a time, status line and the empty line
// that ends a block included.  Lines are kept with CR LF endings whatever the
// server used.  An interim (1xx) block is dropped: the caller sees only the
// final response, as with the Windows HTTP service.  Lines after the final
// block (chunked trailers) are not part of the headers.
size_t CurlGet::on_header(char* data, size_t size, size_t count, void* self) {
  auto* me = static_cast<CurlGet*>(self);
  const size_t length = size * count;
  me->last_progress_ = Clock::now();
  if (length > kMaxHeaderBytes - std::min(me->header_bytes_, kMaxHeaderBytes)) {
    me->callback_error_ = kHttpErrInvalidServerResponse;
    return 0;
  }
  me->header_bytes_ += length;
  if (me->headers_complete_) return length;

  size_t end = length;
  while (end > 0 && (data[end - 1] == '\n' || data[end - 1] == '\r')) --end;
  if (end == 0) {
    if (me->block_.empty()) return length;  // stray empty line before a status line
    const size_t first_eol = me->block_.find('\r');
    const int code = status_code(me->block_.substr(0, first_eol));
    if (code >= 100 && code < 200) {
      me->block_.clear();
    } else {
      me->block_.append("\r\n");
      me->headers_.swap(me->block_);
      me->block_.clear();
      me->headers_complete_ = true;
    }
    return length;
  }
  me->block_.append(data, end);
  me->block_.append("\r\n");
  return length;
}

size_t CurlGet::on_body(char* data, size_t size, size_t count, void* self) {
  auto* me = static_cast<CurlGet*>(self);
  const size_t length = size * count;
  if (me->draining_) {
    // The request is ending: what nobody reads is dropped, up to a bound.
    if (length > kMaxDrainBytes - std::min(me->drained_, kMaxDrainBytes)) return 0;
    me->drained_ += length;
    return length;
  }
  if (me->buffered() > 0) {
    me->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;  // curl keeps it and hands it over again later
  }
  if (length > kMaxPiece) {
    me->callback_error_ = kHttpErrInternal;
    return 0;
  }
  me->last_progress_ = Clock::now();
  me->piece_.assign(data, length);
  me->piece_pos_ = 0;
  return length;
}

void CurlGet::collect_finished() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
      done_ = true;
      result_ = msg->data.result;
    }
  }
}

template <typename Ready>
bool CurlGet::pump(Ready ready, uint32_t* error) {
  // The idle clock runs only while we wait: time the caller spends between
  // calls, with the transfer paused, is not the server's fault.
  last_progress_ = Clock::now();
  while (!ready() && !done_) {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) return fail(kHttpErrInternal, error);
    collect_finished();
    if (ready() || done_) break;

    int wait_ms = kMaxPollMs;
    // Until the connection is up the connect time-out governs.  After that
    // no byte from the server for the receive time-out is a time-out.  (A
    // GET is one small block of request headers that the socket takes in
    // one write, so there is no sending to wait for.)
    if (!request_out_ && connecting_ && connect_limit_ms_ > 0) {
      const auto connecting =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - connect_began_).count();
      if (connecting >= connect_limit_ms_) return fail(kHttpErrTimeout, error);
      wait_ms = static_cast<int>(std::min<long long>(wait_ms, connect_limit_ms_ - connecting));
    }
    if (request_out_ && idle_limit_ms_ > 0) {
      const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_progress_).count();
      if (idle >= idle_limit_ms_) return fail(kHttpErrTimeout, error);
      wait_ms = static_cast<int>(std::min<long long>(wait_ms, idle_limit_ms_ - idle));
    }
    if (curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr) != CURLM_OK) return fail(kHttpErrInternal, error);
  }
  return true;
}

void CurlGet::finish_quietly() {
  if (!attached_ || done_ || failed_ != 0 || !headers_complete_) return;
  draining_ = true;
  piece_.clear();
  piece_pos_ = 0;
  if (paused_) {
    paused_ = false;
    // Hands what curl held over to on_body, which drops it now.
    if (curl_easy_pause(easy_, CURLPAUSE_CONT) != CURLE_OK) return;
  }
  for (int step = 0; step < kFinishSteps && !done_; ++step) {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) return;
    collect_finished();
  }
}

bool CurlGet::send(uint32_t* error) {
  if (failed_ != 0) return fail(failed_, error);
  if (!sent_) {
    sent_ = true;
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return fail(kHttpErrInternal, error);
    attached_ = true;
  }
  if (!pump([this] { return headers_complete_; }, error)) return false;
  if (headers_complete_) return true;
  // The transfer ended without a final response: failed, or the server's
  // answer was not an HTTP response we could use.
  return fail(result_ != CURLE_OK ? finish_error() : kHttpErrInvalidServerResponse, error);
}

bool CurlGet::raw_headers(std::string* headers, uint32_t* error) {
  if (!headers_complete_) {
    if (error != nullptr) *error = failed_ != 0 ? failed_ : kHttpErrHeaderNotFound;
    return false;
  }
  if (headers != nullptr) *headers = headers_;
  return true;
}

// Waits for a piece of the body; *count 0 at its end.
bool CurlGet::body_ready(size_t* count, uint32_t* error) {
  if (buffered() == 0 && failed_ == 0) {
    if (!headers_complete_) return fail(kHttpErrInternal, error);  // send() did not succeed
    if (!pump([this] { return buffered() > 0; }, error)) return false;
  }
  if (buffered() > 0) {
    *count = buffered();
    return true;
  }
  if (failed_ != 0) return fail(failed_, error);
  if (result_ != CURLE_OK) return fail(finish_error(), error);
  *count = 0;
  return true;
}

bool CurlGet::data_available(size_t* count, uint32_t* error) {
  size_t n = 0;
  if (!body_ready(&n, error)) return false;
  if (count != nullptr) *count = n;
  return true;
}

bool CurlGet::read(uint8_t* buf, size_t max, size_t* got, uint32_t* error) {
  if (got != nullptr) *got = 0;
  if (buf == nullptr && max > 0) {
    if (error != nullptr) *error = kHttpErrInternal;
    return false;
  }
  if (max == 0) return true;
  size_t available = 0;
  if (!body_ready(&available, error)) return false;
  const size_t n = std::min(max, available);
  if (n > 0) std::memcpy(buf, piece_.data() + piece_pos_, n);
  piece_pos_ += n;
  if (got != nullptr) *got = n;
  if (buffered() == 0) {
    piece_.clear();
    piece_pos_ = 0;
    if (paused_) {
      paused_ = false;
      // May hand over the next piece right away, through on_body.
      const CURLcode c = curl_easy_pause(easy_, CURLPAUSE_CONT);
      if (c != CURLE_OK) {
        fail(map_curl_error(c), nullptr);
      }
    }
  }
  return true;
}

}  // namespace

bool crack_url(const std::string& url, UrlParts* parts, uint32_t* error) {
  auto bad = [error](uint32_t code) {
    if (error != nullptr) *error = code;
    return false;
  };
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return bad(kHttpErrInvalidUrl);
  const std::string scheme = url.substr(0, sep);
  if (!is_scheme(scheme)) return bad(kHttpErrInvalidUrl);
  UrlParts out;
  if (equals_no_case(scheme, "http")) {
    out.secure = false;
    out.port = 80;
  } else if (equals_no_case(scheme, "https")) {
    out.secure = true;
    out.port = 443;
  } else {
    return bad(kHttpErrUnrecognizedScheme);
  }

  const size_t auth_begin = sep + 3;
  size_t auth_end = url.find_first_of("/?#", auth_begin);
  if (auth_end == std::string::npos) auth_end = url.size();
  std::string authority = url.substr(auth_begin, auth_end - auth_begin);
  // User name and password, if any, are not ours to send anywhere.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);

  std::string port_text;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return bad(kHttpErrInvalidUrl);
    out.host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return bad(kHttpErrInvalidUrl);
      has_port = true;
      port_text = authority.substr(close + 2);
    }
    if (out.host.size() <= 2) return bad(kHttpErrInvalidUrl);
  } else {
    const size_t colon = authority.find(':');
    out.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      has_port = true;
      port_text = authority.substr(colon + 1);
    }
  }
  if (out.host.empty()) return bad(kHttpErrInvalidUrl);
  for (const char ch : out.host) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f || c == '\\') return bad(kHttpErrInvalidUrl);
  }
  if (has_port) {
    if (port_text.empty() || port_text.size() > 5) return bad(kHttpErrInvalidUrl);
    int port = 0;
    for (const char c : port_text) {
      if (!is_digit(c)) return bad(kHttpErrInvalidUrl);
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return bad(kHttpErrInvalidUrl);
    out.port = port;
  }

  // Path and query; the fragment belongs to the client and is never sent.
  size_t path_end = url.find('#', auth_end);
  if (path_end == std::string::npos) path_end = url.size();
  out.path = url.substr(auth_end, path_end - auth_end);
  if (out.path.empty() || out.path.front() != '/') out.path.insert(out.path.begin(), '/');

  if (parts != nullptr) *parts = std::move(out);
  return true;
}

std::unique_ptr<HttpRequest> detail::os_open_http_get(const HttpOptions& options, const std::string& host, int port,
                                                      bool secure, const std::string& path, uint32_t* error) {
  auto refuse = [error](uint32_t code) -> std::unique_ptr<HttpRequest> {
    if (error != nullptr) *error = code;
    return nullptr;
  };
  if (global_init_result() != CURLE_OK) return refuse(kHttpErrInternal);
  // Port 0 is the scheme's own port, as INTERNET_DEFAULT_PORT is on Windows.
  if (port == 0) port = secure ? 443 : 80;
  if (host.empty() || port < 1 || port > 65535) return refuse(kHttpErrInvalidUrl);
  auto request = std::make_unique<CurlGet>(options);
  uint32_t code = 0;
  if (!request->init(host, port, secure, path, &code)) return refuse(code);
  return request;
}

}  // namespace plat
