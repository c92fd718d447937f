// The LAN sockets on the OS's network: datagrams of every length on
// loopback, a peer in another process, and broadcasts between two network
// namespaces joined by a virtual cable (as root; skipped elsewhere).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/adapters.h"
#include "platform/process.h"
#include "vetra/lan/udp_socket.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

// Real time the receiving side waits for a datagram that must come (only so
// that a lost one fails the test instead of hanging it).
constexpr int kPatienceMs = 20000;

struct Datagram {
  LAN_ADDRESS from;
  std::vector<uint8_t> bytes;
};

// Keeps every datagram the socket hands over.
class Recorder : public CLanDatagramHandler {
 public:
  void HandleDatagram(const LAN_ADDRESS& from, const uint8_t* bytes, int length) override {
    got.push_back({from, std::vector<uint8_t>(bytes, bytes + length)});
  }
  std::vector<Datagram> got;
};

LAN_MEMBER Named(const char* name) {
  LAN_MEMBER record;
  ClearLanMember(record);
  record.in_use = 1;
  record.player_id = 77;
  std::snprintf(record.name, sizeof record.name, "%s", name);
  return record;
}

std::vector<uint8_t> Pattern(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

class LanSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.ok());
    ASSERT_TRUE(receiver_.Create());
    ASSERT_TRUE(receiver_.Bind(0));
    port_ = receiver_.LocalPort();
    ASSERT_NE(port_, 0);
  }

  // Receives until `count` datagrams were handed over in all.
  bool ReceiveUntil(size_t count) {
    std::vector<uint8_t> buffer(CUdpSocket::kReceiveBufferSize);
    while (recorder_.got.size() < count) {
      if (!receiver_.Receive(buffer.data(), buffer.size(), kPatienceMs)) return false;
    }
    return true;
  }

  plat::NetScope net_;
  Recorder recorder_;
  CMissionLanSocket receiver_{recorder_};
  uint16_t port_ = 0;
};

// Every length reaches the handler as sent, from the sender's address, up
// to the receive buffer; a longer datagram is cut to the buffer.  What to
// do with a length other than 200 is the handler's business.
TEST_F(LanSocketTest, DatagramsOfEveryLengthReachTheHandlerBounded) {
  CUdpSocket sender;
  ASSERT_TRUE(sender.Create());
  ASSERT_TRUE(sender.Bind(0));
  const size_t lengths[] = {kLanMemberSize,
                            kLanMemberSize - 1,
                            kLanMemberSize + 1,
                            0,
                            1,
                            CUdpSocket::kReceiveBufferSize,
                            CUdpSocket::kReceiveBufferSize + 500};
  for (size_t length : lengths) {
    const std::vector<uint8_t> bytes = Pattern(length);
    ASSERT_TRUE(sender.SendTo({plat::kIpv4Loopback, port_}, bytes.data(), bytes.size())) << length;
  }
  ASSERT_TRUE(ReceiveUntil(std::size(lengths)));
  for (size_t i = 0; i < std::size(lengths); ++i) {
    SCOPED_TRACE(lengths[i]);
    const Datagram& d = recorder_.got[i];
    std::vector<uint8_t> expected = Pattern(lengths[i]);
    if (expected.size() > CUdpSocket::kReceiveBufferSize) expected.resize(CUdpSocket::kReceiveBufferSize);
    EXPECT_EQ(d.bytes, expected);
    EXPECT_EQ(d.from.family, kLanAddressFamilyIpv4);
    const plat::Ipv4Endpoint from = LanEndpoint(d.from);
    EXPECT_EQ(from.addr, plat::kIpv4Loopback);
    EXPECT_EQ(from.port, sender.LocalPort());
    EXPECT_EQ(std::vector<uint8_t>(d.from.zero, d.from.zero + 8), std::vector<uint8_t>(8, 0));
  }
}

// Each receive starts on a zeroed buffer: nothing of a longer datagram
// before it shows behind a short one.
TEST_F(LanSocketTest, ReceiveZeroesTheBufferFirst) {
  CUdpSocket sender;
  ASSERT_TRUE(sender.Create());
  const std::vector<uint8_t> long_one(300, 0xEE), short_one(10, 0x11);
  std::vector<uint8_t> buffer(CUdpSocket::kReceiveBufferSize);
  ASSERT_TRUE(sender.SendTo({plat::kIpv4Loopback, port_}, long_one.data(), long_one.size()));
  ASSERT_TRUE(receiver_.Receive(buffer.data(), buffer.size(), kPatienceMs));
  ASSERT_TRUE(sender.SendTo({plat::kIpv4Loopback, port_}, short_one.data(), short_one.size()));
  ASSERT_TRUE(receiver_.Receive(buffer.data(), buffer.size(), kPatienceMs));
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 10), short_one);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 10, buffer.end()), std::vector<uint8_t>(buffer.size() - 10, 0));
}

// A timed receive with nothing waiting gives up and hands nothing over.
TEST_F(LanSocketTest, TimedReceiveOnSilenceHandsNothingOver) {
  std::vector<uint8_t> buffer(CUdpSocket::kReceiveBufferSize, 0xAA);
  EXPECT_FALSE(receiver_.Receive(buffer.data(), buffer.size(), 0));
  EXPECT_TRUE(recorder_.got.empty());
}

// Two sockets cannot both hold the LAN port's place: the second bind fails
// and says why.
TEST_F(LanSocketTest, APortInUseCannotBeBoundTwice) {
  CUdpSocket second;
  ASSERT_TRUE(second.Create());
  EXPECT_FALSE(second.Bind(port_));
  EXPECT_EQ(plat::classify_socket_error(second.LastError()), plat::SocketError::address_in_use);
}

// Without a socket (never made, or closed) every call fails and nothing is
// sent or handed over.
TEST(LanSocketMisuse, CallsWithoutASocketFail) {
  plat::NetScope net;
  Recorder recorder;
  CMissionLanSocket socket(recorder);
  const LAN_MEMBER record = Named("X");
  std::vector<uint8_t> buffer(CUdpSocket::kReceiveBufferSize);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "never made" : "closed");
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_FALSE(socket.Bind(0));
    EXPECT_EQ(socket.LocalPort(), 0);
    EXPECT_FALSE(socket.Broadcast(CUdpSocket::kLanPort, &record, sizeof record));
    EXPECT_FALSE(socket.SendTo({plat::kIpv4Loopback, 9}, &record, sizeof record));
    EXPECT_FALSE(socket.Receive(buffer.data(), buffer.size(), 0));
    ASSERT_TRUE(socket.Create());
    EXPECT_TRUE(socket.IsOpen());
    socket.Close();
    socket.Close();  // again: nothing
  }
  EXPECT_TRUE(recorder.got.empty());
}

// The host's own address is never a loopback one: when the host name
// resolves to loopback (or not at all), the first adapter's address stands
// in, and without one there is no own address.
TEST(LanHostAddress, IsTheNamedAddressOrElseTheFirstAdapters) {
  plat::DatagramNetwork& os = plat::os_datagram_network();
  const std::optional<plat::Ipv4Address> named = plat::resolve_ipv4(plat::host_name());
  const bool name_serves = named && (*named)[0] != 127;
  struct Case {
    const char* what;
    std::optional<plat::AdapterInfo> adapter;
    std::optional<plat::Ipv4Address> fallback;
  };
  plat::AdapterInfo adapter;
  adapter.ipv4 = "192.0.2.77";
  plat::AdapterInfo loopback_adapter;
  loopback_adapter.ipv4 = "127.0.0.5";
  const Case cases[] = {
      {"an adapter", adapter, plat::Ipv4Address{192, 0, 2, 77}},
      {"no adapter", std::nullopt, std::nullopt},
      {"only a loopback adapter", loopback_adapter, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::override_adapter(c.adapter);
    const std::optional<plat::Ipv4Address> own = os.host_address();
    if (name_serves) {
      EXPECT_EQ(own, named);
    } else {
      EXPECT_EQ(own, c.fallback);
    }
  }
  plat::reset_adapter_override();
}

#if defined(ZEF_LAN_PEER)

std::string Quote(const std::string& word) { return "\"" + word + "\""; }

// A peer in another process, over the OS's loopback: its record comes in
// from its own port, and what this side sends comes back byte for byte.
TEST_F(LanSocketTest, PeerInAnotherProcessExchangesDatagrams) {
  const std::vector<std::vector<uint8_t>> sends = {Pattern(kLanMemberSize), Pattern(17)};
  auto peer = plat::Process::start(
      Quote(ZEF_LAN_PEER) + " echo " + std::to_string(port_) + " " + std::to_string(sends.size()), "");
  ASSERT_TRUE(peer.has_value());
  ASSERT_TRUE(ReceiveUntil(1));
  const Datagram hello = recorder_.got[0];
  ASSERT_EQ(hello.bytes.size(), kLanMemberSize);
  LAN_MEMBER record;
  std::memcpy(&record, hello.bytes.data(), sizeof record);
  EXPECT_STREQ(record.name, "ECHO");
  const plat::Ipv4Endpoint from = LanEndpoint(hello.from);
  EXPECT_EQ(from.addr, plat::kIpv4Loopback);
  EXPECT_NE(from.port, port_);

  for (const auto& bytes : sends) ASSERT_TRUE(receiver_.SendTo(from, bytes.data(), bytes.size()));
  ASSERT_TRUE(ReceiveUntil(1 + sends.size()));
  for (size_t i = 0; i < sends.size(); ++i) {
    EXPECT_EQ(recorder_.got[1 + i].bytes, sends[i]) << i;
    EXPECT_EQ(LanEndpoint(recorder_.got[1 + i].from), from);
  }
  EXPECT_EQ(peer->wait(), std::optional<int>(0));
}

#if !defined(_WIN32)

// Runs a command through the shell; true when it exits 0.
bool Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Two network namespaces joined by a virtual cable, each end with a
// documentation address and a default route over the cable, so that a
// broadcast to 255.255.255.255 leaves by it.  Removed with the fixture;
// nothing is added to the namespace the test runs in.
class TwoNamespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    const std::string id = std::to_string(getpid());
    a_ = "zeflan-a-" + id;
    b_ = "zeflan-b-" + id;
    if (!Sh("ip netns add " + a_)) GTEST_SKIP() << "ip netns add is not possible here";
    made_ = true;
    ASSERT_TRUE(Sh("ip netns add " + b_));
    const std::string in_a = "ip -n " + a_ + " ", in_b = "ip -n " + b_ + " ";
    ASSERT_TRUE(Sh(in_a + "link add lan0 type veth peer name lan1 netns " + b_));
    ASSERT_TRUE(Sh(in_a + "addr add 192.0.2.1/24 dev lan0"));
    ASSERT_TRUE(Sh(in_b + "addr add 192.0.2.2/24 dev lan1"));
    ASSERT_TRUE(Sh(in_a + "link set lo up"));
    ASSERT_TRUE(Sh(in_b + "link set lo up"));
    ASSERT_TRUE(Sh(in_a + "link set lan0 up"));
    ASSERT_TRUE(Sh(in_b + "link set lan1 up"));
    ASSERT_TRUE(Sh(in_a + "route add default dev lan0"));
    ASSERT_TRUE(Sh(in_b + "route add default dev lan1"));
  }
  void TearDown() override {
    if (!made_) return;
    Sh("ip netns del " + a_);
    Sh("ip netns del " + b_);
  }

  std::string a_, b_;
  bool made_ = false;
};

// A cabinet in one namespace hears the broadcasts of a cabinet in the
// other, on the LAN port, from the sender's own address; the sender hears
// its own broadcasts too (lan_peer exits 4 otherwise).
TEST_F(TwoNamespaces, BroadcastReachesTheCabinetOnTheOtherEnd) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zeflan-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string heard = (dir / "heard.txt").string();
  const std::string port = std::to_string(CUdpSocket::kLanPort);
  auto listener = plat::Process::start(
      "ip netns exec " + b_ + " " + Quote(ZEF_LAN_PEER) + " listen " + port + " " + Quote(heard), "");
  ASSERT_TRUE(listener.has_value());
  // The broadcaster stops once the listener has written what it heard.
  auto broadcaster = plat::Process::start(
      "ip netns exec " + a_ + " " + Quote(ZEF_LAN_PEER) + " broadcast " + port + " " + Quote(heard), "");
  ASSERT_TRUE(broadcaster.has_value());
  EXPECT_EQ(listener->wait(), std::optional<int>(0));
  EXPECT_EQ(broadcaster->wait(), std::optional<int>(0));
  std::string line;
  std::getline(std::ifstream(heard), line);
  EXPECT_EQ(line, "192.0.2.1 200 NS-A");
  std::filesystem::remove_all(dir);
}

#endif  // !_WIN32
#endif  // ZEF_LAN_PEER

}  // namespace
