/*
 * Each variable links itself into one list and holds its text with a float and an int parsed from
 * it. SetValue refreshes all three together. ApplyConVarSettings walks the list and passes changed
 * settings to it.
 */
#include "vetra/matching/convar.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "game/platstr.h"
#include "platform/settings.h"

namespace {

// The float truncated toward zero; values beyond int's range are held at
// its ends rather than left undefined.
int truncate_to_int(float value) {
  if (!(value == value)) return 0;  // NaN
  // As a float INT_MAX rounds up to 2147483648, which the cast could not hold, hence >=.
  if (value >= static_cast<float>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<float>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

// Keeps the three pointers without copying, so the strings must outlive the variable.
CConVar::CConVar(const char* name, const char* default_value, int flags, const char* help)
    : next_(list_head_),
      name_(name != nullptr ? name : ""),
      help_(help != nullptr ? help : ""),
      flags_(flags),
      default_(default_value != nullptr ? default_value : "") {
  SetValue(default_);
  list_head_ = this;
}

void CConVar::SetValue(const char* text) {
  if (text == nullptr) text = "";
  const int length = static_cast<int>(std::strlen(text)) + 1;
  value_.reset(new char[length]);
  Q_strncpy(value_.get(), text, length);
  float_value_ = static_cast<float>(std::atof(value_.get()));
  // Derived from the float: "-2.7" gives -2.
  int_value_ = truncate_to_int(float_value_);
}

void ApplyConVarSettings() {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  for (CConVar* v = CConVar::list_head_; v != nullptr; v = v->next_) {
    // Without a setting the variable keeps its current text, not necessarily default_.
    const auto text = plat::setting(std::string("convar.") + v->GetName());
    // Set only when it differs: a text read earlier stays valid.
    if (text && *text != v->GetString()) v->SetValue(text->c_str());
  }
}

const char* CConVar::GetString() const {
  if (flags_ & kNeverAsString) return "FCVAR_NEVER_AS_STRING";
  return value_ ? value_.get() : "";
}

CConVar::~CConVar() {
  // link addresses the pointer leading to each node, so the head needs no special case.
  for (CConVar** link = &list_head_; *link != nullptr; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      break;
    }
  }
}
