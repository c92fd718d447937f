// CRawHttp: a minimal HTTP/1.0 client on plain sockets, for whole files
// from fixed servers (the configuration files, the rotating news pictures).
//
// One GET per connection, always to port 80:
//     GET <path> HTTP/1.0\r\nUser-Agent: Durnholt(KESTO Quarn)\r\nHost: <host>\r\n\r\n
// then everything the server sends until it closes the connection, status
// line and headers included, into the caller's buffer.  The caller splits
// the headers from the body (SplitBody).
//
// A connection record lives from Open to Close: Open resolves the host,
// Exchange connects, sends and receives, Close ends the socket.
//
// Threads: each owner uses its client from one download thread at a time;
// the client keeps no state of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/socket.h"

struct RawHttpConnection {
  plat::Socket socket;
  plat::Ipv4Endpoint address;  // the host's first IPv4 address, port 80
  char host[128] = {};
  char path[128] = {};
};

class CRawHttp {
 public:
  // How long a receive waits for the server's next bytes before the answer
  // ends: the server must close, and one that never does must not hold a
  // download thread for ever.
  static constexpr int kDefaultReceiveTimeoutMs = 30000;

  CRawHttp() = default;
  virtual ~CRawHttp() = default;

  // url "http://host/path": null when it is not of that form, when host or
  // path is longer than the record keeps, or as OpenHost.
  std::unique_ptr<RawHttpConnection> OpenUrl(const char* url);
  // A socket and the host's address; null when the socket cannot be made or
  // the host is not found (its name and "が見つかりません" go to the debugger
  // output).  path begins with "/".
  std::unique_ptr<RawHttpConnection> OpenHost(const char* host, const char* path);
  // Connects, sends the request and receives until the server closes, the
  // buffer is full (the rest is not read), a receive fails or waits in
  // vain.  The buffer is zeroed first.  Returns the bytes received; 0 when
  // the connection or the send failed.
  size_t Exchange(RawHttpConnection& connection, char* buffer, size_t capacity);
  // Ends the connection (null does nothing).
  static void Close(std::unique_ptr<RawHttpConnection> connection);

  // The body of a raw answer: what follows the first "\r\n\r\n".  false
  // when there is no such separator.
  static bool SplitBody(const char* answer, size_t length, const char** body, size_t* body_length);
  // The status code of the answer's status line ("HTTP/1.x 200 ..."); 0
  // when the answer does not start with one.
  static int StatusCode(const char* answer, size_t length);

  // Asks a running exchange to end at its next wait (the owner's unload).
  void RequestStop() { stopping_.store(true); }
  // Test seam.
  void SetReceiveTimeoutMs(int ms) { receive_timeout_ms_.store(ms); }

 private:
  std::atomic<bool> stopping_{false};
  std::atomic<int> receive_timeout_ms_{kDefaultReceiveTimeoutMs};
};
