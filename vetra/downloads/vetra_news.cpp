#include "vetra/downloads/vetra_news.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/thread.h"
#include "vetra/http/download_file.h"

namespace {

constexpr const char* kNewsPath = "/vetra/server/news.php";
constexpr int kGameId = 666;
const char* const kFileNames[] = {"news.jpg", "event.jpg", "eventmenu.jpg"};

// The picture URL of a news answer: the text behind "x-img: " up to the
// end of its line; empty when there is none, or it does not fit the list.
std::string image_of(const char* answer, size_t length) {
  static constexpr char kHeader[] = "x-img: ";
  const std::string text(answer, length);
  const size_t at = text.find(kHeader);
  if (at == std::string::npos) return {};
  const size_t begin = at + sizeof kHeader - 1;
  const size_t end = text.find_first_of("\r\n", begin);
  // A header line without its end was cut on the way: its URL may be too.
  if (end == std::string::npos) return {};
  std::string url = text.substr(begin, end - begin);
  if (url.size() >= CVetraNews::kUrlBytes) return {};
  return url;
}

}  // namespace

CVetraNews::CVetraNews() = default;

CVetraNews::~CVetraNews() {
  if (worker_.ReleaseAtExit()) return;
  // The stop must come before the wait: it ends the receive loop at its next slice, while waiting
  // alone could last until the receive timeout of a silent server.
  client_.RequestStop();
  WaitUntilIdle();
}

const char* CVetraNews::FileName(int files_written) { return kFileNames[files_written % 3]; }

int CVetraNews::GetImage(const char* directory) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = kStateRunning;
  directory_ = directory != nullptr ? std::string(directory, strnlen(directory, 4096)) : std::string();
  if (running_) return 0;
  running_ = true;
  if (!worker_.Start([this] { Main(); })) {
    running_ = false;
    state_ = kStateFailed;
    error_ = kErrorUnreachable;
  }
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

std::vector<std::string> CVetraNews::Images() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return images_;
}

void CVetraNews::WaitUntilIdle() { worker_.Join(mutex_); }

bool CVetraNews::BuildList() {
  const auto key = plat::RegistryKey::open(kRegistryKey);
  if (!key) return false;
  // Without this value the run fails before a request is sent, even when the news server is
  // reachable.
  const auto first_shown = key->get_string(kRegistryValue, kUrlBytes);
  if (!first_shown) return false;

  const std::string server = plat::setting_or("news.server", kDefaultServer);
  char path[128];
  std::snprintf(path, sizeof path, "%s?gid=%d", kNewsPath, kGameId);
  std::vector<std::string> found;
  size_t start = 0;
  char answer[kListAnswerBytes];
  for (int i = 0; i < kMaxImages; ++i) {
    auto connection = client_.OpenHost(server.c_str(), path);
    if (!connection) break;
    const size_t received = client_.Exchange(*connection, answer, sizeof answer);
    CRawHttp::Close(std::move(connection));
    // A server that names no picture (or cannot be reached) ends the list.
    const std::string url = image_of(answer, received);
    if (url.empty()) break;
    if (i > 0 && url == found.front()) break;  // round again: the list is complete
    // If the server does not name the registry's picture, start stays 0 and the server's order is
    // kept.
    if (url == *first_shown) start = found.size();
    found.push_back(url);
  }
  if (found.empty()) return false;
  std::vector<std::string> list;
  // With A, B, C found and B in the registry, start is 1 and the indices 1, 2, 0 give B, C, A.
  for (size_t k = 0; k < found.size(); ++k) list.push_back(found[(start + k) % found.size()]);
  std::lock_guard<std::mutex> lock(mutex_);
  images_ = std::move(list);
  list_loaded_ = true;
  return true;
}

int32_t CVetraNews::SavePicture(const std::string& url, char* buffer, bool* host_missing) {
  auto connection = client_.OpenUrl(url.c_str());
  *host_missing = !connection;
  if (!connection) return kErrorUnreachable;
  RawHttpEnd end = RawHttpEnd::kNoConnection;
  const size_t received = client_.Exchange(*connection, buffer, kBufferBytes, &end);
  CRawHttp::Close(std::move(connection));
  const char* body = nullptr;
  size_t body_length = 0;
  // A cut picture is never saved, nor an error page: the file keeps the
  // picture it had.
  if (!CRawHttp::WholeFileBody(buffer, received, end, &body, &body_length)) return kErrorUnreachable;
  std::string directory;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    directory = directory_;
  }
  const std::string path = directory + "/" + FileName(files_written_);
  CDownloadFile file(path, path + ".part");
  if (!file.Open()) return kErrorNotWritable;
  file.Write(body, body_length);
  if (!file.Replace()) return kErrorNotWritable;
  ++files_written_;
  return 0;
}

void CVetraNews::Main() {
  plat::set_this_thread_name("vetra-news");
  if (!BuildList()) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = kStateFailed;
    error_ = kErrorUnreachable;
    running_ = false;
    return;
  }
  auto buffer = std::make_unique<char[]>(kBufferBytes);
  const std::vector<std::string> images = Images();
  for (size_t k = 0; k < images.size(); ++k) {
    bool host_missing = false;
    const int32_t result = SavePicture(images[k], buffer.get(), &host_missing);
    std::lock_guard<std::mutex> lock(mutex_);
    if (result == 0) {
      state_ = kStateIdle;
    } else {
      error_ = result;
      state_ = kStateFailed;
    }
    // A picture whose host is not found ends the run, as the unload does;
    // a bad or cut answer or an unwritable file only loses its picture.
    // The last state and the end of the run are one step: a request that
    // finds the run going is answered by it, one after it starts anew (a
    // request between the two would wait at state 1 for no thread).
    if (host_missing || client_.Stopping() || k + 1 == images.size()) {
      running_ = false;
      return;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;  // no picture listed (the list step fails that run first)
}
