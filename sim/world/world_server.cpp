/*
 * Keeps one UDP socket and a list of what arrived on it, both under one lock. The methods that
 * read or send first drain the socket into packets_, so the default peer is the sender of the
 * newest datagram. send_words(), acknowledge() and command() all end in send(), while send_from()
 * uses a socket of its own. start() has to succeed before packets can arrive.
 */
#include "sim/world/world_server.h"

#include <chrono>
#include <thread>

namespace worldsim {

namespace {
// Room for any datagram: a longer one than the protocol's is recorded whole.
constexpr size_t kMaxDatagram = 65536;
constexpr int kSliceMs = 20;
}  // namespace

Words Datagram::words() const {
  Words w{};
  // Byte i lands in word i / 4, lowest byte first: 54 52 56 5A in hex becomes 0x5A565254, which is
  // kMagic. Bytes past the 32nd are ignored.
  for (size_t i = 0; i < bytes.size() && i < 32; ++i) w[i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
  return w;
}

WorldServer::~WorldServer() { stop(); }

bool WorldServer::start(const plat::Ipv4Address& address, uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  socket_ = plat::Socket::udp();
  // Non-blocking mode is essential: take_waiting_locked() reads until nothing is left, and a
  // blocking socket would hang there with the lock held.
  if (!socket_.valid() || !socket_.bind(port, address) || !socket_.set_nonblocking(true)) {
    socket_.close();
    return false;
  }
  // Asked back from the socket because port 0 lets the system choose.
  const auto local = socket_.local_endpoint();
  if (!local) {
    socket_.close();
    return false;
  }
  address_ = address;
  port_ = local->port;
  packets_.clear();
  return true;
}

void WorldServer::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The recorded packets and the port stay readable; the next successful start() clears and
  // replaces them.
  socket_.close();
}

size_t WorldServer::take_waiting_locked() {
  std::vector<uint8_t> buffer(kMaxDatagram);
  for (;;) {
    Datagram d;
    const int n = socket_.recv_from(buffer.data(), buffer.size(), &d.from);
    // A negative result ends the drain, whether nothing is waiting or the read failed. 0 is an
    // empty datagram and is recorded.
    if (n < 0) break;
    d.bytes.assign(buffer.begin(), buffer.begin() + n);
    packets_.push_back(std::move(d));
  }
  return packets_.size();
}

size_t WorldServer::take_waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return take_waiting_locked();
}

bool WorldServer::wait_for_packets(size_t count, int timeout_ms) {
  // The lock is free during each sleep. Time is counted in slices: a timeout of 50 looks at 0, 20,
  // 40 and 60 ms.
  for (int waited = 0;; waited += kSliceMs) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (take_waiting_locked() >= count) return true;
    }
    if (waited >= timeout_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
  }
}

std::vector<Datagram> WorldServer::packets() {
  std::lock_guard<std::mutex> lock(mutex_);
  take_waiting_locked();
  return packets_;
}

std::optional<plat::Ipv4Endpoint> WorldServer::last_sender_locked() const {
  if (packets_.empty()) return std::nullopt;
  return packets_.back().from;
}

std::vector<uint8_t> WorldServer::encode(const Words& words) {
  std::vector<uint8_t> bytes(32);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
  return bytes;
}

bool WorldServer::send(const std::vector<uint8_t>& bytes, const std::optional<plat::Ipv4Endpoint>& to) {
  std::lock_guard<std::mutex> lock(mutex_);
  take_waiting_locked();
  const auto peer = to ? to : last_sender_locked();
  if (!peer) return false;
  return socket_.send_to(*peer, bytes.data(), bytes.size()) == static_cast<int>(bytes.size());
}

bool WorldServer::send_words(const Words& words, const std::optional<plat::Ipv4Endpoint>& to) {
  return send(encode(words), to);
}

bool WorldServer::acknowledge(uint32_t status) { return send_words({kMagic, kTypeReport, status, 0, 0, 0, 0, 0}); }

bool WorldServer::command(uint32_t type) { return send_words({kMagic, type, 0, 0, 0, 0, 0, 0}); }

bool WorldServer::send_from(const plat::Ipv4Address& from, const std::vector<uint8_t>& bytes) {
  std::optional<plat::Ipv4Endpoint> peer;
  {
    // The lock is needed only to find the peer; the send below uses a separate socket, so the
    // receiver sees another source address.
    std::lock_guard<std::mutex> lock(mutex_);
    take_waiting_locked();
    peer = last_sender_locked();
  }
  if (!peer) return false;
  plat::Socket stranger = plat::Socket::udp();
  if (!stranger.valid() || !stranger.bind(0, from)) return false;
  return stranger.send_to(*peer, bytes.data(), bytes.size()) == static_cast<int>(bytes.size());
}

}  // namespace worldsim
