#include "vetra/http/http_client.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/http.h"

namespace {

constexpr const char* kAgent = "Quarn App Ver2";
constexpr int kTimeoutMs = 120000;  // resolving, connecting, sending, receiving
// The largest piece handed to OnData at once.
constexpr size_t kMaxPiece = 65536;

std::atomic<int> g_timeout_override_ms{0};

std::string bounded(const char* text, size_t max) {
  if (text == nullptr) return {};
  size_t n = 0;
  while (n < max && text[n] != '\0') ++n;
  return std::string(text, n);
}

}  // namespace

namespace vetra_http {

std::string narrow_headers(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;  // CR LF → LF
    out.push_back(raw[i]);
  }
  return out;
}

uint32_t content_length_of(const std::string& headers, bool test_mode) {
  // A literal, not a std::string: nothing here is destroyed at unload while
  // a worker may still read headers.
  static constexpr char kKey[] = "Content-Length: ";
  const size_t at = headers.find(kKey);
  if (at == std::string::npos) return 0;
  const size_t from = at + sizeof kKey - 1;
  uint64_t value = 0;
  if (!test_mode) {
    // The digits on the rest of that line; a line without its LF says nothing.
    const size_t lf = headers.find('\n', from);
    if (lf == std::string::npos) return 0;
    for (size_t i = from; i < lf; ++i) {
      if (headers[i] >= '0' && headers[i] <= '9')
        value = std::min<uint64_t>(value * 10 + (headers[i] - '0'), UINT32_MAX);
    }
    return static_cast<uint32_t>(value);
  }
  // The test-mode client reads the text up to the next "Connection" header.
  const size_t end = headers.find("Connection", from);
  if (end == std::string::npos) return 0;
  const std::string text = headers.substr(from, end - from);
  // long long, not long: long has 32 bits on Windows, where UINT32_MAX as a
  // long is -1 and strtol stops at 2^31 - 1.
  const long long n = std::strtoll(text.c_str(), nullptr, 10);
  if (n <= 0) return 0;
  // A number as long as the whole header text (with its terminator) is the
  // length of the wrong thing.
  if (static_cast<uint64_t>(n) == headers.size() + 1) return 0;
  return static_cast<uint32_t>(std::min<long long>(n, UINT32_MAX));
}

int status_of(const std::string& headers) {
  const size_t sp = headers.find(' ');
  if (sp == std::string::npos) return -1;
  size_t i = sp + 1;
  if (i >= headers.size() || headers[i] < '0' || headers[i] > '9') return -1;
  int status = 0;
  for (; i < headers.size() && headers[i] >= '0' && headers[i] <= '9'; ++i) {
    status = std::min(status * 10 + (headers[i] - '0'), 100000);
  }
  return status;
}

}  // namespace vetra_http

CHttpClient::CHttpClient() = default;

CHttpClient::~CHttpClient() {
  Close();
  phase_ = kPhaseDestroyed;
}

void CHttpClient::SetTimeoutForTesting(int ms) { g_timeout_override_ms.store(ms > 0 ? ms : 0); }

void CHttpClient::SetProxy(const char* proxy, bool use) {
  phase_ = kPhaseReady;
  proxy_ = bounded(proxy, kMaxText);
  use_proxy_ = use;
}

int CHttpClient::SetURL(const char* url, int port) {
  phase_ = kPhaseReady;
  // A URL the client cannot hold whole is refused rather than cut: a cut
  // query would still reach the server, meaning something else.
  const std::string text = bounded(url, kMaxText + 1);
  plat::UrlParts parts;
  uint32_t error = plat::kHttpErrInvalidUrl;
  if (text.size() > kMaxText || !plat::crack_url(text, &parts, &error)) {
    Close();
    host_.clear();
    path_.clear();
    return OnStatus(phase_, 0, error);
  }
  secure_ = text.compare(0, 5, "https") == 0;
  port_ = port != 0 ? port : (secure_ ? 443 : 80);  // a port in the URL is not used
  host_ = parts.host.substr(0, kMaxText);
  path_ = parts.path.substr(0, kMaxText);
  return 0;
}

int CHttpClient::Perform(int kind) {
  const vetra::RequestResult result = Exchange(kind);
  if (!result.done()) return kFailed;
  return result.http_error == static_cast<uint32_t>(kShortBody) ? kShortBody : kOk;
}

vetra::RequestResult CHttpClient::Exchange(int kind) {
  plat::HttpOptions options;
  options.agent = kAgent;
  const int override_ms = g_timeout_override_ms.load();
  if (!kTestMode) {
    options.use_proxy = use_proxy_;
    options.proxy = proxy_;
  }
  if (!kTestMode || override_ms > 0) {
    const int ms = override_ms > 0 ? override_ms : kTimeoutMs;
    options.set_timeouts = true;
    options.resolve_timeout_ms = options.connect_timeout_ms = ms;
    options.send_timeout_ms = options.receive_timeout_ms = ms;
  }

  uint32_t error = 0;
  auto fail = [&](vetra::RequestResult::Kind how, uint32_t code) {
    Close();
    OnStatus(phase_, 0, code);
    return vetra::RequestResult{how, code, 0};
  };
  // Before an answer, the seam's number tells whether the request left.
  auto failed_before_answer = [&](uint32_t code) { return fail(vetra::KindOfHttpFailure(code), code); };
  if (host_.empty()) return fail(vetra::RequestResult::Kind::kNotSent, plat::kHttpErrInvalidUrl);
  auto request = plat::open_http_get(options, host_, port_, secure_, path_, &error);
  if (!request) return fail(vetra::RequestResult::Kind::kNotSent, error);
  if (!request->send(&error)) return failed_before_answer(error);

  // The headers come as wide text: 2560 bytes hold 1279 characters and the
  // terminator.
  std::string raw;
  if (!request->raw_headers(&raw, &error)) return failed_before_answer(error);
  if (raw.empty() || (raw.size() + 1) * 2 > kMaxHeaders) {
    return fail(vetra::RequestResult::Kind::kRefused, kBadAnswer);
  }
  const std::string headers = vetra_http::narrow_headers(raw);
  content_length_ = vetra_http::content_length_of(headers, kTestMode);
  const int status = vetra_http::status_of(headers);
  if (status < 200 || status > 399) return fail(vetra::RequestResult::Kind::kRefused, kBadAnswer);

  phase_ = kPhaseBody;
  OnData(phase_, nullptr, content_length_, 0, kKindBodyStart);
  uint32_t received = 0;
  for (;;) {
    size_t available = 0;
    if (!request->data_available(&available, &error)) {
      phase_ = kPhaseReady;
      OnStatus(phase_, 0, error);
      break;
    }
    if (available == 0) break;
    available = std::min(available, kMaxPiece);
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[available + 1]);
    size_t got = 0;
    if (!piece || !request->read(piece.get(), available, &got, &error)) {
      phase_ = kPhaseReady;
      OnStatus(phase_, 0, piece ? error : plat::kHttpErrOutOfHandles);
      break;
    }
    OnData(phase_, piece.get(), static_cast<uint32_t>(got), received, kind);
    received += static_cast<uint32_t>(got);
    if (content_length_ != 0) {
      if (received >= content_length_) break;
    } else if (unknown_length_limit_ == 0 || received >= unknown_length_limit_) {
      // With an unknown length only the first piece is taken, unless the
      // derived class wants the body to its end.
      break;
    }
  }
  request.reset();
  Close();
  if (!kTestMode && content_length_ != 0 && received != content_length_) {
    OnStatus(phase_, 0, kShortBody);
    return vetra::RequestResult::Done(kShortBody);
  }
  return vetra::RequestResult::Done();
}
