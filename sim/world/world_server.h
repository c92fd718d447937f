// A simulated world server: the UDP peer of a battle server's report, on a
// real socket, for tests.
//
// It records every datagram that reaches its port (sender and bytes) and
// answers only when asked: an acknowledgement with a status, a command, or
// any bytes, to the sender of the last report or to a given address.  The
// packet layout it speaks (eight little-endian 32-bit words, magic 'ZVRT')
// is written out here again on purpose: the peer does not take the
// library's word for the protocol.
//
// There is no thread: datagrams are taken off the socket when the test asks
// (take_waiting, wait_for_packets).  On loopback a datagram is in the
// receiving socket once the sender's send returned, so what a test stepped
// the sender through is there to take at once.
//
// Threads: every method may be called from any thread (one lock).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/socket.h"

namespace worldsim {

inline constexpr uint32_t kMagic = 0x5A565254;  // 'Z' 'V' 'R' 'T' as one word
inline constexpr uint32_t kTypeReport = 4096;   // a report; also the type of its acknowledgement
inline constexpr uint32_t kTypeRestartLauncher = 8192;
inline constexpr uint32_t kTypeStop = 12288;
inline constexpr uint32_t kTypeRestartScript = 16384;
inline constexpr uint32_t kStatusGoOn = 400;

using Words = std::array<uint32_t, 8>;

struct Datagram {
  plat::Ipv4Endpoint from;
  std::vector<uint8_t> bytes;
  // The first eight words (missing bytes read as 0).
  Words words() const;
};

class WorldServer {
 public:
  WorldServer() = default;
  ~WorldServer();
  WorldServer(const WorldServer&) = delete;
  WorldServer& operator=(const WorldServer&) = delete;

  // Binds address:port (port 0: any free port).  false when it cannot.
  bool start(const plat::Ipv4Address& address = plat::kIpv4Loopback, uint16_t port = 0);
  void stop();
  uint16_t port() const { return port_; }
  plat::Ipv4Endpoint endpoint() const { return {address_, port_}; }

  // Takes the datagrams waiting now, without waiting; the count recorded
  // in all.
  size_t take_waiting();
  // Takes datagrams until count have been recorded in all, waiting at most
  // timeout_ms of real time for them.
  bool wait_for_packets(size_t count, int timeout_ms);
  // Everything recorded so far, oldest first (after take_waiting()).
  std::vector<Datagram> packets();

  // Sends bytes to `to`, or to the sender of the last datagram recorded.
  // false when nothing has been recorded yet or the send failed.
  bool send(const std::vector<uint8_t>& bytes, const std::optional<plat::Ipv4Endpoint>& to = std::nullopt);
  bool send_words(const Words& words, const std::optional<plat::Ipv4Endpoint>& to = std::nullopt);
  // An acknowledgement of a report with this status.
  bool acknowledge(uint32_t status);
  // A command (kTypeRestartLauncher, kTypeStop, kTypeRestartScript, or any
  // other type).
  bool command(uint32_t type);
  // The bytes sent from another address of this machine (a loopback
  // address other than the server's), to the last sender: a stranger.
  bool send_from(const plat::Ipv4Address& from, const std::vector<uint8_t>& bytes);

  static std::vector<uint8_t> encode(const Words& words);

 private:
  size_t take_waiting_locked();
  std::optional<plat::Ipv4Endpoint> last_sender_locked() const;

  std::mutex mutex_;
  plat::NetScope net_;
  plat::Socket socket_;
  plat::Ipv4Address address_ = plat::kIpv4Loopback;
  uint16_t port_ = 0;
  std::vector<Datagram> packets_;
};

}  // namespace worldsim
