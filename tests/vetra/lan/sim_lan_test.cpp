// The LAN sockets on the simulated store LAN: who hears a broadcast, bound
// ports, partitions, loss and delay; and a receive thread that takes part in
// a manual clock's steps, so that a step returns with every datagram due
// handled.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fault_countdown.h"
#include "platform/manual_clock.h"
#include "sim/lan/sim_lan.h"
#include "vetra/lan/member_table.h"
#include "vetra/lan/udp_socket.h"

namespace {

constexpr uint16_t kPort = CUdpSocket::kLanPort;

plat::Ipv4Address Cabinet(uint8_t n) { return {192, 0, 2, n}; }

class Recorder : public CLanDatagramHandler {
 public:
  void HandleDatagram(const LAN_ADDRESS& from, const uint8_t* bytes, int length) override {
    froms.push_back(LanEndpoint(from));
    lengths.push_back(length);
    (void)bytes;
  }
  std::vector<plat::Ipv4Endpoint> froms;
  std::vector<int> lengths;
};

// One cabinet's receive socket on the LAN port of its host.
struct Ear {
  Ear(plat::DatagramNetwork& network, uint16_t port = kPort) : socket(recorder, network) {
    EXPECT_TRUE(socket.Create());
    EXPECT_TRUE(socket.Bind(port));
  }
  // Takes what has arrived (nothing waits: delivery on a LAN without delay
  // is done when the send returns).
  size_t Drain() {
    std::vector<uint8_t> buffer(CUdpSocket::kReceiveBufferSize);
    while (socket.Receive(buffer.data(), buffer.size(), 0)) {
    }
    return recorder.lengths.size();
  }
  Recorder recorder;
  CMissionLanSocket socket;
};

LAN_MEMBER Record() {
  LAN_MEMBER record;
  ClearLanMember(record);
  record.in_use = 1;
  return record;
}

class SimLanTest : public ::testing::Test {
 protected:
  plat::ManualClock clock_;
  lansim::SimLan lan_{clock_};
};

// A broadcast to the LAN port reaches that port on every host, the
// sender's own included, from the sender's address and port; another port
// hears nothing.
TEST_F(SimLanTest, BroadcastReachesThePortOnEveryHost) {
  Ear a(lan_.AddHost(Cabinet(1))), b(lan_.AddHost(Cabinet(2))), c(lan_.AddHost(Cabinet(3)));
  Ear elsewhere(lan_.AddHost(Cabinet(4)), kPort + 1);
  CUdpSocket sender(lan_.AddHost(Cabinet(1)));
  ASSERT_TRUE(sender.Create());
  const LAN_MEMBER record = Record();
  ASSERT_TRUE(sender.Broadcast(kPort, &record, sizeof record));
  const uint16_t sender_port = sender.LocalPort();
  EXPECT_NE(sender_port, 0);
  for (Ear* ear : {&a, &b, &c}) {
    ASSERT_EQ(ear->Drain(), 1u);
    EXPECT_EQ(ear->recorder.lengths[0], static_cast<int>(kLanMemberSize));
    EXPECT_EQ(ear->recorder.froms[0], (plat::Ipv4Endpoint{Cabinet(1), sender_port}));
  }
  EXPECT_EQ(elsewhere.Drain(), 0u);
}

// The socket rules the LAN code meets on the OS, kept by the simulation.
TEST_F(SimLanTest, SocketsKeepTheOsRules) {
  plat::DatagramNetwork& host = lan_.AddHost(Cabinet(1));
  EXPECT_EQ(&lan_.AddHost(Cabinet(1)), &host);  // one host per address
  EXPECT_EQ(host.host_address(), Cabinet(1));
  Ear ear(host);

  // The LAN port once per host; another host has its own.
  CUdpSocket second(host);
  ASSERT_TRUE(second.Create());
  EXPECT_FALSE(second.Bind(kPort));
  EXPECT_EQ(plat::classify_socket_error(second.LastError()), plat::SocketError::address_in_use);
  Ear other_host(lan_.AddHost(Cabinet(2)));

  // A broadcast needs the switch.
  auto raw = host.open_udp();
  ASSERT_NE(raw, nullptr);
  const LAN_MEMBER record = Record();
  EXPECT_EQ(raw->send_to({plat::kIpv4Broadcast, kPort}, &record, sizeof record), -1);
  EXPECT_EQ(plat::classify_socket_error(raw->last_error()), plat::SocketError::access_denied);

  // Unicast: to one host, to the own host by loopback, to a port nobody
  // holds (lost, and the send still succeeds).
  EXPECT_EQ(raw->send_to({Cabinet(2), kPort}, &record, 5), 5);
  EXPECT_EQ(raw->send_to({plat::kIpv4Loopback, kPort}, &record, 7), 7);
  EXPECT_EQ(raw->send_to({Cabinet(2), 9}, &record, 9), 9);
  EXPECT_EQ(other_host.Drain(), 1u);
  EXPECT_EQ(other_host.recorder.lengths[0], 5);
  EXPECT_EQ(ear.Drain(), 1u);
  EXPECT_EQ(ear.recorder.lengths[0], 7);

  // A datagram longer than the buffer is cut to it.
  const std::vector<uint8_t> long_one(CUdpSocket::kReceiveBufferSize + 100, 1);
  EXPECT_EQ(raw->send_to({Cabinet(2), kPort}, long_one.data(), long_one.size()), static_cast<int>(long_one.size()));
  EXPECT_EQ(other_host.Drain(), 2u);
  EXPECT_EQ(other_host.recorder.lengths[1], static_cast<int>(CUdpSocket::kReceiveBufferSize));

  const lansim::SimLan::Stats stats = lan_.GetStats();
  EXPECT_EQ(stats.sent, 4u);
  EXPECT_EQ(stats.delivered, 3u);
}

// Who hears cabinet 1's broadcast, by partition.
TEST_F(SimLanTest, PartitionsDecideWhoHearsWhom) {
  Ear ears[] = {Ear(lan_.AddHost(Cabinet(1))), Ear(lan_.AddHost(Cabinet(2))), Ear(lan_.AddHost(Cabinet(3)))};
  CUdpSocket sender(lan_.AddHost(Cabinet(1)));
  ASSERT_TRUE(sender.Create());
  struct Case {
    const char* what;
    std::vector<std::vector<plat::Ipv4Address>> groups;
    bool heal;
    std::vector<size_t> heard;  // per cabinet, after this case
  };
  const Case cases[] = {
      {"one LAN", {}, true, {1, 1, 1}},
      {"cabinet 3 cut off", {{Cabinet(1), Cabinet(2)}, {Cabinet(3)}}, false, {2, 2, 1}},
      {"the sender named by no group hears only itself", {{Cabinet(2), Cabinet(3)}}, false, {3, 2, 1}},
      {"healed", {}, true, {4, 3, 2}},
  };
  const LAN_MEMBER record = Record();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.heal) {
      lan_.Heal();
    } else {
      lan_.Partition(c.groups);
    }
    ASSERT_TRUE(sender.Broadcast(kPort, &record, sizeof record));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(ears[i].Drain(), c.heard[i]) << "cabinet " << i + 1;
  }
}

// Loss is drawn per copy from the LAN's seeded generator: the same seed
// loses the same copies; a host always hears itself.
TEST_F(SimLanTest, LossIsSeededAndSparesTheSender) {
  const auto run = [&](uint32_t seed) {
    lansim::SimLan lan(clock_);
    Ear own(lan.AddHost(Cabinet(1))), other(lan.AddHost(Cabinet(2)));
    CUdpSocket sender(lan.AddHost(Cabinet(1)));
    EXPECT_TRUE(sender.Create());
    lan.SetLoss(30, seed);
    const LAN_MEMBER record = Record();
    std::vector<bool> heard;
    for (int i = 0; i < 200; ++i) {
      const size_t before = other.recorder.lengths.size();
      EXPECT_TRUE(sender.Broadcast(kPort, &record, sizeof record));
      heard.push_back(other.Drain() > before);
    }
    EXPECT_EQ(own.Drain(), 200u);
    const lansim::SimLan::Stats stats = lan.GetStats();
    EXPECT_EQ(stats.lost + other.recorder.lengths.size(), 200u);
    EXPECT_GT(stats.lost, 0u);
    EXPECT_LT(stats.lost, 200u);
    return heard;
  };
  EXPECT_EQ(run(7), run(7));
  EXPECT_NE(run(7), run(8));
}

// A delayed datagram arrives when the clock reaches its time, not before.
TEST_F(SimLanTest, DelayCountsOnTheClock) {
  Ear other(lan_.AddHost(Cabinet(2)));
  CUdpSocket sender(lan_.AddHost(Cabinet(1)));
  ASSERT_TRUE(sender.Create());
  lan_.SetDelay(250);
  const LAN_MEMBER record = Record();
  ASSERT_TRUE(sender.Broadcast(kPort, &record, sizeof record));
  ASSERT_TRUE(clock_.advance(100));
  ASSERT_TRUE(sender.Broadcast(kPort, &record, 10));
  struct Step {
    int ms;
    size_t heard;
  };
  const Step steps[] = {{149, 0}, {1, 1}, {99, 1}, {1, 2}};
  for (const Step& s : steps) {
    ASSERT_TRUE(clock_.advance(s.ms));
    EXPECT_EQ(other.Drain(), s.heard) << "at " << clock_.now_ms() << " ms";
  }
  EXPECT_EQ(other.recorder.lengths, (std::vector<int>{static_cast<int>(kLanMemberSize), 10}));
}

// The fault countdown at the datagram seam fails each call of a scenario in
// turn, the way the OS fails it, without the call reaching the network.
TEST_F(SimLanTest, SeamFaultsFailEachCallInTurn) {
  plat::DatagramNetwork& host = lan_.AddHost(Cabinet(1));
  const LAN_MEMBER record = Record();
  // Open and bind an ear, broadcast once, take the datagram: true when all
  // went through.
  Recorder recorder;
  Recorder bystanders;
  const auto scenario = [&] {
    // Another host's socket opened and bound meanwhile, as another thread
    // would (the library's own mission LAN on the OS's network): none of
    // its calls counts, and none fails.
    CMissionLanSocket bystander(bystanders, lan_.AddHost(Cabinet(9)));
    if (!bystander.Create() || !bystander.Bind(kPort)) return -1;
    CMissionLanSocket ear(recorder, host);
    if (!ear.Create() || !ear.Bind(kPort)) return ear.LastError();
    CUdpSocket sender(host);
    if (!sender.Create()) return sender.LastError();
    if (!sender.Broadcast(kPort, &record, sizeof record)) return sender.LastError();
    std::vector<uint8_t> buffer(CUdpSocket::kReceiveBufferSize);
    if (!ear.Receive(buffer.data(), buffer.size(), 0)) return ear.LastError();
    return 0;
  };
  // Only this host's calls count: the library's own mission LAN, opened at
  // load on the OS's network, may open and bind on its thread meanwhile.
  const std::string subject = "192.0.2.1";
  plat::FaultCountdown& faults = plat::datagram_fault_countdown();
  faults.count(subject);
  EXPECT_EQ(scenario(), 0);
  const uint64_t calls = faults.calls();
  faults.disarm();

  struct Expected {
    plat::SeamOp op;
    plat::SocketError kind;
  };
  // open, bind, open, broadcast switch, send, wait, receive
  const Expected expected[] = {
      {plat::SeamOp::kUdpOpen, plat::SocketError::other},
      {plat::SeamOp::kUdpBind, plat::SocketError::address_in_use},
      {plat::SeamOp::kUdpOpen, plat::SocketError::other},
      {plat::SeamOp::kUdpSend, plat::SocketError::network_unreachable},
      {plat::SeamOp::kUdpSend, plat::SocketError::network_unreachable},
      {plat::SeamOp::kUdpReceive, plat::SocketError::connection_reset},
      {plat::SeamOp::kUdpReceive, plat::SocketError::connection_reset},
  };
  ASSERT_EQ(calls, std::size(expected));
  for (uint64_t k = 1; k <= calls; ++k) {
    SCOPED_TRACE(k);
    const uint64_t sent_before = lan_.GetStats().sent;
    faults.arm(k, plat::FaultCountdown::Mode::kOnce, subject);
    const int error = scenario();
    faults.disarm();
    EXPECT_EQ(faults.failures(), 1u);
    EXPECT_EQ(faults.first_failure().op, expected[k - 1].op);
    EXPECT_EQ(faults.first_failure().subject, subject);
    EXPECT_EQ(plat::classify_socket_error(error), expected[k - 1].kind);
    // A failed send reaches nobody.
    const bool sent = k > 5;
    EXPECT_EQ(lan_.GetStats().sent - sent_before, sent ? 1u : 0u);
  }
}

// A member table with a receive thread on the simulated LAN, wired as the
// mission LAN wires its own: the thread takes part in the clock's steps, so
// a step returns with every datagram due stored, and the test reads the
// table without waiting.
class Listener : public CMemberTable, public CLanDatagramHandler {
 public:
  Listener(plat::ManualClock& clock, plat::DatagramNetwork& network) : CMemberTable(&clock), network_(network) {}
  ~Listener() override { StopThread(); }
  void Start() { StartThread(network_.enrol_receiver()); }

  int Run() override {
    CMissionLanSocket socket(*this, network_);
    if (!socket.Create() || !socket.Bind(kPort)) return 0;
    std::vector<uint8_t> buffer(CUdpSocket::kReceiveBufferSize);
    while (!StopRequested()) socket.Receive(buffer.data(), buffer.size(), 100);
    return 0;
  }
  void HandleDatagram(const LAN_ADDRESS& from, const uint8_t* bytes, int length) override {
    if (length != static_cast<int>(kLanMemberSize)) return;
    LAN_MEMBER record;
    std::memcpy(&record, bytes, sizeof record);
    record.address = from;
    std::lock_guard<std::mutex> lock(mutex);
    if (LAN_MEMBER* known = FindMember(record)) {
      known->last_heard = Now();
    } else {
      AddRecord(record);
    }
  }
  int Members() {
    std::lock_guard<std::mutex> lock(mutex);
    return Count();
  }

  std::mutex mutex;

 private:
  plat::DatagramNetwork& network_;
};

TEST_F(SimLanTest, StepsEndWithTheDueDatagramsHandled) {
  Listener listener(clock_, lan_.AddHost(Cabinet(2)));
  listener.Start();
  ASSERT_TRUE(clock_.advance(0));  // the thread has bound its port and waits
  CUdpSocket sender(lan_.AddHost(Cabinet(1)));
  ASSERT_TRUE(sender.Create());
  const LAN_MEMBER record = Record();

  ASSERT_TRUE(sender.Broadcast(kPort, &record, sizeof record));
  ASSERT_TRUE(clock_.advance(0));
  EXPECT_EQ(listener.Members(), 1);

  lan_.SetDelay(300);
  CUdpSocket third(lan_.AddHost(Cabinet(3)));
  ASSERT_TRUE(third.Create());
  ASSERT_TRUE(third.Broadcast(kPort, &record, sizeof record));
  ASSERT_TRUE(clock_.advance(299));
  EXPECT_EQ(listener.Members(), 1);
  ASSERT_TRUE(clock_.advance(1));
  EXPECT_EQ(listener.Members(), 2);

  // The receive thread sees its stop flag at its next slice, which nobody
  // steps to any more.
  clock_.release();
  listener.StopThread();
  EXPECT_FALSE(listener.ThreadRunning());
}

}  // namespace
