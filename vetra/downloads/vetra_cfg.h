// CVetraCfg: download of the game's configuration files from the lobby
// host, on a thread of its own; the game polls state and error.
//
// State: 2 idle or finished, 1 requested or running, 3 failed.
// Error: 0 none, -1 no answer, -2 a file could not be written.
//
// Not yet in the library: the download itself.  A request fails at once as
// one whose server does not answer (state 3, error -1).
#pragma once

#include <cstdint>
#include <mutex>

#include "vetra.h"

class CVetraCfg {
 public:
  static constexpr int32_t kStateRunning = 1;
  static constexpr int32_t kStateIdle = 2;
  static constexpr int32_t kStateFailed = 3;
  static constexpr int32_t kErrorNoAnswer = -1;

  CVetraCfg() = default;
  virtual ~CVetraCfg() = default;
  CVetraCfg(const CVetraCfg&) = delete;
  CVetraCfg& operator=(const CVetraCfg&) = delete;

  int GetCfg();
  int32_t GetState() const;
  int32_t GetError() const;

 private:
  mutable std::mutex mutex_;  // guards state and error
  int32_t state_ = kStateIdle;
  int32_t error_ = 0;
};

// The library's configuration download.
extern VETRA_API CVetraCfg g_Cfg;
