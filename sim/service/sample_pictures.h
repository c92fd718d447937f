// The simulated operator service's sample pictures: small baseline JPEG
// files (JFIF, 320 x 180, three components) that any viewer opens, drawn
// by pictures/make_pictures.cpp and kept in pictures/.  The service serves
// them under /news/ for every name a test or the simulator has not set
// (set_news_image):
//
//   store.jpeg                        the store's news image (attestation's x-img)
//   event.jpeg                        the current event's picture
//   news1.jpeg, news2.jpeg, news3.jpeg the rotating news program's pictures
//
// and store.jpeg for any other name.  The bytes are built into the
// program (pictures/embed_pictures.cmake), so they need no file at run
// time and stay valid for the life of the process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace svcsim {

struct SamplePicture {
  const char* name;  // file name under /news/, e.g. "event.jpeg"
  const unsigned char* bytes;
  std::size_t size;  // bytes
};

// Every sample picture, store.jpeg first.
extern const SamplePicture kSamplePictures[];
extern const std::size_t kSamplePictureCount;

// The picture served as /news/<name> when none was set: the sample of that
// name, else store.jpeg.
std::string sample_picture(std::string_view name);

}  // namespace svcsim
