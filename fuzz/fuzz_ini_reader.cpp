// Arbitrary settings files through the INI reader, and the same text through
// libinih wherever it stays inside inih's limits (lines under 200 bytes,
// names and sections under 50, no NUL): there the two must read every value
// and the first bad line alike, since settings files written for inih's
// dialect are read by this reader on every system.
#include <ini.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_reader.h"

namespace {

// Debian's libinih: INI_MAX_LINE 200 (line end and NUL included), names and
// sections in 50-byte buffers.  Kept well inside.
constexpr size_t kInihLine = 190;
constexpr size_t kInihName = 48;

struct Calls {
  std::vector<std::string> seen;
  bool fits_inih = true;
};

int record(void* user, const char* section, const char* name, const char* value) {
  auto* calls = static_cast<Calls*>(user);
  const std::string_view s(section), n(name), v(value);
  // Nothing the reader hands out is longer than the line it came from.
  if (s.size() > plat::detail::kIniMaxLine || n.size() > plat::detail::kIniMaxLine ||
      v.size() > plat::detail::kIniMaxLine)
    __builtin_trap();
  if (s.size() > kInihName || n.size() > kInihName) calls->fits_inih = false;
  calls->seen.push_back(std::string(s) + '\x01' + std::string(n) + '\x01' + std::string(v));
  return 1;
}

bool lines_fit_inih(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end - start > kInihLine) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Calls ours;
  int reports = 0;
  const int ours_error = plat::detail::parse_ini_text(text, record, &ours, [&](int line, const std::string& what) {
    // A line number, and a short text: the reason and at most 60 bytes of the
    // line, each shown as up to four characters.
    if (line < 1 || what.size() > 400) __builtin_trap();
    ++reports;
  });
  if ((ours_error != 0) != (reports != 0)) __builtin_trap();
  if (!lines_fit_inih(text) || !ours.fits_inih) return 0;
  Calls theirs;
  const int theirs_error = ini_parse_string(text.c_str(), record, &theirs);
  if (!theirs.fits_inih) return 0;
  if (theirs_error != ours_error || theirs.seen != ours.seen) __builtin_trap();
  return 0;
}
