#include "sim/rawhttp/file_server.h"

#include <algorithm>

namespace rawhttpsim {

namespace {

constexpr size_t kMaxHead = 8192;
constexpr int kHeadTimeoutMs = 5000;
constexpr const char* kNewsPath = "/vetra/server/news.php";

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

std::string answer(int status, const std::string& extra_headers, const std::string& body) {
  return "HTTP/1.0 " + std::to_string(status) + " " + reason(status) + "\r\n" + extra_headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

FileServer::FileServer() = default;

// The server thread runs serve_one() on this class's members, so it has to end before they are
// destroyed; the base destructor would come too late.
FileServer::~FileServer() { stop(); }

void FileServer::set_file(const std::string& path, const std::string& bytes, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_[path] = {status, bytes};
}

void FileServer::remove_file(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_.erase(path);
}

void FileServer::set_raw_answer(const std::string& path, const std::string& bytes, AnswerEnd end) {
  std::lock_guard<std::mutex> lock(mutex_);
  raw_answers_[path] = {bytes, end};
}

void FileServer::set_news_rotation(const std::vector<std::string>& urls) {
  std::lock_guard<std::mutex> lock(mutex_);
  rotation_ = urls;
  next_ = 0;
}

void FileServer::set_news_position(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keeps next_ below the size of the list, as serve_one() indexes with it unchecked: with three
  // URLs, index 4 becomes 1.
  next_ = rotation_.empty() ? 0 : index % rotation_.size();
}

std::vector<std::string> FileServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> FileServer::request_heads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return heads_;
}

void FileServer::clear_requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
  heads_.clear();
}

void FileServer::serve_one(plat::Socket& connection) {
  std::string head;
  if (read_until(connection, "\r\n\r\n", kMaxHead, kHeadTimeoutMs, &head) != ReadEnd::done) return;
  const std::string line = head.substr(0, head.find("\r\n"));
  // "GET <target> HTTP/1.0"
  const size_t first = line.find(' ');
  const size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
  const std::string target =
      first == std::string::npos
          ? std::string()
          : line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  const std::string path = target.substr(0, target.find('?'));

  std::string out;
  AnswerEnd end = AnswerEnd::Close;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(line);
    heads_.push_back(head);
    const auto raw = raw_answers_.find(path);
    const auto file = files_.find(path);
    if (raw != raw_answers_.end()) {
      out = raw->second.first;
      end = raw->second.second;
    } else if (file != files_.end()) {
      out = answer(file->second.first, "Content-Type: application/octet-stream\r\n", file->second.second);
    } else if (path == kNewsPath) {
      std::string header;
      if (!rotation_.empty()) {
        header = "x-img: " + rotation_[next_] + "\r\n";
        next_ = (next_ + 1) % rotation_.size();
      }
      out = answer(200, header + "Content-Type: text/html\r\n", "");
    } else {
      out = answer(404, "Content-Type: text/html\r\n", "<html><body>404 Not Found</body></html>\n");
    }
  }
  connection.send_all(out.data(), out.size());
  if (end == AnswerEnd::Stall) {
    wait_for_close(connection);
    return;
  }
  connection.shutdown_both();
}

}  // namespace rawhttpsim
