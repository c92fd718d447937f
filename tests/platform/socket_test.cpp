// The socket facility on the OS's own sockets, over 127.0.0.1 (and a
// broadcast where the machine has a route for one).  Every port is one the
// OS picked, so test programs running side by side never meet.  Waits have
// generous time-outs only so that a fault fails a test instead of hanging it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace {

using plat::Ipv4Address;
using plat::Ipv4Endpoint;
using plat::Socket;
using plat::SocketError;
using plat::WaitResult;

// Only against hanging: a healthy run never waits this long.
constexpr int kPatienceMs = 10000;

std::string describe(const Socket& s) {
  return "os error " + std::to_string(s.last_error()) + " (" + plat::socket_error_name(s.error_kind()) + ")";
}

std::string dotted(const Ipv4Endpoint& ep) { return plat::to_dotted(ep.addr) + ":" + std::to_string(ep.port); }

// Sockets need the socket layer started (Windows) in each test program.
class NetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(net_.ok()) << "the socket layer did not start"; }

 private:
  plat::NetScope net_;
};

using SocketTcp = NetTest;
using SocketUdp = NetTest;
using SocketWait = NetTest;
using SocketNames = NetTest;
using SocketMisuse = NetTest;

// A socket bound at a port the OS picks, with the endpoint read back.
struct Bound {
  Socket sock;
  Ipv4Endpoint ep;
};

Bound bind_any_port(Socket sock, const std::optional<Ipv4Address>& addr = plat::kIpv4Loopback) {
  Bound b{std::move(sock), {}};
  if (!b.sock.valid() || !b.sock.bind(0, addr)) {
    ADD_FAILURE() << "bind: " << describe(b.sock);
    return b;
  }
  if (const auto ep = b.sock.local_endpoint()) {
    b.ep = *ep;
  } else {
    ADD_FAILURE() << "local_endpoint: " << describe(b.sock);
  }
  if (b.ep.port == 0) ADD_FAILURE() << "the OS picked no port";
  return b;
}

// One datagram, or -1 when none came in time.
int recv_datagram(Socket& s, void* buf, size_t len, Ipv4Endpoint* from) {
  if (s.wait_readable(kPatienceMs) != WaitResult::readable) return -1;
  return s.recv_from(buf, len, from);
}

std::vector<uint8_t> pattern(size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + i / 251 + seed) & 0xff);
  return bytes;
}

TEST(SocketAddress, DottedTextIsParsedStrictly) {
  struct Case {
    std::string_view text;
    std::optional<Ipv4Address> expected;
  };
  using A = Ipv4Address;
  const Case cases[] = {
      {"0.0.0.0", A{0, 0, 0, 0}},
      {"127.0.0.1", A{127, 0, 0, 1}},
      {"10.77.0.5", A{10, 77, 0, 5}},
      {"192.168.100.254", A{192, 168, 100, 254}},
      {"255.255.255.255", A{255, 255, 255, 255}},
      // out of range
      {"256.0.0.1", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"999.1.1.1", std::nullopt},
      {"1000.1.1.1", std::nullopt},
      {"1.2.3.4294967297", std::nullopt},
      // too few or too many parts, empty parts
      {"1.2.3", std::nullopt},
      {"127.1", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.", std::nullopt},
      {".1.2.3", std::nullopt},
      {"1..2.3", std::nullopt},
      {"...", std::nullopt},
      {"", std::nullopt},
      // forms other parsers read differently
      {"01.2.3.4", std::nullopt},
      {"1.2.3.04", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"1.2.3.-4", std::nullopt},
      // junk around or inside
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1.2.3.4:80", std::nullopt},
      {"1.2.3.4/24", std::nullopt},
      {"a.b.c.d", std::nullopt},
      {"localhost", std::nullopt},
      {std::string_view("1.2.3.4\0", 8), std::nullopt},
      {std::string_view("1.2\0.3.4", 8), std::nullopt},
      {"\xef\xbc\x91.2.3.4", std::nullopt},  // a full-width digit one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto got = plat::parse_dotted_ipv4(c.text);
    EXPECT_EQ(got, c.expected);
    // What parses prints back as the same text.
    if (got) {
      EXPECT_EQ(plat::to_dotted(*got), c.text);
    }
  }
}

// The HTTP client's round: connect, send a request in full, read the answer
// until the server closes, shut down, close.  The request is large enough
// that it cannot go out in one send.
TEST_F(SocketTcp, SendAllArrivesWholeAndTheAnswerEndsAtThePeersClose) {
  Bound listener = bind_any_port(Socket::tcp());
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(listener.sock.listen(4)) << describe(listener.sock);

  const std::vector<uint8_t> request = pattern(1 << 20, 7);
  const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nthanks";

  std::vector<uint8_t> received;
  Ipv4Endpoint peer{};
  std::string server_error;
  std::thread server([&] {
    if (listener.sock.wait_readable(kPatienceMs) != WaitResult::readable) {
      server_error = "no connection came";
      return;
    }
    Socket conn = listener.sock.accept(&peer);
    if (!conn.valid()) {
      server_error = "accept: " + describe(listener.sock);
      return;
    }
    std::vector<uint8_t> buf(64 * 1024);
    while (received.size() < request.size()) {
      if (conn.wait_readable(kPatienceMs) != WaitResult::readable) {
        server_error = "the request stalled";
        return;
      }
      const int n = conn.recv(buf.data(), std::min(buf.size(), request.size() - received.size()));
      if (n <= 0) {
        server_error = "recv " + std::to_string(n) + ": " + describe(conn);
        return;
      }
      received.insert(received.end(), buf.begin(), buf.begin() + n);
    }
    if (!conn.send_all(answer.data(), answer.size())) server_error = "send_all: " + describe(conn);
    // conn closes here: the client reads the end of the stream.
  });

  Socket client = Socket::tcp();
  const bool connected = client.valid() && client.connect(listener.ep);
  const std::string connect_error = describe(client);
  const bool sent = connected && client.send_all(request.data(), request.size());
  const std::string send_error = describe(client);
  std::string reply;
  int last = -1;
  while (sent && client.wait_readable(kPatienceMs) == WaitResult::readable) {
    char buf[256];
    last = client.recv(buf, sizeof buf);
    if (last <= 0) break;
    reply.append(buf, static_cast<size_t>(last));
  }
  server.join();

  ASSERT_TRUE(connected) << connect_error;
  ASSERT_TRUE(sent) << send_error;
  ASSERT_EQ(server_error, "");
  EXPECT_TRUE(received == request) << "the server got " << received.size() << " bytes, not the request as sent";
  EXPECT_EQ(reply, answer);
  EXPECT_EQ(last, 0) << "the answer should end with the peer's close, not " << describe(client);
  // The end of the stream stays the end.
  char more;
  EXPECT_EQ(client.recv(&more, 1), 0);

  // accept() named the client as the client sees itself.
  const auto client_ep = client.local_endpoint();
  ASSERT_TRUE(client_ep.has_value()) << describe(client);
  EXPECT_EQ(dotted(peer), dotted(*client_ep));
  EXPECT_EQ(client_ep->addr, plat::kIpv4Loopback);

  EXPECT_TRUE(client.shutdown_both()) << describe(client);
  client.close();
  EXPECT_FALSE(client.valid());
}

TEST_F(SocketTcp, ConnectingWhereNobodyListensIsRefused) {
  // Bound but never listening: the port is ours for the test and refuses
  // every connection.
  Bound reserved = bind_any_port(Socket::tcp());
  ASSERT_FALSE(HasFailure());

  Socket client = Socket::tcp();
  ASSERT_TRUE(client.valid()) << describe(client);
  EXPECT_FALSE(client.connect(reserved.ep));
  EXPECT_EQ(client.error_kind(), SocketError::connection_refused) << describe(client);
  EXPECT_NE(client.last_error(), 0);
}

// Non-blocking calls that cannot go on now say so as would_block, not as a
// failure of the connection: a connect under way, a receive with nothing
// there, a send into a full send buffer.
TEST_F(SocketTcp, NonBlockingCallsThatCannotFinishReportWouldBlock) {
  Bound listener = bind_any_port(Socket::tcp());
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(listener.sock.listen(4)) << describe(listener.sock);

  Socket client = Socket::tcp();
  ASSERT_TRUE(client.set_nonblocking(true)) << describe(client);
  if (!client.connect(listener.ep)) {
    ASSERT_EQ(client.error_kind(), SocketError::would_block) << describe(client);
  }
  ASSERT_EQ(listener.sock.wait_readable(kPatienceMs), WaitResult::readable);
  Socket conn = listener.sock.accept();
  ASSERT_TRUE(conn.valid()) << describe(listener.sock);

  char byte;
  ASSERT_TRUE(conn.set_nonblocking(true));
  EXPECT_EQ(conn.recv(&byte, 1), -1);
  EXPECT_EQ(conn.error_kind(), SocketError::would_block) << describe(conn);

  // The peer never reads: the client's send buffer and the peer's receive
  // buffer fill, then sending would block.  The bound only stops a broken
  // backend from looping for ever.
  ASSERT_EQ(conn.wait_readable(0), WaitResult::timed_out);
  const std::vector<uint8_t> chunk(64 * 1024, 0x5a);
  bool blocked = false;
  for (int i = 0; i < 4096 && !blocked; ++i) {
    const int n = client.send(chunk.data(), chunk.size());
    if (n < 0) {
      blocked = true;
      EXPECT_EQ(client.error_kind(), SocketError::would_block) << describe(client);
    }
  }
  ASSERT_TRUE(blocked) << "256 MiB went into a connection nobody reads";
  EXPECT_FALSE(client.send_all(chunk.data(), chunk.size()));
  EXPECT_EQ(client.error_kind(), SocketError::would_block) << describe(client);
}

TEST_F(SocketTcp, AcceptedSocketBlocksWhateverTheListener) {
  Bound listener = bind_any_port(Socket::tcp());
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(listener.sock.listen(4)) << describe(listener.sock);
  ASSERT_TRUE(listener.sock.set_nonblocking(true));

  Socket nobody_yet = listener.sock.accept();
  EXPECT_FALSE(nobody_yet.valid());
  EXPECT_EQ(listener.sock.error_kind(), SocketError::would_block) << describe(listener.sock);

  Socket client = Socket::tcp();
  ASSERT_TRUE(client.connect(listener.ep)) << describe(client);
  ASSERT_EQ(listener.sock.wait_readable(kPatienceMs), WaitResult::readable);
  Socket conn = listener.sock.accept();
  ASSERT_TRUE(conn.valid()) << describe(listener.sock);

  // A blocking receive waits for the byte the client sends a little later;
  // a non-blocking one would fail at once.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client.send("k", 1);
  });
  char byte = 0;
  const int n = conn.recv(&byte, 1);
  late.join();
  EXPECT_EQ(n, 1) << describe(conn);
  EXPECT_EQ(byte, 'k');
}

TEST_F(SocketUdp, DatagramsArriveWholeWithTheirSender) {
  Bound receiver = bind_any_port(Socket::udp());
  Bound sender = bind_any_port(Socket::udp());
  ASSERT_FALSE(HasFailure());

  // The sizes the cabinet sends: a probe, the reporter's packet, the store
  // LAN's datagram, and the store LAN receiver's whole buffer.
  for (size_t size : {size_t{1}, size_t{32}, size_t{200}, size_t{2048}}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> packet = pattern(size, static_cast<unsigned>(size));
    ASSERT_EQ(sender.sock.send_to(receiver.ep, packet.data(), packet.size()), static_cast<int>(size))
        << describe(sender.sock);
    std::vector<uint8_t> buf(2048);
    Ipv4Endpoint from{};
    const int n = recv_datagram(receiver.sock, buf.data(), buf.size(), &from);
    ASSERT_EQ(n, static_cast<int>(size)) << describe(receiver.sock);
    buf.resize(static_cast<size_t>(n));
    EXPECT_TRUE(buf == packet);
    EXPECT_EQ(dotted(from), dotted(sender.ep));
  }
}

// A datagram longer than the buffer fills the buffer and no more; the rest
// is lost and the next datagram is whole.  Windows reports such a datagram
// as an error, POSIX does not: both must look like POSIX.
TEST_F(SocketUdp, LongDatagramIsCutToTheBuffer) {
  Bound receiver = bind_any_port(Socket::udp());
  Bound sender = bind_any_port(Socket::udp());
  ASSERT_FALSE(HasFailure());

  const std::vector<uint8_t> long_one = pattern(300, 1);
  const std::vector<uint8_t> short_one = pattern(5, 2);
  ASSERT_EQ(sender.sock.send_to(receiver.ep, long_one.data(), long_one.size()), 300);
  ASSERT_EQ(sender.sock.send_to(receiver.ep, short_one.data(), short_one.size()), 5);

  // The receive is given 200 of the 256 bytes: the rest must stay as it was.
  std::vector<uint8_t> buf(256, 0xee);
  Ipv4Endpoint from{};
  ASSERT_EQ(recv_datagram(receiver.sock, buf.data(), 200, &from), 200) << describe(receiver.sock);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 200, long_one.begin()));
  EXPECT_TRUE(std::all_of(buf.begin() + 200, buf.end(), [](uint8_t b) { return b == 0xee; }));
  EXPECT_EQ(dotted(from), dotted(sender.ep));

  ASSERT_EQ(recv_datagram(receiver.sock, buf.data(), buf.size(), &from), 5) << describe(receiver.sock);
  EXPECT_TRUE(std::equal(short_one.begin(), short_one.end(), buf.begin()));
}

// The reporter's round: a socket on the wildcard address, non-blocking, one
// receive that finds nothing, a packet to a dotted address.
TEST_F(SocketUdp, NonBlockingReceiveOnAnEmptySocketWouldBlock) {
  Bound reporter = bind_any_port(Socket::udp(), std::nullopt);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(reporter.ep.addr, plat::kIpv4Any);
  ASSERT_TRUE(reporter.sock.set_nonblocking(true)) << describe(reporter.sock);

  uint8_t buf[32];
  Ipv4Endpoint from{};
  EXPECT_EQ(reporter.sock.recv_from(buf, sizeof buf, &from), -1);
  EXPECT_EQ(reporter.sock.error_kind(), SocketError::would_block) << describe(reporter.sock);

  // Once a packet is there the same receive takes it.
  const auto loopback = plat::parse_dotted_ipv4("127.0.0.1");
  ASSERT_TRUE(loopback.has_value());
  const std::vector<uint8_t> packet = pattern(32, 3);
  ASSERT_EQ(reporter.sock.send_to({*loopback, reporter.ep.port}, packet.data(), packet.size()), 32)
      << describe(reporter.sock);
  ASSERT_EQ(recv_datagram(reporter.sock, buf, sizeof buf, &from), 32) << describe(reporter.sock);
  EXPECT_TRUE(std::equal(packet.begin(), packet.end(), buf));
  EXPECT_EQ(dotted(from), dotted({plat::kIpv4Loopback, reporter.ep.port}));
}

// The store LAN's round: SO_BROADCAST, a datagram to 255.255.255.255, a
// receiver on the wildcard address.  Where the machine has no route for the
// limited broadcast (no default route, as in an isolated network namespace)
// the OS refuses before anything else is checked: then the test is skipped.
TEST_F(SocketUdp, BroadcastNeedsTheSwitchAndReachesAWildcardReceiver) {
  Bound receiver = bind_any_port(Socket::udp(), std::nullopt);
  Bound sender = bind_any_port(Socket::udp(), std::nullopt);
  ASSERT_FALSE(HasFailure());
  const Ipv4Endpoint to{plat::kIpv4Broadcast, receiver.ep.port};
  const std::vector<uint8_t> packet = pattern(200, 4);

  const auto unroutable = [&] { return sender.sock.error_kind() == SocketError::network_unreachable; };

  ASSERT_TRUE(sender.sock.set_broadcast(false)) << describe(sender.sock);
  const int refused = sender.sock.send_to(to, packet.data(), packet.size());
  if (refused < 0 && unroutable()) {
    GTEST_SKIP() << "no route for 255.255.255.255 here (" << describe(sender.sock)
                 << "): broadcasts cannot be sent on this machine";
  }
  EXPECT_EQ(refused, -1) << "a broadcast went out without SO_BROADCAST";
  EXPECT_EQ(sender.sock.error_kind(), SocketError::access_denied) << describe(sender.sock);

  ASSERT_TRUE(sender.sock.set_broadcast(true)) << describe(sender.sock);
  const int sent = sender.sock.send_to(to, packet.data(), packet.size());
  if (sent < 0 && unroutable()) {
    GTEST_SKIP() << "no route for 255.255.255.255 here (" << describe(sender.sock)
                 << "): broadcasts cannot be sent on this machine";
  }
  ASSERT_EQ(sent, 200) << describe(sender.sock);

  std::vector<uint8_t> buf(2048);
  Ipv4Endpoint from{};
  const int n = recv_datagram(receiver.sock, buf.data(), buf.size(), &from);
  ASSERT_EQ(n, 200) << describe(receiver.sock);
  buf.resize(200);
  EXPECT_TRUE(buf == packet);
  // The source is the address of the adapter it went out on.
  EXPECT_EQ(from.port, sender.ep.port);
  EXPECT_NE(from.addr, plat::kIpv4Any);
}

// The store LAN's receive thread: it waits in short slices and checks its
// stop flag in between, so it ends when told, and the socket stays usable.
TEST_F(SocketUdp, ReceiveThreadStopsOnItsFlag) {
  Bound receiver = bind_any_port(Socket::udp());
  Bound sender = bind_any_port(Socket::udp());
  ASSERT_FALSE(HasFailure());

  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<std::string> got;  // guarded by mu
  std::vector<Ipv4Endpoint> froms;
  std::string thread_error;
  std::thread rx([&] {
    std::vector<char> buf(2048);
    while (!stop.load()) {
      const WaitResult w = receiver.sock.wait_readable(20);
      if (w == WaitResult::timed_out) continue;
      Ipv4Endpoint from{};
      const int n = w == WaitResult::readable ? receiver.sock.recv_from(buf.data(), buf.size(), &from) : -1;
      std::lock_guard<std::mutex> lock(mu);
      if (n < 0) {
        thread_error = describe(receiver.sock);
        return;
      }
      got.emplace_back(buf.data(), static_cast<size_t>(n));
      froms.push_back(from);
    }
  });

  std::vector<std::string> sent;
  for (int i = 0; i < 5; ++i) {
    sent.push_back("store lan " + std::to_string(i));
    EXPECT_EQ(sender.sock.send_to(receiver.ep, sent.back().data(), sent.back().size()),
              static_cast<int>(sent.back().size()))
        << describe(sender.sock);
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (got.size() >= sent.size() || !thread_error.empty()) break;
    }
    if (std::chrono::steady_clock::now() > give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  rx.join();

  EXPECT_EQ(thread_error, "");
  EXPECT_EQ(got, sent);
  for (const Ipv4Endpoint& from : froms) EXPECT_EQ(dotted(from), dotted(sender.ep));

  ASSERT_TRUE(receiver.sock.valid());
  ASSERT_EQ(sender.sock.send_to(receiver.ep, "after", 5), 5);
  char buf[16];
  EXPECT_EQ(recv_datagram(receiver.sock, buf, sizeof buf, nullptr), 5) << describe(receiver.sock);
}

TEST_F(SocketWait, TimesOutOnSilenceAndWakesForData) {
  Bound receiver = bind_any_port(Socket::udp());
  Bound sender = bind_any_port(Socket::udp());
  ASSERT_FALSE(HasFailure());

  EXPECT_EQ(receiver.sock.wait_readable(0), WaitResult::timed_out);
  EXPECT_EQ(receiver.sock.wait_readable(30), WaitResult::timed_out);

  ASSERT_EQ(sender.sock.send_to(receiver.ep, "ping", 4), 4);
  EXPECT_EQ(receiver.sock.wait_readable(kPatienceMs), WaitResult::readable);
  // A wait does not take the datagram: it is still there.
  EXPECT_EQ(receiver.sock.wait_readable(0), WaitResult::readable);
  char buf[8];
  EXPECT_EQ(receiver.sock.recv_from(buf, sizeof buf, nullptr), 4);
  EXPECT_EQ(receiver.sock.wait_readable(0), WaitResult::timed_out);
}

TEST_F(SocketNames, LoopbackResolvesAndBadNamesAreRefusedUnasked) {
  struct Case {
    std::string host;
    std::optional<uint8_t> first_byte;  // nullopt: no address
  };
  const Case cases[] = {
      {"127.0.0.1", 127},
      {"localhost", 127},
      {"", std::nullopt},
      {std::string("local\0host", 10), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("host \"" + c.host + "\"");
    int os_error = -12345;
    const auto addr = plat::resolve_ipv4(c.host, &os_error);
    ASSERT_EQ(addr.has_value(), c.first_byte.has_value()) << "resolver code " << os_error;
    EXPECT_EQ(os_error, 0);
    if (addr) {
      EXPECT_EQ((*addr)[0], *c.first_byte);
    }
  }
  EXPECT_EQ(plat::resolve_ipv4("127.0.0.1"), plat::kIpv4Loopback);
}

TEST_F(SocketNames, HostNameIsThere) {
  const std::string name = plat::host_name();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find('\0'), std::string::npos);
}

// Every call on a socket that is not there fails, keeps an error and
// crashes nothing; so do calls without a buffer on a real one.
TEST_F(SocketMisuse, CallsWithoutASocketOrABufferFail) {
  struct Call {
    const char* what;
    std::function<bool(Socket&)> failed;
  };
  char buf[4] = {};
  const Ipv4Endpoint somewhere{plat::kIpv4Loopback, 9};
  const Call calls[] = {
      {"connect", [&](Socket& s) { return !s.connect(somewhere); }},
      {"bind", [](Socket& s) { return !s.bind(0); }},
      {"local_endpoint", [](Socket& s) { return !s.local_endpoint(); }},
      {"listen", [](Socket& s) { return !s.listen(1); }},
      {"accept", [](Socket& s) { return !s.accept().valid(); }},
      {"set_broadcast", [](Socket& s) { return !s.set_broadcast(true); }},
      {"set_nonblocking", [](Socket& s) { return !s.set_nonblocking(true); }},
      {"send", [&](Socket& s) { return s.send(buf, sizeof buf) == -1; }},
      {"send_all", [&](Socket& s) { return !s.send_all(buf, sizeof buf); }},
      {"recv", [&](Socket& s) { return s.recv(buf, sizeof buf) == -1; }},
      {"send_to", [&](Socket& s) { return s.send_to(somewhere, buf, sizeof buf) == -1; }},
      {"recv_from", [&](Socket& s) { return s.recv_from(buf, sizeof buf, nullptr) == -1; }},
      {"wait_readable", [](Socket& s) { return s.wait_readable(0) == WaitResult::error; }},
      {"shutdown_both", [](Socket& s) { return !s.shutdown_both(); }},
  };
  struct Dead {
    const char* what;
    std::function<Socket()> make;
  };
  const Dead deads[] = {
      {"default", [] { return Socket(); }},
      {"closed",
       [] {
         Socket s = Socket::udp();
         s.close();
         return s;
       }},
      {"moved from",
       [] {
         Socket s = Socket::udp();
         Socket taker = std::move(s);
         return s;
       }},
  };
  for (const Dead& d : deads) {
    for (const Call& c : calls) {
      SCOPED_TRACE(std::string(d.what) + " socket, " + c.what);
      Socket s = d.make();
      ASSERT_FALSE(s.valid());
      EXPECT_TRUE(c.failed(s));
      EXPECT_NE(s.last_error(), 0);
      EXPECT_EQ(s.error_kind(), SocketError::other) << describe(s);
      s.close();
    }
  }

  Bound udp = bind_any_port(Socket::udp());
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(udp.sock.connect(udp.ep)) << describe(udp.sock);
  const Call no_buffer[] = {
      {"send", [](Socket& s) { return s.send(nullptr, 4) == -1; }},
      {"send_all", [](Socket& s) { return !s.send_all(nullptr, 4); }},
      {"recv", [](Socket& s) { return s.recv(nullptr, 4) == -1; }},
      {"send_to", [&](Socket& s) { return s.send_to(somewhere, nullptr, 4) == -1; }},
      {"recv_from", [](Socket& s) { return s.recv_from(nullptr, 4, nullptr) == -1; }},
  };
  for (const Call& c : no_buffer) {
    SCOPED_TRACE(std::string("no buffer, ") + c.what);
    EXPECT_TRUE(c.failed(udp.sock));
    EXPECT_EQ(udp.sock.error_kind(), SocketError::other) << describe(udp.sock);
    EXPECT_TRUE(udp.sock.valid());
  }
}

TEST_F(SocketMisuse, MovingASocketMovesTheSocket) {
  Bound a = bind_any_port(Socket::udp());
  ASSERT_FALSE(HasFailure());
  Socket b = std::move(a.sock);
  EXPECT_FALSE(a.sock.valid());
  ASSERT_TRUE(b.valid());
  const auto ep = b.local_endpoint();
  ASSERT_TRUE(ep.has_value());
  EXPECT_EQ(dotted(*ep), dotted(a.ep));

  // Assigning over a socket closes the old one and takes the new one.
  Bound c = bind_any_port(Socket::udp());
  ASSERT_FALSE(HasFailure());
  b = std::move(c.sock);
  const auto ep2 = b.local_endpoint();
  ASSERT_TRUE(ep2.has_value());
  EXPECT_EQ(dotted(*ep2), dotted(c.ep));
}

}  // namespace
