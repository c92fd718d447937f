#include "vetra/matching/convar.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "game/platstr.h"

namespace {

// The float truncated toward zero; values beyond int's range are held at
// its ends rather than left undefined.
int truncate_to_int(float value) {
  if (!(value == value)) return 0;  // NaN
  if (value >= static_cast<float>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<float>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

CConVar::CConVar(const char* name, const char* default_value, int flags, const char* help)
    : next_(list_head_),
      name_(name != nullptr ? name : ""),
      help_(help != nullptr ? help : ""),
      flags_(flags),
      default_(default_value != nullptr ? default_value : "") {
  const int length = static_cast<int>(std::strlen(default_)) + 1;
  value_.reset(new char[length]);
  Q_strncpy(value_.get(), default_, length);
  float_value_ = static_cast<float>(std::atof(value_.get()));
  int_value_ = truncate_to_int(float_value_);
  list_head_ = this;
}

const char* CConVar::GetString() const {
  if (flags_ & kNeverAsString) return "FCVAR_NEVER_AS_STRING";
  return value_ ? value_.get() : "";
}

CConVar::~CConVar() {
  for (CConVar** link = &list_head_; *link != nullptr; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      break;
    }
  }
}
