// Datagram network: UDP sockets behind an interface, so that code which only
// sends and receives datagrams can run on the OS's network or on a simulated
// one (several cabinets on one in-process LAN) without knowing which.
//
// os_datagram_network() hands out plat::Socket UDP sockets; a simulator
// derives its own network.  The calls, their results and their error
// reporting are those of plat::Socket (socket.h).
//
// Fault sweeps: every network counts its calls on datagram_fault_countdown()
// (fault_countdown.h) while that is active, whatever the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/socket.h"

namespace plat {

class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;  // closes the socket

  // Binds to port on the wildcard address (0: the network picks one).
  virtual bool bind(uint16_t port) = 0;
  virtual bool set_broadcast(bool on) = 0;
  // The address and port the socket is bound to.
  virtual std::optional<Ipv4Endpoint> local_endpoint() = 0;
  // One datagram to `to`; the count sent or -1.
  virtual int send_to(const Ipv4Endpoint& to, const void* data, size_t len) = 0;
  // One datagram, cut to len; its length or -1; the sender in *from.
  virtual int recv_from(void* buf, size_t len, Ipv4Endpoint* from) = 0;
  // Waits at most timeout_ms (negative: no limit) until a datagram waits.
  virtual WaitResult wait_readable(int timeout_ms) = 0;
  // The OS error code of the last failed call (0: none).
  virtual int last_error() const = 0;
};

class DatagramNetwork {
 public:
  virtual ~DatagramNetwork() = default;
  // A new UDP socket; null when none can be made, with the error code in
  // *os_error when given.
  std::unique_ptr<DatagramSocket> open_udp(int* os_error = nullptr);
  // The part in the steps of the network's clock (see ClockThread) of a
  // thread about to be started that will wait on this network's sockets.
  // A simulated network whose waits go through a stepping clock hands out a
  // real part, so that a step ends only once every datagram due has been
  // taken; the OS's network, whose waits do not, an empty one.
  virtual ClockThread enrol_receiver() { return ClockThread(); }
  // This host's IPv4 address, the source address the other hosts see on
  // its datagrams.  The OS's network takes the first address the host name
  // resolves to, but when that is a loopback address (Debian resolves the
  // host name to 127.0.1.1) or there is none, the first adapter's IPv4
  // address (adapters.h): a host that took a loopback address for its own
  // would not know its own broadcasts.  nullopt when neither gives one.  A
  // simulated host answers its address.
  virtual std::optional<Ipv4Address> host_address() = 0;

 protected:
  // The network's own socket; the same contract as open_udp.
  virtual std::unique_ptr<DatagramSocket> open_socket(int* os_error) = 0;
  // Who the sockets are for fault sweeps' messages: "os", a host address.
  virtual std::string subject() const = 0;
};

// The OS's network, for the life of the process.
DatagramNetwork& os_datagram_network();

}  // namespace plat
