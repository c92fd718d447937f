#include "sim/service/sample_pictures.h"

namespace svcsim {

std::string sample_picture(std::string_view name) {
  const SamplePicture* chosen = &kSamplePictures[0];
  for (std::size_t i = 0; i < kSamplePictureCount; ++i) {
    if (name == kSamplePictures[i].name) chosen = &kSamplePictures[i];
  }
  return std::string(reinterpret_cast<const char*>(chosen->bytes), chosen->size);
}

}  // namespace svcsim
