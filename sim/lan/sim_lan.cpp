// SimLan: hosts, sockets, the delivery of delayed datagrams, and faults.
#include "sim/lan/sim_lan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace lansim {
namespace {

// The errors the sockets report, as the OS's socket layer numbers them.
const int kErrAddressInUse = plat::socket_error_code(plat::SocketError::address_in_use);
const int kErrAccess = plat::socket_error_code(plat::SocketError::access_denied);
const int kErrInvalid = plat::socket_error_code(plat::SocketError::other);

// 65535 bytes of total IPv4 length, less a 20-byte IP header and an 8-byte UDP header.
constexpr size_t kMaxDatagram = 65507;  // the largest UDP payload over IPv4
constexpr uint16_t kFirstEphemeralPort = 49152;

struct Datagram {
  plat::Ipv4Endpoint from;
  std::vector<uint8_t> bytes;
};

class SimSocket;
class HostNetwork;

}  // namespace

struct SimLan::Impl {
  struct Host {
    plat::Ipv4Address addr;
    // Not owning: a socket enters itself in Take and leaves in its destructor, both under mu.
    std::map<uint16_t, SimSocket*> bound;  // port -> socket
    uint16_t next_port = kFirstEphemeralPort;
    std::unique_ptr<HostNetwork> network;
  };
  // Names host and port rather than a socket, so the receiver is looked up when the datagram falls
  // due. A socket closed in the meantime is simply not found, and one bound in the meantime gets
  // it.
  struct Pending {
    int64_t due_ms;
    Host* host;
    uint16_t port;
    Datagram datagram;
  };

  explicit Impl(plat::Clock& c) : clock(c) {}

  bool Hears(const Host& from, const Host& to) const;
  bool Lose();
  void Enqueue(Host& host, uint16_t port, Datagram datagram);  // mu held
  void DeliveryMain(plat::ClockThread part);

  plat::Clock& clock;
  std::mutex mu;  // guards everything below and every socket's state
  std::vector<std::unique_ptr<Host>> hosts;
  unsigned loss_percent = 0;
  uint32_t rng = 1;
  int delay_ms = 0;
  bool partitioned = false;
  std::vector<std::vector<plat::Ipv4Address>> groups;
  Stats stats;
  // Delayed datagrams and the thread that hands them over when due.
  std::vector<Pending> pending;
  // Goes up with each datagram added to pending, so the delivery thread can tell a new arrival
  // from the ones it is already waiting for.
  uint64_t pending_changes = 0;
  bool stopping = false;
  std::condition_variable delivery_wake;
  std::thread delivery;
};

namespace {

class SimSocket final : public plat::DatagramSocket {
 public:
  SimSocket(SimLan::Impl& lan, SimLan::Impl::Host& host) : lan_(lan), host_(host) {}
  ~SimSocket() override {
    std::lock_guard<std::mutex> lock(lan_.mu);
    // Once the entry is gone, Enqueue can no longer reach this object; an unbound socket has no
    // entry to remove.
    if (port_ != 0) host_.bound.erase(port_);
  }

  bool bind(uint16_t port) override {
    std::lock_guard<std::mutex> lock(lan_.mu);
    // A socket keeps its first port for life, including one that send_to picked for it.
    if (port_ != 0) return Fail(kErrInvalid);
    if (port == 0) return BindEphemeral();
    if (host_.bound.count(port) != 0) return Fail(kErrAddressInUse);
    Take(port);
    return true;
  }

  bool set_broadcast(bool on) override {
    std::lock_guard<std::mutex> lock(lan_.mu);
    broadcast_ = on;
    return true;
  }

  std::optional<plat::Ipv4Endpoint> local_endpoint() override {
    std::lock_guard<std::mutex> lock(lan_.mu);
    return plat::Ipv4Endpoint{plat::kIpv4Any, port_};
  }

  // Returns len once the datagram is accepted, even if it is then cut, lost or finds no bound
  // port, so the sender gets no sign of a drop. Only bad arguments, a broadcast without permission
  // or a lack of free ports give -1.
  int send_to(const plat::Ipv4Endpoint& to, const void* data, size_t len) override {
    std::lock_guard<std::mutex> lock(lan_.mu);
    if (data == nullptr && len > 0) return FailCount(kErrInvalid);
    if (len > kMaxDatagram) return FailCount(kErrInvalid);
    const bool to_all = to.addr == plat::kIpv4Broadcast;
    if (to_all && !broadcast_) return FailCount(kErrAccess);
    // Must come before the datagram is built, since its sender endpoint carries port_ and replies
    // go there. The checks above run first, so a refused send takes no port.
    if (port_ == 0 && !BindEphemeral()) return -1;
    // Counted once per call, while cut, lost and delivered are counted per receiving host: a
    // broadcast on a LAN of three hosts adds 1 here and up to 3 to delivered.
    ++lan_.stats.sent;
    const auto* p = static_cast<const uint8_t*>(data);
    const Datagram datagram{plat::Ipv4Endpoint{host_.addr, port_}, std::vector<uint8_t>(p, p + len)};
    for (const auto& host : lan_.hosts) {
      const bool own = host.get() == &host_;
      const bool addressed = to_all || to.addr == host->addr || (own && to.addr == plat::kIpv4Loopback);
      if (!addressed) continue;
      // Traffic to the sender's own host skips partition, loss and delay, and draws no random
      // number.
      if (!own) {
        if (!lan_.Hears(host_, *host)) {
          ++lan_.stats.cut;
          continue;
        }
        if (lan_.Lose()) {
          ++lan_.stats.lost;
          continue;
        }
        if (lan_.delay_ms > 0) {
          // The due time is fixed here, and partition and loss have already been decided; later
          // changes to those settings do not touch a datagram in flight.
          lan_.pending.push_back({lan_.clock.now_ms() + lan_.delay_ms, host.get(), to.port, datagram});
          ++lan_.pending_changes;
          lan_.delivery_wake.notify_all();
          continue;
        }
      }
      lan_.Enqueue(*host, to.port, datagram);
    }
    return static_cast<int>(len);
  }

  int recv_from(void* buf, size_t len, plat::Ipv4Endpoint* from) override {
    std::unique_lock<std::mutex> lock(lan_.mu);
    if (buf == nullptr && len > 0) return FailCount(kErrInvalid);
    lan_.clock.wait(lock, ready_, [this] { return !queue_.empty(); });
    Datagram datagram = std::move(queue_.front());
    queue_.pop_front();
    // One call consumes one whole datagram. With a 4-byte buffer and 10 bytes queued, 4 are copied
    // and the other 6 are discarded.
    const size_t n = std::min(len, datagram.bytes.size());
    if (n > 0) std::memcpy(buf, datagram.bytes.data(), n);
    if (from != nullptr) *from = datagram.from;
    return static_cast<int>(n);
  }

  plat::WaitResult wait_readable(int timeout_ms) override {
    std::unique_lock<std::mutex> lock(lan_.mu);
    const auto has_one = [this] { return !queue_.empty(); };
    if (timeout_ms < 0) {
      lan_.clock.wait(lock, ready_, has_one);
    } else {
      lan_.clock.wait_ms(lock, ready_, timeout_ms, has_one);
    }
    // Judged by the queue itself, so a datagram that arrives right at the time-out still counts as
    // readable.
    return queue_.empty() ? plat::WaitResult::timed_out : plat::WaitResult::readable;
  }

  // Takes no lock, hence the atomic. A successful call does not clear the value, so it means
  // something only after a failure.
  int last_error() const override { return error_.load(std::memory_order_relaxed); }

  // The LAN's side, lan_.mu held.
  void Deliver(Datagram datagram) {
    queue_.push_back(std::move(datagram));
    ready_.notify_all();
  }

 private:
  bool Fail(int code) {
    error_.store(code, std::memory_order_relaxed);
    return false;
  }
  int FailCount(int code) {
    Fail(code);
    return -1;
  }
  // Tries each of the 16384 ports from 49152 to 65535 at most once, starting after the last one
  // handed out and wrapping at the top. mu must be held.
  bool BindEphemeral() {
    for (int tries = 0; tries < 65536 - kFirstEphemeralPort; ++tries) {
      const uint16_t port = host_.next_port;
      host_.next_port = port == 65535 ? kFirstEphemeralPort : static_cast<uint16_t>(port + 1);
      if (host_.bound.count(port) == 0) {
        Take(port);
        return true;
      }
    }
    return Fail(kErrAddressInUse);
  }
  void Take(uint16_t port) {
    port_ = port;
    host_.bound[port] = this;
  }

  SimLan::Impl& lan_;
  SimLan::Impl::Host& host_;
  uint16_t port_ = 0;  // 0: not bound
  bool broadcast_ = false;
  std::deque<Datagram> queue_;
  std::condition_variable ready_;
  std::atomic<int> error_{0};
};

class HostNetwork final : public plat::DatagramNetwork {
 public:
  HostNetwork(SimLan::Impl& lan, SimLan::Impl::Host& host) : lan_(lan), host_(host) {}
  plat::ClockThread enrol_receiver() override { return lan_.clock.enrol(); }
  std::optional<plat::Ipv4Address> host_address() override { return host_.addr; }

 protected:
  std::unique_ptr<plat::DatagramSocket> open_socket(int* os_error) override {
    if (os_error != nullptr) *os_error = 0;
    return std::make_unique<SimSocket>(lan_, host_);
  }
  std::string subject() const override { return plat::to_dotted(host_.addr); }

 private:
  SimLan::Impl& lan_;
  SimLan::Impl::Host& host_;
};

}  // namespace

// Two hosts hear each other if some group lists both, so groups may overlap. During a partition, a
// host in no group is cut off from the others.
bool SimLan::Impl::Hears(const Host& from, const Host& to) const {
  if (!partitioned) return true;
  for (const auto& group : groups) {
    const bool has_from = std::find(group.begin(), group.end(), from.addr) != group.end();
    const bool has_to = std::find(group.begin(), group.end(), to.addr) != group.end();
    if (has_from && has_to) return true;
  }
  return false;
}

bool SimLan::Impl::Lose() {
  // Without loss the generator stands still, so lossless traffic does not shift the later
  // sequence.
  if (loss_percent == 0) return false;
  // xorshift32: small, and the same on every platform.
  rng ^= rng << 13;
  rng ^= rng >> 17;
  rng ^= rng << 5;
  // Seed 1 gives 270369 as its first draw, remainder 69: lost at 70 percent, kept at 69. At 100
  // percent each draw loses.
  return rng % 100 < loss_percent;
}

void SimLan::Impl::Enqueue(Host& host, uint16_t port, Datagram datagram) {
  const auto it = host.bound.find(port);
  if (it == host.bound.end()) return;  // nobody holds the port: lost, as UDP loses it
  ++stats.delivered;
  it->second->Deliver(std::move(datagram));
}

// Runs with mu held except while waiting. Each round hands over what is due, then sleeps until the
// earliest remaining due time, a new datagram or the stop.
void SimLan::Impl::DeliveryMain(plat::ClockThread part) {
  part.attach();
  std::unique_lock<std::mutex> lock(mu);
  while (!stopping) {
    if (pending.empty()) {
      clock.wait(lock, delivery_wake, [this] { return stopping || !pending.empty(); });
      continue;
    }
    const int64_t now = clock.now_ms();
    // In the order sent, among those due.
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->due_ms <= now) {
        Enqueue(*it->host, it->port, std::move(it->datagram));
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    // Nothing is left to time, and front() below needs an element; the wait at the top of the loop
    // takes over.
    if (pending.empty()) continue;
    int64_t next = pending.front().due_ms;
    // The front is not always the earliest, because the delay can be lowered between sends: one
    // sent at 0 with delay 100 and one at 10 with delay 20 are due at 100 and 30.
    for (const Pending& p : pending) next = std::min(next, p.due_ms);
    const uint64_t seen = pending_changes;
    // Due datagrams were removed above, so the time-out is above zero. The predicate compares the
    // counter because pending is already non-empty and would end the wait at once.
    clock.wait_ms(lock, delivery_wake, static_cast<int>(next - now),
                  [this, seen] { return stopping || pending_changes != seen; });
  }
}

SimLan::SimLan(plat::Clock& clock) : impl_(std::make_unique<Impl>(clock)) {
  impl_->delivery = std::thread(&Impl::DeliveryMain, impl_.get(), clock.enrol());
}

// Datagrams still pending are dropped. The join must finish before impl_ goes, as the thread uses
// it; sockets refer to it too and lock its mutex when destroyed, so they must be gone first.
SimLan::~SimLan() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->delivery_wake.notify_all();
  impl_->delivery.join();
}

plat::DatagramNetwork& SimLan::AddHost(const plat::Ipv4Address& addr) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (const auto& host : impl_->hosts) {
    // Adding an address twice returns the existing network, with its sockets and port counter
    // untouched.
    if (host->addr == addr) return *host->network;
  }
  // Allocated on its own so that its address holds while the vector grows; sockets, the network
  // and pending datagrams keep plain pointers or references to it.
  auto host = std::make_unique<Impl::Host>();
  host->addr = addr;
  host->network = std::make_unique<HostNetwork>(*impl_, *host);
  impl_->hosts.push_back(std::move(host));
  return *impl_->hosts.back()->network;
}

// Also restarts the random sequence, so the same seed and the same order of sends lose the same
// datagrams.
void SimLan::SetLoss(unsigned percent, uint32_t seed) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->loss_percent = std::min(percent, 100u);
  impl_->rng = seed == 0 ? 1 : seed;  // xorshift never leaves 0
}

void SimLan::SetDelay(int ms) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->delay_ms = std::max(ms, 0);
}

// Replaces any earlier grouping. An empty list cuts each host off from the others.
void SimLan::Partition(const std::vector<std::vector<plat::Ipv4Address>>& groups) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->groups = groups;
  impl_->partitioned = true;
}

void SimLan::Heal() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->groups.clear();
  impl_->partitioned = false;
}

SimLan::Stats SimLan::GetStats() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->stats;
}

}  // namespace lansim
