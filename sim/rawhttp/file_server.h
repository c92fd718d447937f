// A simulated HTTP/1.0 file server on a real socket, for the configuration
// download and the news pictures: the operator's servers that hand out
// whole files and close the connection.
//
// Each connection carries one request (its head is read up to the empty
// line) and gets one answer, after which the server closes:
//  - a path set with set_file: "HTTP/1.0 <status> ...", Content-Type and
//    Content-Length, then the bytes;
//  - the news program (default "/vetra/server/news.php", any query): an
//    empty 200 answer with the header "x-img: <url>" naming the next URL
//    of the rotation set with set_news_rotation (round and round);
//  - anything else: 404 with a small HTML body.
// A path set with set_raw_answer gets exactly the bytes given (status line
// and headers included, so an answer can promise more than it brings), and
// then the end asked for: the close, or silence with the connection kept
// open until the client closes it (or the server stops).
// Every request is recorded: its line, and its head as the bytes that came.
//
// Threads: every method may be called from any thread; the server answers
// one connection at a time on its own thread; stop() (and the destructor)
// ends it within a fraction of a second.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "sim/common/one_at_a_time_server.h"

namespace rawhttpsim {

// How the server ends a raw answer.
enum class AnswerEnd {
  Close,  // closes the connection after the bytes
  Stall,  // sends nothing more and keeps the connection open
};

class FileServer : public simnet::OneAtATimeServer {
 public:
  FileServer();
  ~FileServer() override;
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  bool start(const plat::Ipv4Address& address, uint16_t port = 80) { return OneAtATimeServer::start(address, port); }

  void set_file(const std::string& path, const std::string& bytes, int status = 200);
  void remove_file(const std::string& path);
  // The answer to path, byte for byte, then its end; it goes before a file
  // and the news program of the same path.
  void set_raw_answer(const std::string& path, const std::string& bytes, AnswerEnd end = AnswerEnd::Close);
  // The pictures the news program names in turn; empty: it names none.
  void set_news_rotation(const std::vector<std::string>& urls);
  // Where the rotation is: the index of the URL the next request gets.
  void set_news_position(size_t index);

  // The request lines so far ("GET /path HTTP/1.0"), oldest first.
  std::vector<std::string> requests() const;
  // The request heads so far, as the bytes that came up to and with the
  // empty line ("GET /path HTTP/1.0\r\n...\r\n\r\n"), oldest first.
  std::vector<std::string> request_heads() const;
  void clear_requests();

 private:
  void serve_one(plat::Socket& connection) override;

  mutable std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> files_;
  std::map<std::string, std::pair<std::string, AnswerEnd>> raw_answers_;
  std::vector<std::string> rotation_;
  size_t next_ = 0;
  std::vector<std::string> requests_;
  std::vector<std::string> heads_;
};

}  // namespace rawhttpsim
