#include "vetra/downloads/vetra_news.h"

int CVetraNews::GetImage(const char* /*directory*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  error_ = kErrorUnreachable;
  state_ = kStateFailed;
  return 0;
}

int32_t CVetraNews::GetState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

int32_t CVetraNews::GetError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

extern "C" {

VETRA_API int VetraNews_GetImage(const char* directory) { return g_News.GetImage(directory); }
VETRA_API int VetraNews_GetState(void) { return g_News.GetState(); }
VETRA_API int VetraNews_GetError(void) { return g_News.GetError(); }

}  // extern "C"
