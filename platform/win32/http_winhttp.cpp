// HTTP facility on WinHTTP, used synchronously.
//
// One HttpRequest owns a session, a connection and a request handle, opened
// in that order by open_http_get and closed in the reverse order when it is
// destroyed.  send() is WinHttpSendRequest plus WinHttpReceiveResponse;
// raw_headers() is WinHttpQueryHeaders(RAW_HEADERS_CRLF); data_available()
// and read() are WinHttpQueryDataAvailable and WinHttpReadData.  Errors are
// GetLastError() of the call that failed: WinHTTP's own numbers, which is
// what the seam reports on every platform.
//
// Where WinHTTP's defaults differ from the seam's contract they are changed:
// redirects are not followed (WINHTTP_DISABLE_REDIRECTS), and the request
// target is escaped here, byte for byte as the other backend does, with
// WinHTTP's own escaping switched off, so both put the same bytes on the wire.
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/os_backend.h"

namespace plat {

namespace {

// Most response header text accepted (WinHTTP itself refuses more than
// 64 KB of headers).
constexpr DWORD kMaxHeaderBytes = 64 * 1024;

// Longest URL, host, path or proxy text converted; a longer one is refused
// rather than cut.  Far beyond any URL of this system.
constexpr size_t kMaxText = 1024 * 1024;

// Narrow text of the system (Shift_JIS, or ASCII in practice) to UTF-16.
bool widen(const std::string& s, std::wstring* out) {
  out->clear();
  if (s.empty()) return true;
  if (s.size() > kMaxText || s.find('\0') != std::string::npos) return false;
  const int n = static_cast<int>(s.size());
  const int len = MultiByteToWideChar(CP_ACP, 0, s.data(), n, nullptr, 0);
  if (len <= 0) return false;
  out->resize(static_cast<size_t>(len));
  return MultiByteToWideChar(CP_ACP, 0, s.data(), n, &(*out)[0], len) == len;
}

std::string narrow(const wchar_t* w, size_t n) {
  if (n == 0 || n > static_cast<size_t>(INT_MAX)) return std::string();
  const int len = WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  if (len <= 0) return std::string();
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(n), &out[0], len, nullptr, nullptr);
  return out;
}

uint32_t last_error() {
  const DWORD e = GetLastError();
  switch (e) {
    case 0:
      // A failing call that left no code behind is still a failure.
      return kHttpErrInternal;
    // Socket errors that some WinHTTP implementations (Wine's) pass through
    // from a body read, where Windows reports its own numbers.
    case WSAETIMEDOUT: return kHttpErrTimeout;
    case WSAECONNRESET:
    case WSAECONNABORTED: return kHttpErrConnectionError;
    default: return static_cast<uint32_t>(e);
  }
}

// "http://proxy:8080/" -> "proxy:8080": WinHTTP's named proxy is a host and
// port (a scheme prefix means "for this scheme only" to it).
std::string proxy_host_port(std::string proxy) {
  const std::string prefix = "http://";
  if (proxy.size() >= prefix.size()) {
    bool same = true;
    for (size_t i = 0; i < prefix.size() && same; ++i) {
      const char c = proxy[i];
      same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == prefix[i];
    }
    if (same) proxy.erase(0, prefix.size());
  }
  while (!proxy.empty() && proxy.back() == '/') proxy.pop_back();
  return proxy;
}

class WinHttpGet final : public HttpRequest {
 public:
  WinHttpGet() = default;
  ~WinHttpGet() override {
    if (request_ != nullptr) WinHttpCloseHandle(request_);
    if (connection_ != nullptr) WinHttpCloseHandle(connection_);
    if (session_ != nullptr) WinHttpCloseHandle(session_);
  }
  WinHttpGet(const WinHttpGet&) = delete;
  WinHttpGet& operator=(const WinHttpGet&) = delete;

  bool open(const HttpOptions& options, const std::string& host, int port, bool secure, const std::string& path,
            uint32_t* error);

  bool send(uint32_t* error) override {
    if (failed_ != 0) return fail(failed_, error);
    if (sent_) return fail(kHttpErrInternal, error);  // one request, one send
    sent_ = true;
    if (!WinHttpSendRequest(request_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      return fail(last_error(), error);
    }
    if (!WinHttpReceiveResponse(request_, nullptr)) return fail(last_error(), error);
    received_ = true;
    return true;
  }

  bool raw_headers(std::string* headers, uint32_t* error) override {
    if (!received_) {
      if (error != nullptr) *error = failed_ != 0 ? failed_ : static_cast<uint32_t>(kHttpErrHeaderNotFound);
      return false;
    }
    DWORD size = 0;
    // Asked for the size first: fails with ERROR_INSUFFICIENT_BUFFER and
    // sets size in bytes.
    WinHttpQueryHeaders(request_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      if (error != nullptr) *error = last_error();
      return false;
    }
    if (size == 0 || size > kMaxHeaderBytes * sizeof(wchar_t)) {
      if (error != nullptr) *error = kHttpErrInvalidServerResponse;
      return false;
    }
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      if (error != nullptr) *error = last_error();
      return false;
    }
    const size_t units = std::min<size_t>(size / sizeof(wchar_t), buf.size() - 1);
    // WinHTTP widened the header bytes with the ANSI code page; narrowing
    // with the same page gives the server's bytes back.
    if (headers != nullptr) *headers = narrow(buf.data(), units);
    return true;
  }

  bool data_available(size_t* count, uint32_t* error) override {
    if (!received_) return fail(failed_ != 0 ? failed_ : static_cast<uint32_t>(kHttpErrInternal), error);
    if (failed_ != 0) return fail(failed_, error);
    DWORD n = 0;
    if (!WinHttpQueryDataAvailable(request_, &n)) return fail(last_error(), error);
    if (count != nullptr) *count = n;
    return true;
  }

  bool read(uint8_t* buf, size_t max, size_t* got, uint32_t* error) override {
    if (got != nullptr) *got = 0;
    if (buf == nullptr && max > 0) {
      if (error != nullptr) *error = kHttpErrInternal;
      return false;
    }
    if (max == 0) return true;
    if (!received_) return fail(failed_ != 0 ? failed_ : static_cast<uint32_t>(kHttpErrInternal), error);
    if (failed_ != 0) return fail(failed_, error);
    const DWORD want = max > 0x40000000u ? 0x40000000u : static_cast<DWORD>(max);
    DWORD n = 0;
    if (!WinHttpReadData(request_, buf, want, &n)) return fail(last_error(), error);
    if (n > want) return fail(kHttpErrInternal, error);
    if (got != nullptr) *got = n;
    return true;
  }

 private:
  bool fail(uint32_t code, uint32_t* error) {
    if (failed_ == 0) failed_ = code;
    if (error != nullptr) *error = failed_;
    return false;
  }

  HINTERNET session_ = nullptr;
  HINTERNET connection_ = nullptr;
  HINTERNET request_ = nullptr;
  bool sent_ = false;
  bool received_ = false;
  uint32_t failed_ = 0;  // sticky: once a request failed it stays failed
};

bool WinHttpGet::open(const HttpOptions& options, const std::string& host, int port, bool secure,
                      const std::string& path, uint32_t* error) {
  std::wstring agent, proxy, whost, wpath;
  std::string target = path;
  if (target.empty() || target.front() != '/') target.insert(target.begin(), '/');
  if (!widen(options.agent, &agent) || !widen(proxy_host_port(options.proxy), &proxy) || !widen(host, &whost) ||
      !widen(detail::escape_request_target(target), &wpath)) {
    return fail(kHttpErrInvalidUrl, error);
  }

  // Synchronous session (no WINHTTP_FLAG_ASYNC).  With a proxy: that one,
  // by name, and an empty bypass list, so every host goes through it.
  // Without: no proxy at all, whatever the machine's settings say.
  if (options.use_proxy && !proxy.empty()) {
    session_ =
        WinHttpOpen(agent.empty() ? nullptr : agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(), L"", 0);
  } else {
    session_ = WinHttpOpen(agent.empty() ? nullptr : agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (session_ == nullptr) return fail(last_error(), error);

  // Set even without time-outs in the options: the system's defaults are
  // then set explicitly, as the other backend applies them, whatever a
  // WinHTTP implementation (Wine's) would take by itself.
  const HttpTimeouts timeouts = timeouts_of(options);
  if (!WinHttpSetTimeouts(session_, timeouts.resolve_ms, timeouts.connect_ms, timeouts.send_ms, timeouts.receive_ms)) {
    return fail(last_error(), error);
  }

  // The receive time-out is also the longest wait for the response headers
  // (WinHTTP has a separate limit for those, 90 s by default), so a server
  // that never answers and one that stops in the middle of the body are
  // given the same time.
  if (timeouts.receive_ms > 0) {
    DWORD ms = static_cast<DWORD>(timeouts.receive_ms);
    if (!WinHttpSetOption(session_, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms)) {
      return fail(last_error(), error);
    }
  }

  // Only makes the handle; the TCP connection is made by the send.
  connection_ = WinHttpConnect(session_, whost.c_str(), static_cast<INTERNET_PORT>(port), 0);
  if (connection_ == nullptr) return fail(last_error(), error);

  // Default HTTP version (1.1), no referrer, no accept types.  The target
  // is escaped already (see detail::escape_request_target): WinHTTP must not do it again.
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  if (secure) flags |= WINHTTP_FLAG_SECURE;
  request_ = WinHttpOpenRequest(connection_, L"GET", wpath.c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (request_ == nullptr) return fail(last_error(), error);

  // No certificate problem is ignored: no SECURITY_FLAG_IGNORE_* at all.
  DWORD security = 0;
  if (secure && !WinHttpSetOption(request_, WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security)) {
    return fail(last_error(), error);
  }
  // A 3xx answer is the answer: the caller sees it, nothing is followed.
  DWORD disable = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(request_, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable)) {
    return fail(last_error(), error);
  }
  return true;
}

bool equals_no_case(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    const char c = a[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != b[i]) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// RFC 3986 scheme: a letter, then letters, digits, '+', '-', '.'.
bool is_scheme(const std::string& s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (i == 0 ? !letter : !(letter || other)) return false;
  }
  return true;
}

}  // namespace

// The split itself is WinHTTP's URL cracker.  Around it, what the seam
// promises on every platform: only http and https, a port from 1 to 65535,
// a host without blanks or controls, the fragment never part of the path.
bool crack_url(const std::string& url, UrlParts* parts, uint32_t* error) {
  auto bad = [error](uint32_t code) {
    if (error != nullptr) *error = code;
    return false;
  };
  const size_t sep = url.find("://");
  if (sep == std::string::npos || !is_scheme(url.substr(0, sep))) return bad(kHttpErrInvalidUrl);
  const std::string scheme = url.substr(0, sep);
  if (!equals_no_case(scheme, "http") && !equals_no_case(scheme, "https")) return bad(kHttpErrUnrecognizedScheme);

  // The port as written: the cracker would take "0" or wrap a huge number.
  const size_t auth_begin = sep + 3;
  size_t auth_end = url.find_first_of("/?#", auth_begin);
  if (auth_end == std::string::npos) auth_end = url.size();
  std::string authority = url.substr(auth_begin, auth_end - auth_begin);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  const size_t close = authority.rfind(']');
  const size_t colon = authority.find(':', close == std::string::npos ? 0 : close);
  if (!authority.empty() && authority.front() == '[' && close == std::string::npos) return bad(kHttpErrInvalidUrl);
  if (colon != std::string::npos) {
    const std::string port_text = authority.substr(colon + 1);
    if (port_text.empty() || port_text.size() > 5) return bad(kHttpErrInvalidUrl);
    long port = 0;
    for (const char c : port_text) {
      if (c < '0' || c > '9') return bad(kHttpErrInvalidUrl);
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return bad(kHttpErrInvalidUrl);
  }

  // Two forms the cracker mis-splits are put in a form it takes, with the
  // same meaning: an empty path before a query ("http://h?a=1", where it
  // would take "h?a=1" for the host) gets its "/", and an IPv6 literal,
  // which some WinHTTP versions (Wine's among them) do not take, is cracked
  // as a stand-in host and put back afterwards.
  std::string crackable = url;
  if (auth_end < crackable.size() && crackable[auth_end] != '/') crackable.insert(auth_end, "/");
  std::string literal;
  if (!authority.empty() && authority.front() == '[') {
    literal = authority.substr(0, close + 1);
    if (literal.size() <= 2) return bad(kHttpErrInvalidUrl);
    for (size_t i = 1; i + 1 < literal.size(); ++i) {
      const char c = literal[i];
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return bad(kHttpErrInvalidUrl);
    }
    const size_t at_literal = crackable.find(literal, auth_begin);
    crackable.replace(at_literal, literal.size(), "ipv6-literal.invalid");
  }

  std::wstring wide;
  if (!widen(crackable, &wide)) return bad(kHttpErrInvalidUrl);
  URL_COMPONENTS uc;
  ZeroMemory(&uc, sizeof uc);
  uc.dwStructSize = sizeof uc;
  // Lengths of -1 ask for pointers into the string instead of copies.
  uc.dwSchemeLength = static_cast<DWORD>(-1);
  uc.dwHostNameLength = static_cast<DWORD>(-1);
  uc.dwUrlPathLength = static_cast<DWORD>(-1);
  uc.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &uc)) return bad(last_error());

  UrlParts out;
  out.secure = uc.nScheme == INTERNET_SCHEME_HTTPS;
  out.port = uc.nPort;
  out.host = literal.empty() ? narrow(uc.lpszHostName, uc.dwHostNameLength) : literal;
  if (out.host.empty() || out.port < 1 || out.port > 65535) return bad(kHttpErrInvalidUrl);
  for (const char ch : out.host) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f || c == '\\') return bad(kHttpErrInvalidUrl);
  }
  std::string path = narrow(uc.lpszUrlPath, uc.dwUrlPathLength) + narrow(uc.lpszExtraInfo, uc.dwExtraInfoLength);
  // The fragment belongs to the client and is never sent.
  const size_t hash = path.find('#');
  if (hash != std::string::npos) path.erase(hash);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  out.path = std::move(path);
  if (parts != nullptr) *parts = std::move(out);
  return true;
}

std::unique_ptr<HttpRequest> detail::os_open_http_get(const HttpOptions& options, const std::string& host, int port,
                                                      bool secure, const std::string& path, uint32_t* error) {
  // Port 0 is the scheme's own port (INTERNET_DEFAULT_PORT).
  if (port == 0) port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (host.empty() || port < 1 || port > 65535) {
    if (error != nullptr) *error = kHttpErrInvalidUrl;
    return nullptr;
  }
  auto request = std::make_unique<WinHttpGet>();
  uint32_t code = 0;
  if (!request->open(options, host, port, secure, path, &code)) {
    if (error != nullptr) *error = code;
    return nullptr;
  }
  return request;
}

}  // namespace plat
