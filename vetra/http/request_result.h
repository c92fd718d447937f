// RequestResult: what became of one request on the service library's send
// path, from the HTTP client up to the lobby objects.
//
// The older interfaces each say it their own way (CHttpClient::Perform's
// codes, CLobbyRequest::Send's 1 on failure, SendCommand's true on success,
// the lobby objects' status that is 0 both for "not sent" and "refused");
// they are thin adapters over this one result, which keeps apart what they
// fold together:
//   kNotSent   the request never left: a URL the client refuses, a query
//              too long for it, no session, a failed name lookup or connect
//   kNoAnswer  the request left, or may have, but no answer came back: a
//              time-out after the connect, a connection cut, an answer that
//              is not HTTP
//   kRefused   the server answered, but no: a status outside 200..399, no
//              usable headers, or a lobby answer whose status is 0 (or none)
//   kDone      answered; for a lobby request, with a status other than 0
// Only kNotSent says the server cannot have seen the request.
#pragma once

#include <cstdint>

namespace vetra {

struct RequestResult {
  enum class Kind : uint8_t { kNotSent, kNoAnswer, kRefused, kDone };

  Kind kind = Kind::kNotSent;
  // The Windows HTTP service's number the client reported (0: none); on a
  // kDone answer 105 when its body fell short.
  uint32_t http_error = 0;
  // The lobby answer's status number; 0 unless an answer was read.
  int status = 0;

  static RequestResult NotSent(uint32_t error) { return {Kind::kNotSent, error, 0}; }
  static RequestResult NoAnswer(uint32_t error) { return {Kind::kNoAnswer, error, 0}; }
  static RequestResult Refused(uint32_t error) { return {Kind::kRefused, error, 0}; }
  static RequestResult Done(uint32_t error = 0) { return {Kind::kDone, error, 0}; }

  bool done() const { return kind == Kind::kDone; }
  // The server gave an HTTP answer the client took (its body may still
  // say no).
  bool answered() const { return kind == Kind::kDone || kind == Kind::kRefused; }
};

// A failure before any answer, by the number the HTTP seam reported: a
// failure that stops a request before it leaves is kNotSent, anything
// that may come after it left is kNoAnswer.
RequestResult::Kind KindOfHttpFailure(uint32_t error);

const char* KindName(RequestResult::Kind kind);

}  // namespace vetra
