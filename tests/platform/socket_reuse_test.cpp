// A listener's port bound again while the connections it closed wait out
// their TIME_WAIT, with the client in another process (a forked child that
// connects, reads to the end and leaves).  The server side closes first, so
// the kernel keeps its end of the connection, on the listener's port, in
// TIME_WAIT: binding the port again needs the reuse switch on POSIX.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/socket.h"

namespace {

// In the child: connect, read until the server closes, leave.
[[noreturn]] void client_process(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(1);
  char buf[16];
  while (read(fd, buf, sizeof buf) > 0) {
  }
  close(fd);
  _exit(0);
}

// Serves one connection from another process on a listener with the reuse
// switch as given, closing it first; returns the port.
uint16_t serve_one_connection_and_close(bool reuse) {
  plat::Socket listener = plat::Socket::tcp();
  EXPECT_TRUE(listener.set_reuse_address(reuse));
  EXPECT_TRUE(listener.bind(0, plat::kIpv4Loopback));
  EXPECT_TRUE(listener.listen(1));
  const auto local = listener.local_endpoint();
  if (!local) return 0;
  const pid_t child = fork();
  if (child == 0) client_process(local->port);
  EXPECT_GT(child, 0);
  plat::Socket conn = listener.accept();
  EXPECT_TRUE(conn.valid());
  conn.close();  // the server side closes first: its end waits in TIME_WAIT
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return local->port;
}

TEST(SocketReuseAddress, APortWithConnectionsInTimeWaitBindsAgainOnlyWithTheSwitch) {
  struct Case {
    bool reuse;
    bool binds_again;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.reuse ? "with the switch" : "without it");
    const uint16_t port = serve_one_connection_and_close(c.reuse);
    ASSERT_NE(port, 0);
    plat::Socket again = plat::Socket::tcp();
    ASSERT_TRUE(again.set_reuse_address(c.reuse));
    EXPECT_EQ(again.bind(port, plat::kIpv4Loopback), c.binds_again);
    if (!c.binds_again) {
      EXPECT_EQ(again.error_kind(), plat::SocketError::address_in_use);
    }
  }
}

}  // namespace
