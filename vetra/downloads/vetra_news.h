// CVetraNews: download of the rotating news pictures from the news server
// into a directory the game names, on a thread of its own; the game polls
// state and error.
//
// State: 2 idle or finished, 1 requested or running, 3 failed.
// Error: 0 none, -1 list or server unreachable, -2 file not writable.
//
// Not yet in the library: the download itself.  A request fails at once as
// one whose news server cannot be reached (state 3, error -1).
#pragma once

#include <cstdint>
#include <mutex>

#include "vetra.h"

class CVetraNews {
 public:
  static constexpr int32_t kStateRunning = 1;
  static constexpr int32_t kStateIdle = 2;
  static constexpr int32_t kStateFailed = 3;
  static constexpr int32_t kErrorUnreachable = -1;

  CVetraNews() = default;
  virtual ~CVetraNews() = default;
  CVetraNews(const CVetraNews&) = delete;
  CVetraNews& operator=(const CVetraNews&) = delete;

  int GetImage(const char* directory);
  int32_t GetState() const;
  int32_t GetError() const;

 private:
  mutable std::mutex mutex_;  // guards state and error
  int32_t state_ = kStateIdle;
  int32_t error_ = 0;
};

// The library's news picture download.
extern VETRA_API CVetraNews g_News;
