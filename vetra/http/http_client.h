// CHttpClient: the service library's one HTTP client.
//
// One synchronous GET at a time on the calling thread.  The answer body goes
// to the derived class piece by piece through OnData; failures go to
// OnStatus with the Windows HTTP service's error numbers (12005 for a bad
// answer, 105 for a body shorter than announced).  Nothing is kept between
// requests but the proxy setting and the last URL.
#pragma once

#include <cstdint>
#include <string>

#include "vetra/http/request_result.h"

class CHttpClient {
 public:
  // Request kinds passed to Perform and back to OnData.
  static constexpr int kKindBodyStart = 1;  // OnData's first call: length = content length

  // Results of Perform.
  static constexpr int kOk = 0;
  static constexpr int kShortBody = 105;
  static constexpr int kFailed = 106;
  // Code for an answer the client will not take (no or oversized headers,
  // no status, a status outside 200..399): the service's "invalid URL".
  static constexpr uint32_t kBadAnswer = 12005;

  // Phases handed to both callbacks.
  static constexpr int kPhaseConstructed = 100;
  static constexpr int kPhaseReady = 200;
  static constexpr int kPhaseBody = 0;
  static constexpr int kPhaseDestroyed = 800;

  static constexpr size_t kMaxText = 1279;  // URL, proxy, host and path limits
  static constexpr size_t kMaxHeaders = 2560;

  CHttpClient();
  virtual ~CHttpClient();
  CHttpClient(const CHttpClient&) = delete;
  CHttpClient& operator=(const CHttpClient&) = delete;

  // MUST NOT throw.  Called when the request fails, with the failure code.
  virtual int OnStatus(int phase, int reserved, uint32_t code) = 0;
  // MUST NOT throw.  data is valid only during the call.  Called once with
  // data null, length = content length (0 unknown), offset 0, kind 1 when
  // the body starts, then once per piece with the request kind.
  virtual int OnData(int phase, const uint8_t* data, uint32_t length, uint32_t offset, int kind) = 0;

  void SetProxy(const char* proxy, bool use);
  // Splits url; the port used is port, or 443 / 80 by scheme when 0 (a port
  // written in the URL is not used).  0, or OnStatus's result on failure.
  int SetURL(const char* url, int port);
  // One GET: kOk, kFailed before a body, kShortBody when the body fell short.
  // (The adapter over Exchange.)
  int Perform(int kind);
  // The same GET, telling what became of it: kNotSent, kNoAnswer or
  // kRefused where Perform says kFailed; kDone (http_error 105 when the
  // body fell short) where it says kOk or kShortBody.  OnStatus and OnData
  // are called exactly as for Perform.
  vetra::RequestResult Exchange(int kind);
  void Close() {}

  int phase() const { return phase_; }
  uint32_t content_length() const { return content_length_; }
  const std::string& host() const { return host_; }
  const std::string& path() const { return path_; }
  int port() const { return port_; }
  bool secure() const { return secure_; }

  // Test seam: every time-out of every request in the process, in ms
  // (0 restores the 120 s of the cabinet, and the system's defaults of the
  // test-mode build).
  static void SetTimeoutForTesting(int ms);

 protected:
  // For a download that must be whole: a body without an announced length
  // is read to its end, or until max_bytes have come (the body stops
  // there), instead of only its first piece.  0, the default, keeps the
  // first piece only.
  void ReadUnknownLengthToEnd(uint64_t max_bytes) { unknown_length_limit_ = max_bytes; }

  // The test-mode build's client: no proxy, no time-outs of its own (the
  // system's defaults apply, platform/http.h), and a looser reading of the
  // headers.
  static constexpr bool kTestMode =
#ifdef VETRA_TESTMODE
      true;
#else
      false;
#endif

  int phase_ = kPhaseConstructed;

 private:
  std::string host_;
  std::string path_;
  bool secure_ = false;
  int port_ = 0;
  uint32_t content_length_ = 0;
  uint64_t unknown_length_limit_ = 0;  // 0: the first piece only
  bool use_proxy_ = false;
  std::string proxy_;
};

// Header reading, shared with the fuzzers: the raw CR LF headers turned into
// narrow LF text, and the two numbers the client takes from them.
namespace vetra_http {
std::string narrow_headers(const std::string& raw);
// Content length as the client reads it; 0 means unknown.
uint32_t content_length_of(const std::string& headers, bool test_mode);
// The status number after the first space; -1 when there is none.
int status_of(const std::string& headers);
}  // namespace vetra_http
