// make-sim-pictures: draws the simulated operator service's sample pictures
// and writes them as baseline JFIF files with libjpeg.  The files are kept
// in the source tree (this folder) and embedded into the service at build
// time; run this only to draw them anew:
//
//   cmake --build BUILD --target make-sim-pictures
//   BUILD/sim/service/make-sim-pictures sim/service/pictures
//
// Each picture is 320 x 180 (the attract display's news box scaled down):
// a diagonal two-colour gradient, a darker band, a title in a 5 x 7 pixel
// font drawn four times larger and a small "SIMULATED" line, so that a
// viewer shows at a glance which picture a cabinet has saved.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// After <cstddef> and <cstdio>: jpeglib.h uses size_t and FILE.
#include <jpeglib.h>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kQuality = 80;

struct Rgb {
  int r, g, b;
};

// Rows of a glyph, top first; bit 4 is the leftmost pixel.
struct Glyph {
  char c;
  uint8_t rows[7];
};

constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
};

const Glyph* glyph_of(char c) {
  for (const Glyph& g : kFont) {
    if (g.c == c) return &g;
  }
  return nullptr;  // a space, or a letter the pictures do not use
}

class Canvas {
 public:
  Canvas() : pixels_(static_cast<std::size_t>(kWidth) * kHeight * 3) {}

  void put(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * kWidth + x) * 3];
    p[0] = static_cast<uint8_t>(c.r);
    p[1] = static_cast<uint8_t>(c.g);
    p[2] = static_cast<uint8_t>(c.b);
  }

  void gradient(Rgb from, Rgb to) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const int t = (x + y) * 256 / (kWidth + kHeight);
        put(x, y,
            {from.r + (to.r - from.r) * t / 256, from.g + (to.g - from.g) * t / 256,
             from.b + (to.b - from.b) * t / 256});
      }
    }
  }

  void fill(int x0, int y0, int w, int h, Rgb c) {
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) put(x, y, c);
    }
  }

  void ring(int cx, int cy, int outer, int inner, Rgb c) {
    for (int y = cy - outer; y <= cy + outer; ++y) {
      for (int x = cx - outer; x <= cx + outer; ++x) {
        const int d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        if (d <= outer * outer && d >= inner * inner) put(x, y, c);
      }
    }
  }

  // Text centred on cx, its top at y; scale: pixels per font pixel.
  void text(const std::string& s, int cx, int y, int scale, Rgb c) {
    const int advance = 6 * scale;
    int x = cx - (static_cast<int>(s.size()) * advance - scale) / 2;
    for (char ch : s) {
      if (const Glyph* g = glyph_of(ch)) {
        for (int row = 0; row < 7; ++row) {
          for (int col = 0; col < 5; ++col) {
            if (g->rows[row] & (0x10 >> col)) fill(x + col * scale, y + row * scale, scale, scale, c);
          }
        }
      }
      x += advance;
    }
  }

  bool write_jpeg(const std::string& path) const {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = kWidth;
    info.image_height = kHeight;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kQuality, TRUE);
    // Fixed Huffman tables, no optimisation: the same bytes on every run.
    info.optimize_coding = FALSE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(&pixels_[static_cast<std::size_t>(info.next_scanline) * kWidth * 3]);
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(out) == 0;
  }

 private:
  std::vector<uint8_t> pixels_;
};

struct Picture {
  const char* file;
  const char* title;
  const char* subtitle;
  Rgb from, to;
  bool ring;
};

constexpr Picture kPictures[] = {
    // The store's news image named by attestation (x-img).
    {"store.jpeg", "ZEF NEWS", "STORE", {16, 40, 120}, {40, 160, 220}, false},
    // The current event's picture.
    {"event.jpeg", "EVENT", "ZEF", {120, 16, 24}, {240, 150, 40}, true},
    // The three pictures of the rotating news program.
    {"news1.jpeg", "NEWS 1", "ZEF", {20, 90, 40}, {150, 220, 90}, false},
    {"news2.jpeg", "NEWS 2", "ZEF", {80, 20, 110}, {210, 110, 220}, false},
    {"news3.jpeg", "NEWS 3", "ZEF", {100, 70, 10}, {230, 210, 80}, false},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-sim-pictures OUTPUT_DIRECTORY\n");
    return 2;
  }
  const Rgb white{255, 255, 255}, band{0, 0, 0};
  for (const Picture& p : kPictures) {
    Canvas c;
    c.gradient(p.from, p.to);
    if (p.ring) c.ring(kWidth - 48, 40, 28, 20, {255, 230, 120});
    c.fill(0, 52, kWidth, 60, {band.r + p.from.r / 2, band.g + p.from.g / 2, band.b + p.from.b / 2});
    c.text(p.title, kWidth / 2, 68, 4, white);
    c.text(std::string(p.subtitle) + " SIMULATED", kWidth / 2, 140, 2, white);
    const std::string path = std::string(argv[1]) + "/" + p.file;
    if (!c.write_jpeg(path)) {
      std::fprintf(stderr, "make-sim-pictures: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
