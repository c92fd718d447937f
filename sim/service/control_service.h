// The control interface of the simulated operator service: an HTTP server
// on a loopback address through which another process (a test program
// under Wine, which cannot link the service itself) creates simulated
// services and lobby stores in this process and calls their methods.  The
// wire format is in control_wire.h; the client is sim/service/remote.
//
// Objects are named by the id the creating call answers: "s<n>" a service,
// "l<n>" a lobby store (in memory only), "b<n>" a blob (a long argument sent
// in pieces).  A test program deletes its objects when it ends; what a
// program that died left behind is dropped when it is in the way: a start on
// the address and port a forgotten service still holds stops that service
// (two live services never share an address, as ctest runs the port-80
// suites one at a time), and when the number of services or stores reaches
// its limit the one unused longest goes.
//
// Services are started on loopback addresses (127.0.0.0/8) only.
//
// Threads: calls are served on the server's connection threads; the object
// table is guarded by one mutex, never held while an object's method runs.
#pragma once

#include <memory>
#include <string>

namespace svcsim {

class ControlService {
 public:
  ControlService();
  ~ControlService();  // stop()
  ControlService(const ControlService&) = delete;
  ControlService& operator=(const ControlService&) = delete;

  // Listens on ip:port (a loopback address; port 0: an ephemeral port).
  bool start(const std::string& ip, int port);
  int port() const;
  // Stops listening and drops every object.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ip is a dotted IPv4 address in 127.0.0.0/8.
bool is_loopback_ipv4(const std::string& ip);

}  // namespace svcsim
