/*
 * Finds awaited text in screen_ and moves searched_ past each match, so repeated waits need later
 * occurrences.
 */
#include "engine_process.h"

namespace prowltest {

bool EngineProcess::wait_for(const std::string& text) {
  std::size_t at;
  while ((at = screen_.find(text, searched_)) == std::string::npos) {
    if (!read_more()) return false;
  }
  searched_ = at + text.size();
  return true;
}

}  // namespace prowltest
