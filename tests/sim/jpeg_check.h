// What a picture viewer needs of a JPEG file, checked two ways:
//  - read_jpeg_layout walks the marker segments (ITU-T T.81 annex B) and
//    the JFIF header: SOI first, every segment inside the file, a JFIF
//    APP0, quantisation and Huffman tables, one frame header (SOF) with its
//    size, a scan (SOS) and EOI as the very last two bytes;
//  - decode_jpeg (only where the build found libjpeg: ZEF_TEST_LIBJPEG)
//    decodes every scan line the way a viewer does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#ifdef ZEF_TEST_LIBJPEG
#include <csetjmp>
#include <cstdio>
#include <vector>
// After <cstddef> and <cstdio>: jpeglib.h uses size_t and FILE.
#include <jpeglib.h>
#endif

namespace jpegcheck {

struct Layout {
  std::string fault;  // empty: a whole JPEG
  bool jfif = false;
  bool baseline = false;  // frame header SOF0
  int width = 0, height = 0, components = 0;
};

inline Layout read_jpeg_layout(std::string_view b) {
  Layout out;
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(b[i]); };
  const auto fail = [&](std::string why) {
    out.fault = std::move(why);
    return out;
  };
  if (b.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return fail("no SOI at the start");
  bool tables = false, huffman = false, frame = false, first = true;
  std::size_t at = 2;
  for (;;) {
    if (at + 4 > b.size() || byte(at) != 0xFF) return fail("no marker where a segment should begin");
    const uint8_t marker = byte(at + 1);
    if (marker == 0xD9) return fail("EOI before any scan");
    const std::size_t length = (std::size_t{byte(at + 2)} << 8) | byte(at + 3);
    if (length < 2 || at + 2 + length > b.size()) return fail("a segment runs past the end of the file");
    const std::size_t body = at + 4;
    if (first && marker == 0xE0) out.jfif = length >= 7 && b.substr(body, 5) == std::string_view("JFIF\0", 5);
    first = false;
    if (marker == 0xDB) tables = true;
    if (marker == 0xC4) huffman = true;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (length < 8) return fail("a frame header too short");
      frame = true;
      out.baseline = marker == 0xC0;
      out.height = (byte(body + 1) << 8) | byte(body + 2);
      out.width = (byte(body + 3) << 8) | byte(body + 4);
      out.components = byte(body + 5);
    }
    at += 2 + length;
    if (marker != 0xDA) continue;
    // Entropy-coded data: 0xFF is followed by 0x00 (a stuffed byte) or a
    // restart marker inside it; any other marker ends it.
    if (!frame || !tables || !huffman) return fail("a scan before its frame header or tables");
    while (at + 1 < b.size() && !(byte(at) == 0xFF && byte(at + 1) != 0x00 && (byte(at + 1) & 0xF8) != 0xD0)) ++at;
    if (at + 1 >= b.size()) return fail("the scan runs to the end: no EOI");
    if (byte(at + 1) == 0xD9) {
      if (at + 2 != b.size()) return fail("bytes after EOI");
      if (!out.jfif) return fail("no JFIF header");
      return out;
    }
  }
}

#ifdef ZEF_TEST_LIBJPEG
struct Decoded {
  std::string fault;  // empty: decoded without error
  long warnings = 0;  // corrupt data libjpeg passed over
  int width = 0, height = 0, components = 0;
  int darkest = 255, brightest = 0;  // over every sample
};

namespace detail {
struct ErrorTrap {
  jpeg_error_mgr manager;
  std::jmp_buf back;
  char text[JMSG_LENGTH_MAX];
};
inline void trap_error(j_common_ptr info) {
  ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(info->err);
  trap->manager.format_message(info, trap->text);
  std::longjmp(trap->back, 1);
}
inline void quiet(j_common_ptr, int) {}
}  // namespace detail

inline Decoded decode_jpeg(std::string_view bytes) {
  Decoded out;
  std::vector<unsigned char> row;
  jpeg_decompress_struct info;
  detail::ErrorTrap trap;
  info.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = detail::trap_error;
  trap.manager.emit_message = detail::quiet;
  if (setjmp(trap.back)) {
    out.fault = trap.text;
    jpeg_destroy_decompress(&info);
    return out;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  out.components = info.output_components;
  row.resize(static_cast<std::size_t>(info.output_width) * info.output_components);
  while (info.output_scanline < info.output_height) {
    JSAMPROW p = row.data();
    if (jpeg_read_scanlines(&info, &p, 1) != 1) break;
    for (unsigned char v : row) {
      if (v < out.darkest) out.darkest = v;
      if (v > out.brightest) out.brightest = v;
    }
  }
  jpeg_finish_decompress(&info);
  out.warnings = trap.manager.num_warnings;
  jpeg_destroy_decompress(&info);
  return out;
}
#endif

}  // namespace jpegcheck
