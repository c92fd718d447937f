// CVetraCfg: the game's configuration files, fetched from the lobby host on
// a thread of its own; the game polls state and error.
//
// Five files, in this order, each from http://<lobby host>/zefconfig<path>
// and written twice below the game's base directory, to <base>/download<path>
// and to <base><path> (the folders must exist):
//     /zef/cfg/config.cfg, /zef/cfg/skill.cfg, /zefmp/cfg/config.cfg,
//     /zefmp/cfg/battle.cfg, /zefmp/cfg/mission.cfg
// The list is walked once per process: a failed file stops the run, and
// the next request starts again with that file.
//
// State: 2 idle or finished (after each file), 1 requested or running,
// 3 failed.  Error: 0 none, -1 no answer (host not found, no connection,
// nothing received, no header separator, an answer other than 200, or a
// cut one: fewer body bytes than its Content-Length, an answer without one
// that ended other than by the server's close, one ended by the unload, one
// larger than the buffer), -2 a file could not be written.  A file is
// replaced only by a whole one.
//
// Threads: the game's thread starts and polls; the download thread writes
// state and error under the object's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "vetra.h"
#include "vetra/downloads/raw_http.h"
#include "vetra/core/worker_thread.h"

// What the configuration download reads of the game state when it starts:
// the lobby host it downloads from and the game's base directory it writes
// under (the game module's fields, or a test's).
struct CfgGameFields {
  const char (&lobby_host)[128];
  const char (&base_dir)[260];

  template <typename Game>
  static CfgGameFields Of(Game& game) {
    return CfgGameFields{game.lobby_host, game.base_dir};
  }
};

class CVetraCfg {
 public:
  static constexpr int32_t kStateRunning = 1;
  static constexpr int32_t kStateIdle = 2;
  static constexpr int32_t kStateFailed = 3;
  static constexpr int32_t kErrorNoAnswer = -1;
  static constexpr int32_t kErrorNotWritable = -2;
  static constexpr size_t kBufferBytes = 1024000;
  static constexpr int kFileCount = 5;
  static const char* const kFiles[kFileCount];

  explicit CVetraCfg(const CfgGameFields& game);
  virtual ~CVetraCfg();
  CVetraCfg(const CVetraCfg&) = delete;
  CVetraCfg& operator=(const CVetraCfg&) = delete;

  // Requests the download (state 1); starts the thread unless one runs.
  int GetCfg();
  int32_t GetState() const;
  int32_t GetError() const;
  // The index of the next file to fetch.
  int NextFile() const;

  // Waits for a running download to end (tests, and the destructor).
  void WaitUntilIdle();
  CRawHttp& Client() { return client_; }

 private:
  void Main();

  const CfgGameFields game_;
  // 0, or the error of the file.
  int32_t FetchFile(int index, const std::string& host, const std::string& base, char* buffer);

  CRawHttp client_;
  mutable std::mutex mutex_;  // guards everything below
  int32_t state_ = kStateIdle;
  int32_t error_ = 0;
  int next_file_ = 0;
  std::string host_;  // the lobby host and the game's base directory,
  std::string base_;  // taken from the game state at the request
  bool running_ = false;
  CWorkerThread worker_;
};

// The library's configuration download.
extern VETRA_API CVetraCfg g_Cfg;
