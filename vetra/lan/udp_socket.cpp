/*
 * Wraps one datagram socket: Create opens it, Bind gives it a port to listen on, and Receive
 * passes what arrives to the virtual OnReceive. Sending or receiving without a socket just returns
 * false; a failed bind, send or receive goes through Fail, which records the error code.
 */
#include "vetra/lan/udp_socket.h"

#include <cstring>

CUdpSocket::CUdpSocket(plat::DatagramNetwork& network) : network_(network) {}

CUdpSocket::~CUdpSocket() { Close(); }

// Returns false so that a caller can end with it, as in bind(port) || Fail().
bool CUdpSocket::Fail() {
  if (socket_ != nullptr) last_error_ = socket_->last_error();
  return false;
}

bool CUdpSocket::Create() {
  Close();
  int error = 0;
  socket_ = network_.open_udp(&error);
  if (socket_ == nullptr) {
    // There is no socket for Fail to ask, so the code comes from open_udp.
    last_error_ = error;
    return false;
  }
  return true;
}

bool CUdpSocket::Bind(uint16_t port) {
  if (socket_ == nullptr) return false;
  return socket_->bind(port) || Fail();
}

uint16_t CUdpSocket::LocalPort() {
  if (socket_ == nullptr) return 0;
  const auto local = socket_->local_endpoint();
  return local ? local->port : 0;
}

bool CUdpSocket::Broadcast(uint16_t port, const void* bytes, size_t length) {
  if (socket_ == nullptr) return false;
  if (!socket_->set_broadcast(true)) return Fail();
  return SendTo(plat::Ipv4Endpoint{plat::kIpv4Broadcast, port}, bytes, length);
}

bool CUdpSocket::SendTo(const plat::Ipv4Endpoint& to, const void* bytes, size_t length) {
  if (socket_ == nullptr) return false;
  // Zero bytes sent is success; only a negative result is an error.
  return socket_->send_to(to, bytes, length) >= 0 || Fail();
}

bool CUdpSocket::Receive(uint8_t* buffer, size_t size, int wait_ms) {
  if (socket_ == nullptr || buffer == nullptr) return false;
  std::memset(buffer, 0, size);
  if (wait_ms >= 0) {
    const plat::WaitResult ready = socket_->wait_readable(wait_ms);
    // A timeout leaves last_error_ as it was, so an older code may still stand there.
    if (ready == plat::WaitResult::timed_out) return false;
    if (ready == plat::WaitResult::error) return Fail();
  }
  plat::Ipv4Endpoint from;
  const int length = socket_->recv_from(buffer, size, &from);
  if (length < 0) return Fail();
  // The seam reports at most size bytes: a longer datagram was cut.
  OnReceive(MakeLanAddress(from), buffer, length);
  return true;
}

void CUdpSocket::Close() { socket_.reset(); }

void CUdpSocket::OnReceive(const LAN_ADDRESS& /*from*/, const uint8_t* /*bytes*/, int /*length*/) {}
