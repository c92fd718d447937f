// The HTTP server under the operator service: cpp-httplib parses requests
// and writes responses, but the connections are served by our own loop, so
// that every wait on a connection (the next request, a slow request head, a
// full send buffer, a fault's pause) ends soon after stop is requested.
// cpp-httplib's own loop waits out its keep-alive and read time-outs, which
// would hold stop() for seconds.
#pragma once

#include <atomic>

#include <httplib.h>

namespace svcsim::internal {

// The request announces a body.  None is ever read: the request is answered
// from its head, and the connection is closed after the answer.
bool carries_body(const httplib::Request& req);

class HttpServer final : public httplib::Server {
 public:
  HttpServer();

  // Set before httplib::Server::stop(); connections end at their next wait.
  void request_stop() { stopping_.store(true); }
  bool stopping() const { return stopping_.load(); }
  // Sleeps ms in short steps; false (early) when stop was requested.
  bool pause(int ms) const;
  // Every connection accepted from now on adds one to *counter, which must
  // outlive the server.
  void count_connections_in(std::atomic<unsigned long>* counter) { connections_ = counter; }

 private:
  // cpp-httplib's entry for each accepted connection, on a pool thread:
  // our loop, with the library's process_request for each request.
  bool process_and_close_socket(socket_t sock) override;

  std::atomic<bool> stopping_{false};
  std::atomic<unsigned long>* connections_ = nullptr;
};

}  // namespace svcsim::internal
