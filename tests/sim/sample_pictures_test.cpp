// The simulated service's sample pictures are JPEG files a viewer opens:
// whole marker layout, the size they declare, and (with libjpeg) a clean
// decode of a drawn picture; and the checker itself refuses what a viewer
// would not open.
#include "sim/service/sample_pictures.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/sim/jpeg_check.h"

namespace {

constexpr int kWidth = 320, kHeight = 180;

std::string bytes_of(const svcsim::SamplePicture& p) {
  return std::string(reinterpret_cast<const char*>(p.bytes), p.size);
}

TEST(SamplePictures, EachIsABaselineJpegOfItsDeclaredSize) {
  const char* const names[] = {"store.jpeg", "event.jpeg", "news1.jpeg", "news2.jpeg", "news3.jpeg"};
  ASSERT_EQ(svcsim::kSamplePictureCount, std::size(names));
  for (std::size_t i = 0; i < svcsim::kSamplePictureCount; ++i) {
    const svcsim::SamplePicture& p = svcsim::kSamplePictures[i];
    SCOPED_TRACE(p.name);
    EXPECT_STREQ(p.name, names[i]);
    // A few KiB: a real picture, small enough for every test to serve.
    EXPECT_GT(p.size, 1000u);
    EXPECT_LT(p.size, 16384u);
    const std::string bytes = bytes_of(p);
    EXPECT_EQ(svcsim::sample_picture(p.name), bytes);

    const jpegcheck::Layout layout = jpegcheck::read_jpeg_layout(bytes);
    EXPECT_EQ(layout.fault, "");
    EXPECT_TRUE(layout.jfif);
    EXPECT_TRUE(layout.baseline);
    EXPECT_EQ(layout.width, kWidth);
    EXPECT_EQ(layout.height, kHeight);
    EXPECT_EQ(layout.components, 3);
#ifdef ZEF_TEST_LIBJPEG
    const jpegcheck::Decoded d = jpegcheck::decode_jpeg(bytes);
    EXPECT_EQ(d.fault, "");
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.width, kWidth);
    EXPECT_EQ(d.height, kHeight);
    EXPECT_EQ(d.components, 3);
    // White text on a coloured ground, not one flat colour.
    EXPECT_GT(d.brightest - d.darkest, 128);
#endif
  }
  // Each picture is a picture of its own.
  for (std::size_t i = 1; i < svcsim::kSamplePictureCount; ++i) {
    EXPECT_NE(bytes_of(svcsim::kSamplePictures[i]), bytes_of(svcsim::kSamplePictures[0]));
  }
  EXPECT_EQ(svcsim::sample_picture("anything-else.jpg"), bytes_of(svcsim::kSamplePictures[0]));
}

TEST(SamplePictures, TheCheckerRefusesWhatAViewerCannotOpen) {
  const std::string good = svcsim::sample_picture("store.jpeg");
  // The marker outline alone: SOI, JFIF APP0, a comment, EOI.
  const std::string outline(
      "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
      "\xFF\xFE\x00\x0AZEF NEWS\xFF\xD9",
      34);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"the marker outline of a JPEG", outline},
      {"cut in the headers", good.substr(0, 100)},
      {"cut in the scan", good.substr(0, good.size() / 2)},
      {"EOI missing", good.substr(0, good.size() - 2)},
      {"bytes after EOI", good + "tail"},
      {"not a JPEG", "\x89PNG\r\n\x1A\n" + good},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(jpegcheck::read_jpeg_layout(c.bytes).fault, "");
  }
}

}  // namespace
