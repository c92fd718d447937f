// CUdpSocket: the mission LAN's UDP socket, and CMissionLanSocket, the
// receive side that hands every datagram to the mission LAN controller.
//
// The LAN has no request and no answer: each cabinet broadcasts its member
// record to 255.255.255.255, port 30001, and listens on that port.  One
// socket sends (no bind needed), one socket bound to the port receives.
//
// The sockets come from a plat::DatagramNetwork: the OS's by default, a
// simulated LAN in tests.
//
// Threads: a socket belongs to one thread at a time (the send socket to
// whoever holds the controller's lock, the receive socket to the receive
// thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/datagram.h"
#include "vetra/lan/lan_member.h"

class CUdpSocket {
 public:
  static constexpr uint16_t kLanPort = 30001;
  // The receive buffer: anything longer is cut to it (and then not a member
  // record, whose length is exactly 200).
  static constexpr size_t kReceiveBufferSize = 2048;

  explicit CUdpSocket(plat::DatagramNetwork& network = plat::os_datagram_network());
  virtual ~CUdpSocket();  // closes the socket
  CUdpSocket(const CUdpSocket&) = delete;
  CUdpSocket& operator=(const CUdpSocket&) = delete;

  // Makes an IPv4 UDP socket (closing one made before).  This wrapper
  // carries datagrams only: the mission LAN never asks for a stream.
  bool Create();
  bool IsOpen() const { return socket_ != nullptr; }
  // Binds to the wildcard address and the port (0: the OS picks one).
  bool Bind(uint16_t port);
  // The port the socket is bound to; 0 when unknown.
  uint16_t LocalPort();

  // Switches broadcasting on (again on every call, as a socket option may
  // have been reset) and sends the bytes to 255.255.255.255 at the port.
  // false when there is no socket or the send fails.
  bool Broadcast(uint16_t port, const void* bytes, size_t length);
  // One datagram to one address; false when there is no socket or the send
  // fails.
  bool SendTo(const plat::Ipv4Endpoint& to, const void* bytes, size_t length);

  // Zeroes the buffer, waits for one datagram, at most wait_ms milliseconds
  // of real time (negative: no limit), and hands it to OnReceive with its
  // source address and length.  false when nothing came in time, there is
  // no socket, or the receive failed (then LastError() holds the code).
  bool Receive(uint8_t* buffer, size_t size, int wait_ms = -1);

  // Closes the socket; nothing when there is none.
  void Close();

  // The OS error code of the last failure (0: none so far).
  int LastError() const { return last_error_; }

 protected:
  // Every datagram Receive takes: from its sender, length 0..size bytes.
  // The base does nothing.
  virtual void OnReceive(const LAN_ADDRESS& from, const uint8_t* bytes, int length);

 private:
  bool Fail();

  plat::DatagramNetwork& network_;
  std::unique_ptr<plat::DatagramSocket> socket_;
  int last_error_ = 0;
};

// Who takes the datagrams of a CMissionLanSocket: the mission LAN controller.
class CLanDatagramHandler {
 public:
  // Called on the receive thread for every datagram, whatever its length
  // (0 to the receive buffer's size) and sender: outside input.  MUST read
  // no byte at or beyond length; MAY take the controller's lock.
  virtual void HandleDatagram(const LAN_ADDRESS& from, const uint8_t* bytes, int length) = 0;

 protected:
  ~CLanDatagramHandler() = default;
};

class CMissionLanSocket : public CUdpSocket {
 public:
  explicit CMissionLanSocket(CLanDatagramHandler& handler, plat::DatagramNetwork& network = plat::os_datagram_network())
      : CUdpSocket(network), handler_(handler) {}

 protected:
  void OnReceive(const LAN_ADDRESS& from, const uint8_t* bytes, int length) override {
    handler_.HandleDatagram(from, bytes, length);
  }

 private:
  CLanDatagramHandler& handler_;
};
