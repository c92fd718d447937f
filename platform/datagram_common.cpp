// The datagram seam's common part: fault counting for every network, and
// the OS's network on plat::Socket, which already hides the OS.
#include <cerrno>
#include <new>
#include <utility>

#include "platform/adapters.h"
#include "platform/datagram.h"
#include "platform/fault_countdown.h"

namespace plat {
namespace {

// A socket that asks the countdown before each call and fails the call
// without reaching the network's socket when told so.
class FaultingDatagramSocket final : public DatagramSocket {
 public:
  FaultingDatagramSocket(std::unique_ptr<DatagramSocket> inner, FaultCountdown& faults, std::string subject)
      : inner_(std::move(inner)), faults_(faults), subject_(std::move(subject)) {}

  bool bind(uint16_t port) override {
    if (fail(SeamOp::kUdpBind, SocketError::address_in_use)) return false;
    return passed(inner_->bind(port));
  }
  bool set_broadcast(bool on) override {
    if (fail(SeamOp::kUdpSend, SocketError::network_unreachable)) return false;
    return passed(inner_->set_broadcast(on));
  }
  std::optional<Ipv4Endpoint> local_endpoint() override { return inner_->local_endpoint(); }
  int send_to(const Ipv4Endpoint& to, const void* data, size_t len) override {
    if (fail(SeamOp::kUdpSend, SocketError::network_unreachable)) return -1;
    return passed(inner_->send_to(to, data, len));
  }
  int recv_from(void* buf, size_t len, Ipv4Endpoint* from) override {
    if (fail(SeamOp::kUdpReceive, SocketError::connection_reset)) return -1;
    return passed(inner_->recv_from(buf, len, from));
  }
  WaitResult wait_readable(int timeout_ms) override {
    if (fail(SeamOp::kUdpReceive, SocketError::connection_reset)) return WaitResult::error;
    const WaitResult result = inner_->wait_readable(timeout_ms);
    if (result == WaitResult::error) injected_ = 0;
    return result;
  }
  // The last failure's code, injected or the socket's own.
  int last_error() const override { return injected_ != 0 ? injected_ : inner_->last_error(); }

 private:
  bool fail(SeamOp op, SocketError kind) {
    if (!faults_.active() || !faults_.fail_this(op, subject_)) return false;
    injected_ = socket_error_code(kind);
    return true;
  }
  // A call of the socket's own that failed has the newer code.
  bool passed(bool ok) {
    if (!ok) injected_ = 0;
    return ok;
  }
  int passed(int count) {
    if (count < 0) injected_ = 0;
    return count;
  }

  std::unique_ptr<DatagramSocket> inner_;
  FaultCountdown& faults_;
  const std::string subject_;
  // The code of the failure injected last, until the socket's own next
  // failure; a socket belongs to one thread at a time, as the network's own
  // do.
  int injected_ = 0;
};

class OsDatagramSocket final : public DatagramSocket {
 public:
  explicit OsDatagramSocket(Socket socket) : socket_(std::move(socket)) {}

  bool bind(uint16_t port) override { return socket_.bind(port); }
  bool set_broadcast(bool on) override { return socket_.set_broadcast(on); }
  std::optional<Ipv4Endpoint> local_endpoint() override { return socket_.local_endpoint(); }
  int send_to(const Ipv4Endpoint& to, const void* data, size_t len) override { return socket_.send_to(to, data, len); }
  int recv_from(void* buf, size_t len, Ipv4Endpoint* from) override { return socket_.recv_from(buf, len, from); }
  WaitResult wait_readable(int timeout_ms) override { return socket_.wait_readable(timeout_ms); }
  int last_error() const override { return socket_.last_error(); }

 private:
  Socket socket_;
};

class OsDatagramNetwork final : public DatagramNetwork {
 protected:
  std::unique_ptr<DatagramSocket> open_socket(int* os_error) override {
    Socket socket = Socket::udp();
    if (!socket.valid()) {
      if (os_error != nullptr) *os_error = socket.last_error();
      return nullptr;
    }
    return std::make_unique<OsDatagramSocket>(std::move(socket));
  }
  std::string subject() const override { return "os"; }

 public:
  std::optional<Ipv4Address> host_address() override {
    const std::optional<Ipv4Address> named = resolve_ipv4(host_name());
    if (named && (*named)[0] != 127) return named;
    AdapterInfo adapter;
    if (first_adapter(&adapter)) {
      const std::optional<Ipv4Address> first = parse_dotted_ipv4(adapter.ipv4);
      if (first && (*first)[0] != 127) return first;
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<DatagramSocket> DatagramNetwork::open_udp(int* os_error) {
  if (os_error != nullptr) *os_error = 0;
  FaultCountdown& faults = datagram_fault_countdown();
  if (!faults.active()) return open_socket(os_error);
  const std::string who = subject();
  if (faults.fail_this(SeamOp::kUdpOpen, who)) {
    if (os_error != nullptr) *os_error = socket_error_code(SocketError::other);
    return nullptr;
  }
  std::unique_ptr<DatagramSocket> socket = open_socket(os_error);
  if (socket == nullptr) return nullptr;
  return std::make_unique<FaultingDatagramSocket>(std::move(socket), faults, who);
}

DatagramNetwork& os_datagram_network() {
  // Never destroyed (sockets may be opened from static destructors), and
  // not on the heap either: the object holds no state, and a library
  // loaded and unloaded again must not leave an allocation behind each time.
  alignas(OsDatagramNetwork) static unsigned char storage[sizeof(OsDatagramNetwork)];
  static OsDatagramNetwork* network = new (storage) OsDatagramNetwork;
  return *network;
}

}  // namespace plat
