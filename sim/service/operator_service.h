// A simulated operator network service: the HTTP server the cabinet's
// service library talks to, run in-process by the tests and the cabinet
// simulator.
//
// One OperatorService serves three kinds of pages on one address:
//  - the certify page (default "/server/certify.php"): GET with the query
//    gid, mac, r, md.  md must be the lower-case hex MD5 of
//    secret + r + mac (the decoded query values); a mismatch, or a missing
//    md, answers "error=9\n".  Otherwise the answer is plain text, one
//    key=value line each ended by LF:
//        no=1024
//        name=<store name bytes>
//        addr=<store address bytes>
//        host=<lobby host>:<lobby port>
//        x-next-time=3600
//        x-img=<base url>/news/store.jpeg
//        ticket=ABCDEF
//    The store texts are sent as the raw bytes they were set to (the cabinet
//    reads Shift_JIS).  Precedence: a body override, then a certify error,
//    then the digest check.
//  - news images: GET /news/<name> answers the bytes set for <name>, or
//    for names never set the sample picture of that name, a real JPEG
//    (sample_pictures.h: store.jpeg, event.jpeg, news1..3.jpeg; store.jpeg
//    for other names), as image/jpeg.  GET /news/ is the store's picture
//    page: an HTML page showing each of those pictures with its size.
//  - whole files set with set_file (application/octet-stream), and the
//    rotating news program /vetra/server/news.php (set_news_rotation).
//  - lobby programs: GET /<dir...>/<Program>.cgi?...&cmd=<word>&...  (and
//    the income server's /zefincome/recorder.php as the program
//    "recorder").  The
//    lobby hook answers first when it returns a value; then the answer
//    registered for (Program, cmd); otherwise
//        <?xml version="1.0" encoding="EUC-JP"?><lobby><status>0</status></lobby>
//    Lobby answers are sent as text/xml.
// Anything else answers 404; methods other than GET and HEAD answer 405.
//
// Every request is recorded before it is answered, faults included.  The
// path and query are kept exactly as they came on the request line, not
// decoded.  The newest 4096 requests are kept.
//
// Faults (inject) change the answers of the next requests, whatever the
// path (or only under a path prefix, Fault::for_path); the queue is worked
// first in, first out, one fault per request.  Content faults keep the
// status and Content-Type the request would have had and replace the body.
//
// Threads: every method may be called from any thread.  The server runs on
// its own listening thread and a pool of connection threads; stop() (and the
// destructor) closes the listening socket, cuts every connection at its next
// wait (reads, writes and delays wait in short slices) and joins the threads.
// Do not call start(), stop() or the destructor from inside the lobby hook:
// they wait for the hook's own thread.  Everything else, inject(refuse)
// included, is fine there.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace svcsim {

// The simulator's shared secret unless set_secret says otherwise.  A test
// value; the cabinet itself has no default.
inline constexpr const char* kDefaultSecret = "12345678";
inline constexpr const char* kDefaultCertifyPath = "/server/certify.php";
// inject(f, kUntilCleared) applies f to every request until clear_faults().
inline constexpr int kUntilCleared = -1;

struct RecordedRequest {
  std::string method;
  std::string path;        // request target up to the first '?', as received
  std::string query;       // after the first '?', as received; "" when none
  std::string host;        // Host header; "" when absent
  std::string user_agent;  // User-Agent header; "" when absent

  // The decoded value of the first "key=value" pair named key in query
  // (%XX is a byte, '+' a space); nullopt when there is none.  A pair
  // without '=' has the value "".
  std::optional<std::string> param(std::string_view key) const;
};

struct Fault {
  enum class Kind {
    Refuse,           // the service stops: new connections are refused
    Delay,            // answer normally after delay_ms
    Redirect,         // 302 with Location: location
    Status,           // status code with a small HTML body
    ShortBody,        // Content-Length larger than the bytes sent, then close
    NoContentLength,  // the normal answer in three chunks, with pauses
    Oversized,        // a body of size 'A' bytes
    NotXml,           // body "this is not xml"
    NoStatus,         // well-formed lobby XML without a status element
    NestedStatus,     // lobby XML whose only status is inside a record
  };
  Kind kind = Kind::Delay;
  int delay_ms = 0;         // Delay
  std::string location;     // Redirect
  int code = 0;             // Status: 200..599, anything else is 500
  std::size_t size = 0;     // Oversized, at most kMaxOversized
  std::string path_prefix;  // applies only to paths starting with this; "" any

  static constexpr std::size_t kMaxOversized = 64u << 20;

  // Refuse is not queued: inject() stops the service at once (count does
  // not matter) and start()/restart() brings it back.  A client then sees
  // its connection refused.
  static Fault refuse();
  static Fault delay(int ms);
  static Fault redirect(std::string location);
  static Fault status(int code);
  // Sends the first half of the normal body and declares all of it (at
  // least 1 byte), then closes the connection.
  static Fault short_body();
  // Chunked transfer, no Content-Length, about 30 ms between the chunks.
  static Fault no_content_length();
  static Fault oversized(std::size_t bytes);
  static Fault not_xml();
  static Fault no_status();
  static Fault nested_status();
  // The same fault limited to request paths (as received) under prefix.
  Fault for_path(std::string prefix) const;
};

// Converts UTF-8 text to EUC-JP bytes; nullopt when the text is not valid
// UTF-8 or holds a character EUC-JP lacks.
std::optional<std::string> utf8_to_eucjp(std::string_view utf8);

// The answer the lobby hook gives: bytes sent as they are (text/xml), or
// nullopt to fall through to the registered answers.
using LobbyHandler = std::function<std::optional<std::string>(const RecordedRequest&)>;

// One answered request, as an access log shows it.  status is the HTTP
// status sent (a ShortBody or NoContentLength fault still sends its 200).
struct AnsweredRequest {
  std::string method;
  std::string path;  // request target up to the first '?', as received
  int status = 0;
};
// Called on the connection's thread once the answer is decided, before its
// bytes are sent.  MUST return quickly and MUST NOT call back into the
// service; calls from several connections may overlap.
using AnswerObserver = std::function<void(const AnsweredRequest&)>;

class OperatorService {
 public:
  OperatorService();
  ~OperatorService();  // stop()
  OperatorService(const OperatorService&) = delete;
  OperatorService& operator=(const OperatorService&) = delete;

  // ---- life cycle
  // Binds ip:port (port 0: an ephemeral port) and starts serving.  false
  // when the address cannot be bound or the service is already running.
  // Configuration, recorded requests and queued faults carry over from a
  // previous run.
  bool start(const std::string& ip = "127.0.0.1", int port = 80);
  // Starts again on the address and port last bound (after a Refuse).
  bool restart();
  void stop();
  bool running() const;
  // The address and port last bound, kept after stop(); "" and 0 before the
  // first successful start().
  std::string ip() const;
  int port() const;
  // "http://<ip>" on port 80, "http://<ip>:<port>" otherwise.
  std::string base_url() const;

  // ---- recording
  // The TCP connections accepted since construction (kept-alive ones carry
  // several requests).
  unsigned long connections_accepted() const;
  std::vector<RecordedRequest> requests() const;
  // The recorded requests, forgetting them, in one step.
  std::vector<RecordedRequest> take_requests();
  void clear_requests();

  // ---- certify page
  void set_certify_path(std::string path);
  void set_secret(std::string secret);
  void set_store(std::string name_bytes, std::string address_bytes);
  // Lobby host and port given out by certify.  Without a host the service's
  // own address and port are given out.
  void set_lobby(std::string host, int port);
  // n != 0: every certify request answers "error=<n>\n"; 0 switches it off.
  void set_certify_error(int n);
  // A value: every certify request answers exactly these bytes.
  void set_certify_body(std::optional<std::string> body);

  // ---- news images
  void set_news_image(std::string name, std::string bytes);

  // ---- whole files (the configuration download's /zefconfig/...) and the
  // rotating news program (/vetra/server/news.php: an empty answer whose
  // header "x-img: <url>" names the next URL of the rotation, round and
  // round; none when the rotation is empty)
  void set_file(std::string path, std::string bytes);
  void set_news_rotation(std::vector<std::string> urls);

  // ---- lobby programs
  // Registers the answer for program (the file name without ".cgi") and
  // cmd.  With convert_to_eucjp the text is UTF-8 and is sent as EUC-JP;
  // false (nothing registered) when it cannot be converted.  Otherwise the
  // bytes are sent as given.
  bool set_lobby_answer(std::string program, std::string cmd, std::string xml_utf8_or_raw,
                        bool convert_to_eucjp = true);
  void clear_lobby_answers();
  // An empty function removes the hook.
  void set_lobby_handler(LobbyHandler handler);

  // ---- access log
  // observer sees every answered request from now on; an empty function
  // removes it.
  void set_answer_observer(AnswerObserver observer);

  // ---- faults
  // Queues f for the next count requests it applies to (count < 0: until
  // cleared; count 0: nothing).  See Fault::refuse for Refuse.
  void inject(Fault f, int count = 1);
  void clear_faults();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace svcsim
