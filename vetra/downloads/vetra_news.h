// CVetraNews: the rotating news pictures of the operator's news server,
// saved as files in a directory the game names, on a thread of its own;
// the game polls state and error.
//
// The news server (the setting news.server, port 80) answers
// /vetra/server/news.php?gid=666 with one picture URL in an "x-img: "
// header line and moves on to its next picture with every request.  The
// list is read until the server names its first picture again (at most
// eight), turned so that it begins with the picture the registry value
// FastVetraImage names, and each picture is fetched and saved in turn as
// news.jpg, event.jpg, eventmenu.jpg, news.jpg, ... (the name follows the
// count of pictures saved since load).
//
// State: 2 idle or finished, 1 requested or running, 3 failed.
// Error: 0 none, -1 no list (registry value missing, news server not
// reachable, no picture named), a picture host not reachable, or an answer
// without a header separator, other than 200 or cut (as the configuration
// download reads a cut answer, CRawHttp::WholeFileBody); -2 a file not
// writable.
// A later picture that is saved sets state 2 again; error keeps the last
// failure.  A picture file is replaced only by a whole picture.
//
// Threads: the game's thread starts and polls; the download thread writes
// state and error under the object's lock, and reads the directory under
// it (a request while the thread runs replaces it for the pictures not
// saved yet).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "vetra.h"
#include "vetra/downloads/raw_http.h"
#include "vetra/core/worker_thread.h"

class CVetraNews {
 public:
  static constexpr int32_t kStateRunning = 1;
  static constexpr int32_t kStateIdle = 2;
  static constexpr int32_t kStateFailed = 3;
  static constexpr int32_t kErrorUnreachable = -1;
  static constexpr int32_t kErrorNotWritable = -2;
  static constexpr int kMaxImages = 8;
  static constexpr size_t kUrlBytes = 256;
  static constexpr size_t kListAnswerBytes = 1024;
  static constexpr size_t kBufferBytes = 1024000;
  static constexpr const char* kRegistryKey = "Software\\kesto\\zef\\param";
  static constexpr const char* kRegistryValue = "FastVetraImage";
  static constexpr const char* kDefaultServer = "192.168.0.110";

  CVetraNews();
  virtual ~CVetraNews();
  CVetraNews(const CVetraNews&) = delete;
  CVetraNews& operator=(const CVetraNews&) = delete;

  // Requests the pictures into directory (state 1); starts the thread
  // unless one runs.
  int GetImage(const char* directory);
  int32_t GetState() const;
  int32_t GetError() const;

  // The list of the last run, in display order.
  std::vector<std::string> Images() const;
  // The file name the next picture is saved under.
  static const char* FileName(int files_written);

  void WaitUntilIdle();
  CRawHttp& Client() { return client_; }

 private:
  void Main();
  bool BuildList();
  int32_t SavePicture(const std::string& url, char* buffer, bool* host_missing);

  CRawHttp client_;
  mutable std::mutex mutex_;  // guards state, error, the directory, the list and the thread
  int32_t state_ = kStateIdle;
  int32_t error_ = 0;
  bool running_ = false;
  std::string directory_;
  bool list_loaded_ = false;
  std::vector<std::string> images_;
  int files_written_ = 0;  // download thread only
  CWorkerThread worker_;
};

// The library's news picture download.
extern VETRA_API CVetraNews g_News;
