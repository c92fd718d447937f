#include "vetra/downloads/vetra_cfg.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/thread.h"
#include "vetra/http/download_file.h"

const char* const CVetraCfg::kFiles[kFileCount] = {
    "/zef/cfg/config.cfg",   "/zef/cfg/skill.cfg",     "/zefmp/cfg/config.cfg",
    "/zefmp/cfg/battle.cfg", "/zefmp/cfg/mission.cfg",
};

namespace {

// Writes the body to path, replacing the file only when all of it is
// written.
bool write_whole(const std::string& path, const char* body, size_t length) {
  CDownloadFile file(path, path + ".part");
  if (!file.Open()) return false;
  file.Write(body, length);
  return file.Replace();
}

}  // namespace

CVetraCfg::CVetraCfg(const CfgGameFields& game) : game_(game) {}

CVetraCfg::~CVetraCfg() {
  if (worker_.ReleaseAtExit()) return;
  client_.RequestStop();
  WaitUntilIdle();
}

int CVetraCfg::GetCfg() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = kStateRunning;
  if (running_) return 0;  // the running download carries on with its list
  // Where from and where to, as the game state has them now.
  host_.assign(game_.lobby_host, strnlen(game_.lobby_host, sizeof game_.lobby_host));
  base_.assign(game_.base_dir, strnlen(game_.base_dir, sizeof game_.base_dir));
  running_ = true;
  if (!worker_.Start([this] { Main(); })) {
    running_ = false;
    state_ = kStateFailed;
    error_ = kErrorNoAnswer;
  }
  return 0;
}

int32_t CVetraCfg::GetState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

int32_t CVetraCfg::GetError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

int CVetraCfg::NextFile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_file_;
}

void CVetraCfg::WaitUntilIdle() { worker_.Join(mutex_); }

void CVetraCfg::Main() {
  plat::set_this_thread_name("vetra-cfg");
  auto buffer = std::make_unique<char[]>(kBufferBytes);
  for (;;) {
    int index;
    std::string host;
    std::string base;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      index = next_file_;
      host = host_;
      base = base_;
      if (index >= kFileCount) {
        // All five are here: a request after a complete run has nothing
        // left to fetch and is finished at once.
        state_ = kStateIdle;
        running_ = false;
        return;
      }
    }
    const int32_t result = FetchFile(index, host, base, buffer.get());
    std::lock_guard<std::mutex> lock(mutex_);
    if (result != 0) {
      // The last state and the end of the run are one step: a request that
      // finds the run going is answered by it, one after it starts anew (a
      // request between the two would wait at state 1 for no thread).
      error_ = result;
      state_ = kStateFailed;
      running_ = false;
      return;
    }
    next_file_ = index + 1;
    state_ = kStateIdle;
  }
}

int32_t CVetraCfg::FetchFile(int index, const std::string& host, const std::string& base, char* buffer) {
  const char* file = kFiles[index];
  const std::string url = "http://" + host + "/zefconfig" + file;
  auto connection = client_.OpenUrl(url.c_str());
  if (!connection) return kErrorNoAnswer;
  RawHttpEnd end = RawHttpEnd::kNoConnection;
  const size_t received = client_.Exchange(*connection, buffer, kBufferBytes, &end);
  CRawHttp::Close(std::move(connection));
  const char* body = nullptr;
  size_t body_length = 0;
  // A cut body is never a file, nor is an error page: the file that failed
  // replaces nothing, and the next request starts with it again.
  if (!CRawHttp::WholeFileBody(buffer, received, end, &body, &body_length)) return kErrorNoAnswer;
  if (!write_whole(base + "/download" + file, body, body_length)) return kErrorNotWritable;
  if (!write_whole(base + file, body, body_length)) return kErrorNotWritable;
  return 0;
}
