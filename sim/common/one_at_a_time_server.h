// A TCP server for the simulated programs that answer one request per
// connection and close (the check-in program, the HTTP/1.0 file server):
// it listens on a real socket, takes one connection at a time on its own
// thread and hands it to serve_one().  Every wait is cut into short slices
// so stop() ends the thread within a fraction of a second, whatever a
// client does.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/socket.h"

namespace simnet {

class OneAtATimeServer {
 public:
  OneAtATimeServer(const OneAtATimeServer&) = delete;
  OneAtATimeServer& operator=(const OneAtATimeServer&) = delete;

  // Listens on address:port (port 0: any free port).  false when the
  // address cannot be had.
  bool start(const plat::Ipv4Address& address, uint16_t port);
  // Ends the serving thread and closes the listener.  Every derived class
  // calls it in its own destructor, before its part of the object goes.
  void stop();
  uint16_t port() const { return port_; }

 protected:
  OneAtATimeServer();
  virtual ~OneAtATimeServer();

  // Serves one accepted connection, on the serving thread.
  virtual void serve_one(plat::Socket& connection) = 0;

  bool stopping() const { return stopping_.load(); }

  enum class ReadEnd {
    done,     // the end text came, or the limit, the time-out, the peer's close
    broken,   // waiting on the connection failed
    stopped,  // stop() was asked for
  };
  // Appends what the client sends to *text until it holds `end`, max bytes
  // in all, or the client stayed silent for timeout_ms.
  ReadEnd read_until(plat::Socket& connection, const std::string& end, size_t max, int timeout_ms,
                     std::string* text) const;
  // Sleeps ms in short slices; false when stop() was asked for.
  bool pause(int ms) const;
  // Reads and drops what comes until the client closes (or stop()).
  void wait_for_close(plat::Socket& connection) const;

 private:
  void serve();

  plat::NetScope net_;
  plat::Socket listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace simnet
