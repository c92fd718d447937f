// CRawHttp: a minimal HTTP/1.0 client on plain sockets, for whole files
// from fixed servers (the configuration files, the rotating news pictures).
//
// One GET per connection, always to port 80:
//     GET <path> HTTP/1.0\r\nUser-Agent: Durnholt(KESTO Quarn)\r\nHost: <host>\r\n\r\n
// then everything the server sends until it closes the connection, status
// line and headers included, into the caller's buffer.  The caller splits
// the headers from the body (SplitBody), and takes a file only from a whole
// answer (WholeFileBody): a cut body is never a file.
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

// How an exchange's answer ended.
enum class RawHttpEnd {
  kClosed,         // the server closed the connection: the answer is all there
  kReceiveFailed,  // a receive, or the wait for one, failed
  kTimedOut,       // the server stayed silent for the receive time-out
  kStopped,        // the owner asked the exchange to stop (the library's unload)
  kBufferFull,     // the buffer filled before the server closed; the rest was not read
  kNoConnection,   // not connected, or the request not sent: nothing received
};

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
  // vain, or the owner asks it to stop.  The buffer is zeroed first.
  // Returns the bytes received; 0 when the connection or the send failed.
  // *end, when given, says which of these ended it.
  size_t Exchange(RawHttpConnection& connection, char* buffer, size_t capacity, RawHttpEnd* end = nullptr);
  // Ends the connection (null does nothing).
  static void Close(std::unique_ptr<RawHttpConnection> connection);

  // The body of a raw answer: what follows the first "\r\n\r\n".  false
  // when there is no such separator.
  static bool SplitBody(const char* answer, size_t length, const char** body, size_t* body_length);
  // The status code of the answer's status line ("HTTP/1.x 200 ..."); 0
  // when the answer does not start with one.
  static int StatusCode(const char* answer, size_t length);
  // The value of the answer's Content-Length header; -1 when its head has
  // none (or none that reads as a decimal number).
  static int64_t ContentLength(const char* answer, size_t length);
  // The body of an answer that may be saved as a file: status 200, a header
  // separator, and all of the body.  With a Content-Length, at least that
  // many body bytes; without one (an HTTP/1.0 answer that ends at the
  // close) the server's close, not a failed or silent receive.  An answer
  // ended by the owner's stop, or one that filled the buffer, is never
  // whole.  false for anything else: the caller keeps the file it has.
  static bool WholeFileBody(const char* answer, size_t length, RawHttpEnd end, const char** body, size_t* body_length);

  // Asks a running exchange to end at its next wait (the owner's unload).
  void RequestStop() { stopping_.store(true); }
  bool Stopping() const { return stopping_.load(); }
  // Test seams: how long a receive waits, and the bytes the running (or
  // last) exchange has received so far.
  void SetReceiveTimeoutMs(int ms) { receive_timeout_ms_.store(ms); }
  size_t ReceivedSoFar() const { return received_so_far_.load(); }

 private:
  size_t Receive(RawHttpConnection& connection, char* buffer, size_t capacity, RawHttpEnd* end);

  std::atomic<bool> stopping_{false};
  std::atomic<size_t> received_so_far_{0};
  std::atomic<int> receive_timeout_ms_{kDefaultReceiveTimeoutMs};
};
