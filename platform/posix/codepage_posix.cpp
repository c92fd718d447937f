// CP932 <-> UTF-8 through iconv.  glibc's "CP932" is Microsoft's table (0x5C
// stays a backslash, 0x81 0x7C is U+FF0D), i.e. what the cabinet's Windows
// build produces with MultiByteToWideChar.
#include "platform/codepage.h"
#include "platform/os_backend.h"

#include <errno.h>
#include <iconv.h>

#include <cstddef>
#include <mutex>

namespace plat {

namespace {

// An iconv descriptor carries shift state and is not safe to use from two
// threads at once, so each direction has one descriptor, used under a lock
// (a conversion is short).  Not one per thread: a thread_local with a
// destructor keeps the library that holds it loaded (dlclose does not
// unload it) until every thread that made one has ended.  The first
// conversion of a direction opens its descriptor and loads glibc's module
// for it; a library whose threads convert text makes one conversion before
// it starts them, so that the descriptors outlive those threads and no
// thread loads a module later (an unload joins them holding the loader's
// lock, which loading a module needs).
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

struct SharedConverter {
  SharedConverter(const char* to, const char* from) : conv(to, from) {}
  std::mutex mutex;
  Converter conv;
};

// Length of the unconvertible unit at p, so one '?' stands for one character.
using SkipFn = size_t (*)(const unsigned char* p, size_t left);

std::string convert(const Converter& conv, std::string_view text, SkipFn skip) {
  if (detail::all_ascii(text)) return std::string(text);  // ASCII is the same in both
  if (!conv.ok()) {
    // No converter on this system: keep ASCII, mark the rest.
    std::string out;
    out.reserve(text.size());
    for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
    return out;
  }

  iconv_t cd = conv.get();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state

  std::string out;
  // A CP932 character never needs more than 3 bytes of UTF-8 (and never more
  // than 2 the other way), so this is usually enough; E2BIG grows it.
  out.resize(text.size() * 3 / 2 + 16);
  size_t used = 0;

  auto* in = const_cast<char*>(text.data());  // iconv's prototype; not written
  size_t in_left = text.size();

  auto put = [&](char c) {
    if (used == out.size()) out.resize(out.size() * 2);
    out[used++] = c;
  };

  while (in_left > 0) {
    char* dst = &out[used];
    size_t dst_left = out.size() - used;
    const size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    used = out.size() - dst_left;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ: a byte sequence that does not convert.  EINVAL: the text ends
    // inside a character.  Either way one '?' replaces it and we go on.
    const size_t n = (errno == EINVAL) ? in_left : skip(reinterpret_cast<const unsigned char*>(in), in_left);
    put('?');
    in += n;
    in_left -= n;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(used);
  return out;
}

}  // namespace

std::string cp932_to_utf8(std::string_view text) {
  if (detail::all_ascii(text)) return std::string(text);
  static SharedConverter shared("UTF-8", "CP932");
  std::lock_guard<std::mutex> lock(shared.mutex);
  return convert(shared.conv, text, detail::cp932_char_length);
}

std::string utf8_to_cp932(std::string_view text) {
  if (detail::all_ascii(text)) return std::string(text);
  static SharedConverter shared("CP932", "UTF-8");
  std::lock_guard<std::mutex> lock(shared.mutex);
  return convert(shared.conv, text, detail::utf8_char_length);
}

}  // namespace plat
