#include "vetra/http/request_result.h"

#include "platform/http.h"

namespace vetra {

RequestResult::Kind KindOfHttpFailure(uint32_t error) {
  switch (error) {
    // Refused before the request could go out.
    case plat::kHttpErrOutOfHandles:
    case plat::kHttpErrInvalidUrl:
    case plat::kHttpErrUnrecognizedScheme:
    case plat::kHttpErrNameNotResolved:
    case plat::kHttpErrCannotConnect:
    case plat::kHttpErrSecureFailure:  // the handshake comes before the request
      return RequestResult::Kind::kNotSent;
    // A time-out may be the connect's or the answer's, and an internal
    // failure may come at any step: the request may have left.
    default: return RequestResult::Kind::kNoAnswer;
  }
}

const char* KindName(RequestResult::Kind kind) {
  switch (kind) {
    case RequestResult::Kind::kNotSent: return "not sent";
    case RequestResult::Kind::kNoAnswer: return "no answer";
    case RequestResult::Kind::kRefused: return "refused";
    case RequestResult::Kind::kDone: return "done";
  }
  return "?";
}

}  // namespace vetra
