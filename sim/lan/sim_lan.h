// SimLan: a store's LAN in one process, for tests of the mission LAN.
//
// Hosts with an IPv4 address each, UDP sockets on them, unicasts and
// broadcasts (to 255.255.255.255, heard by every host, the sender's own
// included, as an OS loops its broadcasts back), and faults on demand: loss,
// delay, partitions.
//
// Each host is a plat::DatagramNetwork: the code under test takes its
// sockets from its host as it would take them from the OS's network
// (plat::os_datagram_network()), so the code under test is the code that
// ships, down to the socket seam.  The sockets behave as the OS's do where
// the mission LAN looks: binding a port in use fails (address_in_use), a
// broadcast needs the broadcast switch (access_denied), a datagram to a port
// nobody holds is lost silently, a long datagram is cut to the receive
// buffer, a socket only binds the wildcard address.
//
// Time: every wait on a socket, and the delivery of delayed datagrams, goes
// through the LAN's clock.  On a plat::ManualClock a thread started with the
// part its host hands out (enrol_receiver) takes part in the clock's steps,
// so advance() returns only once every datagram due by then has been taken
// by its receiver and handled: N cabinets on one LAN run in virtual ticks,
// deterministically.  A timed wait on a socket counts its time on that clock
// too; a test that ends before the receivers have seen their stop flag
// releases the clock (ManualClock::release) first.
//
// Faults are drawn from a generator of the LAN's own, seeded, in the order
// the datagrams are sent.
//
// Threads: every method and every socket call is thread-safe (one lock for
// the whole LAN).  The LAN outlives its sockets; the clock outlives the LAN.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/datagram.h"
#include "platform/socket.h"

namespace lansim {

class SimLan {
 public:
  explicit SimLan(plat::Clock& clock = plat::system_clock());
  // Every socket of the LAN MUST be closed first.
  ~SimLan();
  SimLan(const SimLan&) = delete;
  SimLan& operator=(const SimLan&) = delete;

  // Plugs a host in (once per address; a second call hands out the same
  // host).  The network lives as long as the LAN.
  plat::DatagramNetwork& AddHost(const plat::Ipv4Address& addr);

  // Each datagram to each other host is lost with this chance, in percent
  // (0..100); seed restarts the generator.  A host always hears itself.
  void SetLoss(unsigned percent, uint32_t seed = 1);
  // Datagrams between hosts arrive this many milliseconds of the clock
  // after they were sent (0: at once).
  void SetDelay(int ms);
  // From now on two hosts hear each other only when one group names both;
  // a host no group names hears only itself.
  void Partition(const std::vector<std::vector<plat::Ipv4Address>>& groups);
  // Every host hears every other again.
  void Heal();

  struct Stats {
    uint64_t sent = 0;       // datagrams sent
    uint64_t delivered = 0;  // copies put into a receiver's queue
    uint64_t lost = 0;       // copies lost by SetLoss
    uint64_t cut = 0;        // copies held back by a partition
  };
  Stats GetStats();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lansim
