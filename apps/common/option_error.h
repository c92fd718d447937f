// What a getopt_long() loop says about a bad command line, in one line that
// names the option, for the programs' "PROGRAM: WHY" error message.
//
// Use it with an option string that starts with ':' and opterr = 0, so
// getopt_long() reports instead of printing: on '?' or ':' pass what it
// returned, optopt, and argv[optind - 1] (the word it was reading).
#pragma once

#include <string>

namespace zefcli {

inline std::string getopt_error(int returned, int option_char, const char* word) {
  // A long option's word, without a "=value" given with it.
  std::string name = word != nullptr ? word : "";
  const bool is_long = name.rfind("--", 0) == 0;
  const bool given_value = is_long && name.find('=') != std::string::npos;
  if (is_long) {
    name = name.substr(0, name.find('='));
  } else if (option_char != 0) {
    name = std::string("-") + static_cast<char>(option_char);
  }
  // MinGW's getopt_long (BSD's) answers ':' for a value given to an option
  // that takes none; glibc answers '?'.
  if (returned == ':' && given_value) return "option " + name + " takes no value";
  if (returned == ':') return "option " + name + " needs a value";
  // '?' with optopt set on a long option: it exists but was given a value
  // it does not take (or was abbreviated ambiguously; glibc sets optopt 0
  // for that, so it reads as unknown below).
  if (is_long && option_char != 0) return "option " + name + " takes no value";
  return "unknown option " + name;
}

}  // namespace zefcli
