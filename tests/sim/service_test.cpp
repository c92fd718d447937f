// The simulated operator service through real HTTP on loopback addresses:
// the certify page and its digest, news images, lobby answers in EUC-JP,
// what gets recorded, every fault, and starting and stopping.
#include "sim/service/operator_service.h"
#include "sim/service/sample_pictures.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/jpeg_check.h"

namespace {

using svcsim::Fault;
using svcsim::OperatorService;
using svcsim::RecordedRequest;

// Store texts as the cabinet reads them: Shift_JIS bytes.
const std::string kStoreName = "\x83\x5A\x83\x93\x83\x5E\x81\x5B";  // センター
const std::string kStoreAddress = "\x93\x8C\x8B\x9E";               // 東京

// EVP_Digest fills length with the digest size, 16 bytes for MD5, so the result is 32 characters.
// The hex is lower case on purpose: the certify cases expect the same digest in upper case to be
// turned down.
std::string md5_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr), 1);
  std::string out;
  static const char hex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: byte 0x3A becomes "3a".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Waits for pred; the bound only turns a hang into a failure.
bool eventually(const std::function<bool()>& pred) {
  // 6000 rounds of 5 ms give a slow machine at least 30 seconds, while a condition that holds
  // early returns at once.
  for (int i = 0; i < 6000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, because the condition may have come true during the final sleep.
  return pred();
}

// A response as it came off the wire.
struct Reply {
  std::string raw;
  int status = 0;
  // A multimap, so a repeated header does not overwrite the earlier one.
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  // An absent header and an empty one both come back as an empty string; use has() where the
  // difference matters.
  std::string header(const std::string& lower_name) const {
    const auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
};

// Splits raw bytes at the first blank line. Without one, status stays 0 and headers and body stay
// empty, so a refused or cut answer fails any check for a real status. The body is all that
// follows, neither trimmed to Content-Length nor dechunked, so tests can see what was really sent.
Reply parse(const std::string& raw) {
  Reply r;
  r.raw = raw;
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  r.body = raw.substr(end + 4);
  std::size_t at = raw.find("\r\n");
  // "HTTP/1.1 " is 9 characters, so the number starts at offset 9 and atoi stops at the space
  // after it. Any other version leaves the status at 0.
  if (raw.compare(0, 9, "HTTP/1.1 ") == 0) r.status = std::atoi(raw.c_str() + 9);
  // at stands on the CRLF that ends the previous line. The last header's CRLF is the start of the
  // blank line, so next becomes end there and the loop stops; an answer without headers has at ==
  // end from the start.
  while (at < end) {
    const std::size_t next = raw.find("\r\n", at + 2);
    const std::string line = raw.substr(at + 2, next - at - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // The cast to unsigned char matters: tolower on a negative char is undefined.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      r.headers.emplace(name, line.substr(v));
    }
    at = next;
  }
  return r;
}

// Sends bytes exactly as given and reads until the service closes.  With
// done_sending the client then says it has nothing more to send.  clean_end:
// whether the service closed with a FIN (not a reset).
std::string exchange(const std::string& ip, int port, const std::string& request, bool done_sending = false,
                     bool* clean_end = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
  // Stays empty when the connection fails, which parse() then turns into status 0.
  std::string got;
  // Set before connecting, so a refused connection or a timeout is not reported as a clean end.
  if (clean_end) *clean_end = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    size_t sent = 0;
    while (sent < request.size()) {
      // send may take only part of a large request, hence the loop. MSG_NOSIGNAL turns a write to
      // a closed connection into an error instead of a SIGPIPE that would kill the test program.
      // After such an error the answer is still read, since the service may have replied before
      // closing.
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    // Closes only the sending side; the answer can still be read.
    if (done_sending) ::shutdown(fd, SHUT_WR);
    char buf[8192];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // The 30 seconds are for each wait, not for the whole answer, so a slow but steady reply
      // does not fail.
      if (::poll(&p, 1, 30000) <= 0) {
        ADD_FAILURE() << "no end of the answer";
        break;
      }
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        // recv gives 0 for an orderly close and a negative number for an error such as a reset.
        if (clean_end) *clean_end = n == 0;
        break;
      }
      got.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return got;
}

// Gives each test a fresh service of its own, so settings, faults and recorded requests do not
// leak between tests. There is no TearDown: a service still running at the end is left to its
// destructor.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so tests can run side by side. A fatal failure here
    // keeps the test body from running.
    ASSERT_TRUE(service.start("127.0.0.1", 0));
    port = service.port();
    ASSERT_GT(port, 0);
  }

  // Writes the request by hand so the target reaches the wire unchanged, percent escapes included.
  // "Connection: close" is what lets exchange() finish, since it reads until the service closes.
  // Each line in extra_headers must bring its own CRLF; the last one added here ends the head.
  Reply get(const std::string& target, const std::string& extra_headers = "") {
    return parse(
        exchange("127.0.0.1", port,
                 "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra_headers + "\r\n"));
  }

  // For tests that care how an ordinary HTTP client sees the answer: its errors, its timeouts,
  // chunks put together.
  std::unique_ptr<httplib::Client> client() {
    auto c = std::make_unique<httplib::Client>("http://127.0.0.1:" + std::to_string(port));
    // Keeps the library from escaping the path again, so targets go out as written.
    c->set_url_encode(false);
    return c;
  }

  // Takes the mac twice because the query may carry it escaped while the digest covers another
  // form. With "00%3a1A" in the query the service expects the digest over "00:1A"; a digest over
  // the escaped text earns error=9.
  std::string certify_query(const std::string& mac_in_query, const std::string& mac_digested,
                            const std::string& r = "1234") {
    // The digest is MD5 over secret, r and mac joined without separators, so for r=1234 and mac=AB
    // it covers the secret followed by "1234AB".
    return "/server/certify.php?gid=ZEF1&mac=" + mac_in_query + "&r=" + r +
           "&md=" + md5_hex(std::string(svcsim::kDefaultSecret) + r + mac_digested);
  }

  OperatorService service;
  // The port the helpers connect to. A test that starts the service again on port 0 must read it
  // anew.
  int port = 0;
};

// ---------------------------------------------------------------- certify

TEST_F(ServiceTest, CertifyChecksTheDigestAndAnswersTheStore) {
  service.set_store(kStoreName, kStoreAddress);
  const std::string self = "127.0.0.1:" + std::to_string(port);
  const std::string good = "no=1024\nname=" + kStoreName + "\naddr=" + kStoreAddress + "\nhost=lobby.example:8080\n" +
                           "x-next-time=3600\nx-img=http://" + self + "/news/store.jpeg\nticket=ABCDEF\n";
  // setup runs after the common reset in the loop below, so a case states only what differs from
  // the usual settings.
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string target;
    std::string body;
  };
  const std::string mac = "00:1A:2B:C3:D4:E5";
  // clang-format off
  const Case cases[] = {
      {"digest over the decoded mac", [] {}, certify_query("00%3a1A%3a2B%3aC3%3aD4%3aE5", mac), good},
      {"plain mac", [] {}, certify_query("001A2BC3D4E5", "001A2BC3D4E5"), good},
      {"digest over the encoded mac", [] {}, certify_query("00%3a1A", "00%3a1A"), "error=9\n"},
      {"digest of another secret", [] {},
       "/server/certify.php?gid=ZEF1&mac=001A2BC3D4E5&r=1&md=" + md5_hex("87654321" "1" "001A2BC3D4E5"),
       "error=9\n"},
      {"digest in upper case", [] {},
       "/server/certify.php?gid=ZEF1&mac=AB&r=7&md=" + [] {
         // The adjacent literals join into "7AB" before the +, which is r followed by mac.
         std::string d = md5_hex(std::string(svcsim::kDefaultSecret) + "7" "AB");
         for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return d;
       }(),
       "error=9\n"},
      {"no digest", [] {}, "/server/certify.php?gid=ZEF1&mac=AB&r=7", "error=9\n"},
      {"no query at all", [] {}, "/server/certify.php", "error=9\n"},
      {"a secret of its own", [this] { service.set_secret("24681357"); },
       "/server/certify.php?mac=AB&r=9&md=" + md5_hex("24681357" "9" "AB"), good},
      {"lobby defaults to the service itself", [this] { service.set_lobby("", 0); },
       certify_query("AB", "AB"),
       "no=1024\nname=" + kStoreName + "\naddr=" + kStoreAddress + "\nhost=" + self +
           "\nx-next-time=3600\nx-img=http://" + self + "/news/store.jpeg\nticket=ABCDEF\n"},
      {"error set beats a good digest", [this] { service.set_certify_error(3); }, certify_query("AB", "AB"),
       "error=3\n"},
      {"error 0 is no error", [this] { service.set_certify_error(0); }, certify_query("AB", "AB"), good},
      {"body override is sent verbatim, digest or not", [this] { service.set_certify_body("no=1 \nhost=h"); },
       "/server/certify.php?md=bad", "no=1 \nhost=h"},
      {"and beats an error", [this] {
         // The length is given because the text holds a NUL; without it the string would end after
         // "a".
         service.set_certify_body(std::string("a\0b", 3));
         service.set_certify_error(5);
       },
       certify_query("AB", "AB"), std::string("a\0b", 3)},
      {"moved page", [this] { service.set_certify_path("/cgi/attest.php"); },
       "/cgi/attest.php?mac=AB&r=1&md=" + md5_hex(std::string(svcsim::kDefaultSecret) + "1" "AB"), good},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back every setting a case may change. Without this an error, a body override or a moved
    // page would carry over into the following cases. The store is left out because no case
    // touches it.
    service.set_secret(svcsim::kDefaultSecret);
    service.set_lobby("lobby.example", 8080);
    service.set_certify_error(0);
    service.set_certify_body(std::nullopt);
    service.set_certify_path(svcsim::kDefaultCertifyPath);
    c.setup();
    const Reply r = get(c.target);
    // A rejected request is also a 200 in plain text; the error travels only in the body.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "text/plain");
    EXPECT_EQ(r.body, c.body);
  }
  // Once moved, the old page is gone.
  service.set_certify_path("/cgi/attest.php");
  EXPECT_EQ(get(certify_query("AB", "AB")).status, 404);
}

// ---------------------------------------------------------------- recording

TEST_F(ServiceTest, RecordsTheRequestAsReceived) {
  service.clear_requests();
  get("/server/certify.php?gid=ZEF1&mac=00%3a1a+x&r=%E3%81&md=", "User-Agent: Quarn App Ver2\r\n");
  get("/zeflobby/Lobby%43ard.cgi?cmd=check");
  // HTTP/1.0 without a Host header and without a query.
  parse(exchange("127.0.0.1", port, "GET /news/x.jpeg HTTP/1.0\r\n\r\n"));

  const auto reqs = service.requests();
  // Fatal, because the lines below index into the list.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/server/certify.php");
  // Path and query are kept undecoded, so a test can check the exact escapes the client chose,
  // lower-case hex included. Decoding happens only in param().
  EXPECT_EQ(reqs[0].query, "gid=ZEF1&mac=00%3a1a+x&r=%E3%81&md=");
  EXPECT_EQ(reqs[0].host, "127.0.0.1");
  EXPECT_EQ(reqs[0].user_agent, "Quarn App Ver2");
  // "%3a" becomes a colon and "+" a space.
  EXPECT_EQ(reqs[0].param("mac"), "00:1a x");
  // The two bytes are the start of a longer UTF-8 character. They come back as they are, so
  // decoding works on bytes and does not demand valid text.
  EXPECT_EQ(reqs[0].param("r"), "\xE3\x81");
  EXPECT_EQ(reqs[1].path, "/zeflobby/Lobby%43ard.cgi");
  EXPECT_EQ(reqs[2].path, "/news/x.jpeg");
  EXPECT_EQ(reqs[2].query, "");
  // A missing header is recorded as an empty string.
  EXPECT_EQ(reqs[2].host, "");
  EXPECT_EQ(reqs[2].user_agent, "");

  // take_requests hands the list over and empties it, whereas requests() leaves it in place.
  EXPECT_EQ(service.take_requests().size(), 3u);
  EXPECT_TRUE(service.requests().empty());
}

// Needs no service, as param() works from the query field alone. Names are decoded before they are
// compared and must match whole, so "a" does not find "ab=1". The first match wins, and a broken
// escape such as "%4" or "%zz" stays as literal text.
TEST(RecordedRequestParam, DecodesTheFirstMatchingPair) {
  struct Case {
    const char* query;
    const char* key;
    // nullopt means the key is not there at all; a key without a value, with or without "=", gives
    // an empty string.
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"a=1&b=2", "b", "2"}, {"a=1&b=2", "c", std::nullopt}, {"", "a", std::nullopt},         {"a=1&a=2", "a", "1"},
      {"a=&b=2", "a", ""},   {"flag&b=2", "flag", ""},       {"x=a+b%20c%2B", "x", "a b c+"}, {"x=100%", "x", "100%"},
      {"x=%4", "x", "%4"},   {"x=%zz%41", "x", "%zzA"},      {"c%6Dd=go", "cmd", "go"},       {"ab=1&a=2", "a", "2"},
      {"&&a=1&", "a", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " / " + c.key);
    RecordedRequest r;
    r.query = c.query;
    EXPECT_EQ(r.param(c.key), c.value);
  }
}

// ---------------------------------------------------------------- news

TEST_F(ServiceTest, NewsImagesAreTheBytesSetOrTheSamplePicture) {
  const std::string picture("\xFF\xD8\xFF\x00\x01\x02\xFF\xD9", 8);
  service.set_news_image("store.jpeg", picture);

  const Reply set = get("/news/store.jpeg");
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.header("content-type"), "image/jpeg");
  EXPECT_EQ(set.body, picture);

  // Names never set get a real picture: the sample of that name, else the
  // store's.
  const struct {
    const char* path;
    const char* sample;
  } unset[] = {{"/news/event.jpeg", "event.jpeg"},
               {"/news/news1.jpeg", "news1.jpeg"},
               {"/news/news3.jpeg", "news3.jpeg"},
               {"/news/other.jpeg", "store.jpeg"}};
  for (const auto& c : unset) {
    SCOPED_TRACE(c.path);
    const Reply r = get(c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "image/jpeg");
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.body, svcsim::sample_picture(c.sample));
    const jpegcheck::Layout layout = jpegcheck::read_jpeg_layout(r.body);
    EXPECT_EQ(layout.fault, "");
    EXPECT_EQ(layout.width, 320);
    EXPECT_EQ(layout.height, 180);
  }

  EXPECT_EQ(get("/newsy/store.jpeg").status, 404);
}

// GET /news/ is the store's picture page: every picture the service would
// serve, each shown and named with its size, set names escaped.
TEST_F(ServiceTest, ThePicturePageShowsEveryPicture) {
  service.set_news_image("store.jpeg", "tiny");
  service.set_news_image("a<b> c.jpeg", "12345");
  const Reply page = get("/news/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html");
  const std::string event_size = std::to_string(svcsim::sample_picture("event.jpeg").size());
  for (const std::string& part :
       {std::string("<img src=\"/news/store.jpeg\""), std::string("/news/store.jpeg (4 bytes)"),
        std::string("<img src=\"/news/event.jpeg\""), "/news/event.jpeg (" + event_size + " bytes)",
        std::string("<img src=\"/news/news2.jpeg\""), std::string("<img src=\"/news/a%3Cb%3E%20c.jpeg\""),
        std::string("/news/a&lt;b&gt; c.jpeg (5 bytes)")}) {
    EXPECT_NE(page.body.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(page.body.find("<b>"), std::string::npos);
  // What the page links to is what the service serves.
  EXPECT_EQ(get("/news/a%3Cb%3E%20c.jpeg").body, "12345");
}

// Whole files for the configuration download, the rotating news program
// (one picture URL a request, in an "x-img" header, round and round), and
// the income program answered as a lobby program.
TEST_F(ServiceTest, FilesTheNewsRotationAndTheIncomeProgram) {
  // 3 letters, a NUL and 5 letters: 9 bytes, which shows that files may be binary.
  service.set_file("/zefconfig/zef/cfg/config.cfg", std::string("cfg\0bytes", 9));
  const Reply file = get("/zefconfig/zef/cfg/config.cfg");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, std::string("cfg\0bytes", 9));
  EXPECT_EQ(get("/zefconfig/zef/cfg/skill.cfg").status, 404);

  // has() rather than header(), since an empty x-img would look the same as none.
  EXPECT_FALSE(get("/vetra/server/news.php?gid=666").has("x-img")) << "no rotation set";
  service.set_news_rotation({"http://a/1.jpg", "http://a/2.jpg"});
  std::vector<std::string> named;
  // Three requests over two URLs, so the third must wrap to the first.
  for (int i = 0; i < 3; ++i) named.push_back(get("/vetra/server/news.php?gid=666").header("x-img"));
  EXPECT_EQ(named, (std::vector<std::string>{"http://a/1.jpg", "http://a/2.jpg", "http://a/1.jpg"}));

  const Reply income = get("/zefincome/recorder.php?game_id=710&cmd=PING");
  EXPECT_EQ(income.status, 200);
  EXPECT_NE(income.body.find("<status>"), std::string::npos);
}

// ---------------------------------------------------------------- lobby

TEST(EucJp, ConvertsFromUtf8) {
  struct Case {
    std::string utf8;
    std::optional<std::string> eucjp;
  };
  const Case cases[] = {
      {"日本", std::string("\xC6\xFC\xCB\xDC")},
      {"ｱ", std::string("\x8E\xB1")},  // half-width katakana: SS2
      {"<a>x</a>", std::string("<a>x</a>")},
      {"", std::string()},
      {"\xFF", std::nullopt},              // not UTF-8
      {"\xE6\x97", std::nullopt},          // cut inside a character
      {"\xF0\x9F\x98\x80", std::nullopt},  // no EUC-JP for it
  };
  for (const Case& c : cases) {
    // Text that cannot be converted yields nullopt as a whole, not the part before the bad
    // character.
    EXPECT_EQ(svcsim::utf8_to_eucjp(c.utf8), c.eucjp) << c.utf8;
  }
  // Longer than the first guess at the output size.
  std::string many;
  std::string expected;
  // Each round adds 3 bytes of UTF-8 and 2 of EUC-JP, so 15000 bytes go in and 10000 must come
  // out.
  for (int i = 0; i < 5000; ++i) {
    many += "日";
    expected += "\xC6\xFC";
  }
  EXPECT_EQ(svcsim::utf8_to_eucjp(many), expected);
}

// An answer is found by the program name, which is the last path segment without ".cgi", together
// with the cmd parameter. Both are decoded first, the folders before the name do not matter, and
// upper and lower case are distinct. A program or command without an answer gets the fallback with
// status 0, still as a 200.
TEST_F(ServiceTest, LobbyAnswersByProgramAndCommand) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>";
  const std::string fallback = head + "<lobby><status>0</status></lobby>";
  ASSERT_TRUE(
      service.set_lobby_answer("LobbyCard", "check", head + "<lobby><status>1</status><name>日本</name></lobby>"));
  // The false turns conversion off: the bytes are stored as given. Converting them as UTF-8 would
  // fail.
  ASSERT_TRUE(service.set_lobby_answer("LobbyCard", "raw", std::string("<x>\xC6\xFC</x>"), false));
  // Not valid UTF-8, so it is refused and nothing is stored; the "bad" case below therefore gets
  // the fallback.
  EXPECT_FALSE(service.set_lobby_answer("LobbyCard", "bad", "<x>\xFF</x>"));

  struct Case {
    std::string target;
    std::string body;
  };
  const Case cases[] = {
      {"/zeflobby/LobbyCard.cgi?game=G&ver=1&cmd=check&card=1",
       head + "<lobby><status>1</status><name>\xC6\xFC\xCB\xDC</name></lobby>"},
      {"/a/b/c/LobbyCard.cgi?cmd=check", head + "<lobby><status>1</status><name>\xC6\xFC\xCB\xDC</name></lobby>"},
      {"/LobbyCard.cgi?cmd=check", head + "<lobby><status>1</status><name>\xC6\xFC\xCB\xDC</name></lobby>"},
      {"/zeflobby/Lobby%43ard.cgi?cmd=c%68eck",
       head + "<lobby><status>1</status><name>\xC6\xFC\xCB\xDC</name></lobby>"},
      {"/zeflobby/LobbyCard.cgi?cmd=raw", "<x>\xC6\xFC</x>"},
      {"/zeflobby/LobbyCard.cgi?cmd=bad", fallback},
      {"/zeflobby/LobbyCard.cgi?cmd=unknown", fallback},
      {"/zeflobby/LobbyCard.cgi?game=G", fallback},
      {"/zeflobby/LobbyCardX.cgi?cmd=check", fallback},
      {"/zeflobby/lobbycard.cgi?cmd=check", fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply r = get(c.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "text/xml");
    EXPECT_EQ(r.body, c.body);
  }
  // Clearing removes the set answers only; the program still answers with the fallback.
  service.clear_lobby_answers();
  EXPECT_EQ(get("/zeflobby/LobbyCard.cgi?cmd=check").body, fallback);
  // Only names ending in .cgi are lobby programs; others are not found.
  EXPECT_EQ(get("/zeflobby/LobbyCard.txt?cmd=check").status, 404);
}

// The hook is asked before the set answers, and nullopt passes the request on to them. Page 2 is
// answered by the hook, while page 1 falls through to "<table/>".
TEST_F(ServiceTest, TheLobbyHookAnswersFirst) {
  ASSERT_TRUE(service.set_lobby_answer("LobbyRank", "top", "<table/>"));
  std::mutex mu;  // the hook runs on the service's threads
  std::vector<std::string> seen;
  // Captures mu and seen by reference, so the hook must be taken out before these locals go; the
  // service outlives the test body.
  service.set_lobby_handler([&](const RecordedRequest& r) -> std::optional<std::string> {
    {
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back(r.query);
    }
    // The hook may use the service.
    EXPECT_FALSE(service.requests().empty());
    if (r.param("cmd") == "top" && r.param("page") == "2") return std::string("<page2/>");
    return std::nullopt;
  });
  EXPECT_EQ(get("/z/LobbyRank.cgi?cmd=top&page=2").body, "<page2/>");
  EXPECT_EQ(get("/z/LobbyRank.cgi?cmd=top&page=1").body, "<table/>");
  EXPECT_EQ(get("/news/a.jpeg").status, 200);  // not a lobby program: no hook
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"cmd=top&page=2", "cmd=top&page=1"}));
  }
  // A null handler removes the hook, so the same page 2 request now reaches the set answer.
  service.set_lobby_handler(nullptr);
  EXPECT_EQ(get("/z/LobbyRank.cgi?cmd=top&page=2").body, "<table/>");
}

TEST_F(ServiceTest, OtherPathsAndMethods) {
  EXPECT_EQ(get("/").status, 404);
  // The certify page must match in full; a longer name is another path.
  EXPECT_EQ(get("/server/certify.phpx").status, 404);

  const Reply post = parse(
      exchange("127.0.0.1", port, "POST /z/LobbyCard.cgi HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", true));
  EXPECT_EQ(post.status, 405);
  // The client did not ask for this; the service ends the connection on its own after a refused
  // method.
  EXPECT_EQ(post.header("connection"), "close");

  const Reply head =
      parse(exchange("127.0.0.1", port, "HEAD /news/a.jpeg HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "image/jpeg");
  // HEAD gets the headers of the matching GET but no body.
  EXPECT_TRUE(head.body.empty());

  const auto reqs = service.requests();
  // Two 404s, the 405 and the HEAD: requests that are turned down are recorded as well.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[2].method, "POST");
  EXPECT_EQ(reqs[3].method, "HEAD");
}

// A POST body the service never reads must neither cost the client its
// answer (a close with unread bytes would reset the connection) nor be
// taken for the next request.
TEST_F(ServiceTest, AnUnreadBodyDoesNotSpoilTheAnswer) {
  // Large, so that much of it is likely still unread when the answer is ready. The GET sent right
  // behind it would bring a second answer if the service read on after the body.
  const std::string body(300000, 'b');
  bool clean_end = false;
  const Reply r = parse(exchange("127.0.0.1", port,
                                 "POST /x.cgi HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) +
                                     "\r\n\r\n" + body + "GET /news/a.jpeg HTTP/1.1\r\nHost: h\r\n\r\n",
                                 true, &clean_end));
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.header("connection"), "close");
  EXPECT_TRUE(clean_end) << "reset";
  // The search starts at 1 to skip the status line of the first answer.
  EXPECT_EQ(r.raw.find("HTTP/1.1", 1), std::string::npos) << "one answer only";
  // The GET behind the body must not be recorded either.
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(ServiceTest, BadRequestsGetAnAnswerOrAClosedConnection) {
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"garbage", "\x01\x02 nonsense\r\n\r\n", 400},
      {"unknown version", "GET / HTTP/9.9\r\n\r\n", 400},
      {"path too long", "GET /" + std::string(9000, 'p') + " HTTP/1.1\r\nHost: h\r\n\r\n", 414},
      {"endless headers",
       "GET / HTTP/1.1\r\n" +
           [] {
             std::string h;
             // Each line is 51 to 54 bytes long, so the 2000 of them come to over 100 KB.
             for (int i = 0; i < 2000; ++i) h += "X-Pad-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
             return h;
           }(),
       400},
      {"cut inside the request line", "GET /news/a.jpeg HT", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool clean_end = false;
    // done_sending is needed for the cut request: without the end of input the service could not
    // tell it from one still on its way.
    const std::string got = exchange("127.0.0.1", port, c.request, true, &clean_end);
    EXPECT_EQ(parse(got).status, c.status) << got.substr(0, 80);
    // One answer, then the connection is closed: what follows a bad head
    // is not taken for another request.
    EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos);
    EXPECT_TRUE(clean_end) << "reset";
  }
  // Still serving.
  EXPECT_EQ(get("/news/a.jpeg").status, 200);
}

// ---------------------------------------------------------------- faults

TEST_F(ServiceTest, FaultsThatReplaceTheAnswer) {
  ASSERT_TRUE(service.set_lobby_answer("LobbyCard", "check", "<lobby><status>1</status></lobby>"));
  const std::string lobby = "/z/LobbyCard.cgi?cmd=check";
  // check holds what is particular to one fault; the loop below compares status and type for all
  // of them.
  struct Case {
    const char* name;
    Fault fault;
    std::string target;
    int status;
    std::string content_type;
    std::function<void(const Reply&)> check;
  };
  const Case cases[] = {
      {"redirect", Fault::redirect("http://elsewhere.example/x"), lobby, 302, "text/html",
       [](const Reply& r) {
         EXPECT_EQ(r.header("location"), "http://elsewhere.example/x");
         EXPECT_FALSE(r.body.empty());
       }},
      {"not found", Fault::status(404), "/news/a.jpeg", 404, "text/html",
       [](const Reply& r) { EXPECT_NE(r.body.find("404"), std::string::npos); }},
      {"server error", Fault::status(500), lobby, 500, "text/html",
       [](const Reply& r) { EXPECT_NE(r.body.find("500"), std::string::npos); }},
      {"a status that is no status", Fault::status(42), lobby, 500, "text/html", [](const Reply&) {}},
      {"oversized", Fault::oversized(70000), lobby, 200, "text/xml",
       [](const Reply& r) {
         // The fault's own filler replaces the lobby answer, and the declared length agrees with
         // it.
         EXPECT_EQ(r.body, std::string(70000, 'A'));
         EXPECT_EQ(r.header("content-length"), "70000");
       }},
      {"not xml", Fault::not_xml(), lobby, 200, "text/xml",
       [](const Reply& r) { EXPECT_EQ(r.body, "this is not xml"); }},
      {"no status", Fault::no_status(), lobby, 200, "text/xml",
       [](const Reply& r) {
         // rfind with position 0 asks whether the text starts with "<?xml".
         EXPECT_EQ(r.body.rfind("<?xml", 0), 0u);
         EXPECT_NE(r.body.find("</lobby>"), std::string::npos);
         // Even the bare word is ruled out, so no tag or attribute of that name can slip in. The
         // document is otherwise complete, with its closing tag.
         EXPECT_EQ(r.body.find("status"), std::string::npos);
       }},
      {"nested status", Fault::nested_status(), lobby, 200, "text/xml",
       [](const Reply& r) {
         // Searched without ">" so that the tag may carry attributes.
         const std::size_t record = r.body.find("<record");
         const std::size_t status = r.body.find("<status>");
         const std::size_t record_end = r.body.find("</record>");
         ASSERT_NE(record, std::string::npos);
         ASSERT_NE(status, std::string::npos);
         EXPECT_LT(record, status);
         EXPECT_LT(status, record_end);
         // No second status outside the record, or a client looking at the top level would still
         // find one.
         EXPECT_EQ(r.body.find("<status>", status + 1), std::string::npos);
       }},
      {"content faults keep a 404", Fault::not_xml(), "/nothing", 404, "text/html",
       [](const Reply& r) { EXPECT_EQ(r.body, "this is not xml"); }},
      {"delay, then the normal answer", Fault::delay(50), lobby, 200, "text/xml",
       [](const Reply& r) { EXPECT_EQ(r.body, "<lobby><status>1</status></lobby>"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the fault is queued, so it shows the usual answer and does not use the fault
    // up.
    const Reply normal = get(c.target);
    // Drops the request just made, so the count below covers the faulted one alone.
    service.clear_requests();
    service.inject(c.fault);
    const Reply r = get(c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("content-type"), c.content_type);
    c.check(r);
    EXPECT_EQ(service.requests().size(), 1u) << "a faulted request is recorded";
    // The next request is itself again.
    const Reply after = get(c.target);
    EXPECT_EQ(after.status, normal.status);
    EXPECT_EQ(after.body, normal.body);
  }
}

TEST_F(ServiceTest, ShortBodyDeclaresMoreThanItSends) {
  const std::string picture(1000, 'p');
  service.set_news_image("big.jpeg", picture);
  service.inject(Fault::short_body());
  const Reply r = get("/news/big.jpeg");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-length"), "1000");
  // Half of the body arrives: 500 of the 1000 bytes declared.
  EXPECT_EQ(r.body, picture.substr(0, 500));

  // An empty body still declares a byte it never sends.
  service.set_news_image("empty.jpeg", "");
  service.inject(Fault::short_body());
  const Reply e = get("/news/empty.jpeg");
  // Half of nothing would be a correct answer, so the declared length is 1 to keep the body short
  // of it.
  EXPECT_EQ(e.header("content-length"), "1");
  EXPECT_EQ(e.body, "");

  // A client sees the cut.
  service.inject(Fault::short_body());
  auto res = client()->Get("/news/big.jpeg");
  EXPECT_FALSE(res);
  // The connection did open and the headers came through; the failure is in reading the body.
  EXPECT_EQ(res.error(), httplib::Error::Read);
}

// The chunks as framed on the wire; nullopt when the framing is broken.
std::optional<std::vector<std::string>> dechunk(const std::string& body) {
  std::vector<std::string> chunks;
  std::size_t at = 0;
  for (;;) {
    const std::size_t eol = body.find("\r\n", at);
    if (eol == std::string::npos) return std::nullopt;
    // Chunk sizes are in hexadecimal, so a 1000-byte chunk is announced as "3e8".
    const std::size_t size = std::stoul(body.substr(at, eol - at), nullptr, 16);
    // A zero size ends the body. Exactly the blank line must follow, so trailers or stray bytes
    // count as broken framing.
    if (size == 0) return body.compare(eol, std::string::npos, "\r\n\r\n") == 0 ? std::optional(chunks) : std::nullopt;
    // The data and its own CRLF must fit in what is left, which also keeps the substr below from
    // silently returning a short chunk.
    if (eol + 2 + size + 2 > body.size() || body.compare(eol + 2 + size, 2, "\r\n") != 0) return std::nullopt;
    chunks.push_back(body.substr(eol + 2, size));
    // Steps over the size line, the data and both CRLFs. For "1\r\na\r\n", eol is 1 and size is 1,
    // so the next chunk starts at 6.
    at = eol + 2 + size + 2;
  }
}

TEST_F(ServiceTest, NoContentLengthSendsChunksInPieces) {
  std::string picture;
  // The pattern repeats every 251 bytes, which does not divide 1000, so the three pieces start
  // with 0, 247 and 243. Pieces swapped or sent twice would show.
  for (int i = 0; i < 3000; ++i) picture += static_cast<char>(i % 251);
  service.set_news_image("big.jpeg", picture);
  service.set_news_image("tiny.jpeg", "ab");
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
  };
  const Case cases[] = {
      {"big.jpeg", {picture.substr(0, 1000), picture.substr(1000, 1000), picture.substr(2000)}},
      {"tiny.jpeg", {"a", "b"}},  // as many pieces as it has
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.inject(Fault::no_content_length());
    const Reply r = get("/news/" + c.name);
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.has("content-length"));
    EXPECT_EQ(r.header("transfer-encoding"), "chunked");
    // Compares the pieces and not just the joined text, so a body sent in one chunk would fail.
    EXPECT_EQ(dechunk(r.body), c.chunks);
  }

  // A client puts the pieces together.
  service.inject(Fault::no_content_length());
  auto res = client()->Get("/news/big.jpeg");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, picture);
}

TEST_F(ServiceTest, ADelayOutlastsAClientTimeout) {
  service.inject(Fault::delay(5000));
  auto c = client();
  // 0 seconds and 200000 microseconds: the client gives up after 200 ms, long before the 5 second
  // delay is over.
  c->set_read_timeout(0, 200000);
  auto res = c->Get("/news/a.jpeg");
  EXPECT_FALSE(res);
  EXPECT_EQ(res.error(), httplib::Error::Read);
  // The client left before any answer was due, so the request must have been recorded before the
  // delay ended.
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(ServiceTest, FaultCountsOrderAndPaths) {
  // Each call is one request and may use up one fault, so the order of the lines below matters.
  const auto status_of = [this](const std::string& target) { return get(target).status; };
  // Two requests, then normal.
  service.inject(Fault::status(500), 2);
  EXPECT_EQ(status_of("/news/a"), 500);
  EXPECT_EQ(status_of("/news/a"), 500);
  EXPECT_EQ(status_of("/news/a"), 200);
  // First in, first out.
  service.inject(Fault::status(404));
  service.inject(Fault::status(500));
  EXPECT_EQ(status_of("/news/a"), 404);
  EXPECT_EQ(status_of("/news/a"), 500);
  EXPECT_EQ(status_of("/news/a"), 200);
  // Count 0 does nothing; until cleared lasts.
  service.inject(Fault::status(500), 0);
  EXPECT_EQ(status_of("/news/a"), 200);
  service.inject(Fault::status(404), svcsim::kUntilCleared);
  // Queued behind a fault that does not run out, so it gets no turn; clear_faults() then drops it
  // too, or the next request would be a 500.
  service.inject(Fault::status(500));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(status_of("/news/a"), 404);
  service.clear_faults();
  EXPECT_EQ(status_of("/news/a"), 200);
  // Limited to a path: other requests neither see nor use it.
  service.inject(Fault::status(500).for_path("/zeflobby/"));
  EXPECT_EQ(status_of("/news/a"), 200);
  // The path is compared as a prefix with its closing slash, so "/zeflobbyx/" does not match and
  // the fault stays queued for the next line.
  EXPECT_EQ(status_of("/zeflobbyx/L.cgi"), 200);
  EXPECT_EQ(status_of("/zeflobby/L.cgi"), 500);
  EXPECT_EQ(status_of("/zeflobby/L.cgi"), 200);
  // A later fault for any path is taken when an earlier one does not apply.
  service.inject(Fault::status(500).for_path("/zeflobby/"));
  service.inject(Fault::status(404));
  EXPECT_EQ(status_of("/news/a"), 404);
  // The fault that was passed over kept its place and still applies to its own path.
  EXPECT_EQ(status_of("/zeflobby/L.cgi"), 500);
}

TEST_F(ServiceTest, RefuseStopsTheServiceUntilRestarted) {
  service.set_news_image("a.jpeg", "A");
  service.inject(Fault::refuse());
  // Unlike the other faults, this one acts inside inject() itself and does not wait for a request.
  EXPECT_FALSE(service.running());
  auto res = client()->Get("/news/a.jpeg");
  EXPECT_FALSE(res);
  EXPECT_EQ(res.error(), httplib::Error::Connection);
  // The port is remembered while stopped, so restart() can come back where clients expect the
  // service.
  EXPECT_EQ(service.port(), port);

  ASSERT_TRUE(service.restart());
  EXPECT_TRUE(service.running());
  EXPECT_EQ(service.port(), port);
  res = client()->Get("/news/a.jpeg");
  ASSERT_TRUE(res);
  // Stopping and restarting leaves the pictures in place.
  EXPECT_EQ(res->body, "A");
}

TEST_F(ServiceTest, RefuseFromInsideTheHookDoesNotDeadlock) {
  service.set_lobby_handler([this](const RecordedRequest&) -> std::optional<std::string> {
    // Runs on a thread of the service. If stopping waited here for all requests to finish, it
    // would wait for this very one.
    service.inject(Fault::refuse());
    return std::string("<last/>");
  });
  // The request in hand still gets its answer; new ones are refused.
  EXPECT_EQ(get("/z/L.cgi").body, "<last/>");
  EXPECT_FALSE(service.running());
  EXPECT_FALSE(client()->Get("/news/a.jpeg"));
}

// ---------------------------------------------------------------- life cycle

TEST_F(ServiceTest, StopReturnsWhileADelayedRequestWaits) {
  service.inject(Fault::delay(3600 * 1000));
  service.set_news_image("a.jpeg", "A");
  // Starts out as a failure, so the check at the end passes only if the caller really stored an
  // answer.
  httplib::Result res{nullptr, httplib::Error::Unknown};
  std::thread caller([this, &res] {
    auto c = client();
    // As long as the delay, so that the client does not give up first and hide what stop() does.
    c->set_read_timeout(3600);
    res = c->Get("/news/a.jpeg");
  });
  // Stopping must meet a request already in hand; stopped any sooner, the service could refuse the
  // connection and the delay would go untested.
  ASSERT_TRUE(eventually([this] { return !service.requests().empty(); }));
  service.stop();  // an hour's delay must not hold it
  // Joining comes before res is read, as the other thread writes it.
  caller.join();
  EXPECT_FALSE(service.running());
  // The delay is cut short; the answer still goes out.
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, "A");
}

TEST_F(ServiceTest, StopReturnsWithIdleAndHalfSentConnections) {
  // A keep-alive client that goes quiet, and one that stops mid-request.
  httplib::Client keep("http://127.0.0.1:" + std::to_string(port));
  keep.set_keep_alive(true);
  // Three requests in a row, after which the connection is left open with nothing on it.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(keep.Get("/news/a.jpeg"));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // Ends in the middle of a header name, so the service is still waiting for the rest when it is
  // stopped.
  const std::string half = "GET /news/a.jpeg HTTP/1.1\r\nHo";
  ::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
  service.stop();
  EXPECT_FALSE(service.running());
  ::close(fd);
}

TEST_F(ServiceTest, StartStopAndStartAgain) {
  // A refused start must leave the running service as it was.
  EXPECT_FALSE(service.start("127.0.0.1", 0)) << "already running";
  EXPECT_TRUE(service.running());

  OperatorService second;
  EXPECT_FALSE(second.start("127.0.0.1", port)) << "address in use";
  EXPECT_FALSE(second.running());
  // A start that fails leaves no trace: no port and no URL.
  EXPECT_EQ(second.port(), 0);
  EXPECT_EQ(second.base_url(), "");
  EXPECT_FALSE(second.start("no such address", 0));
  // Port numbers end at 65535.
  EXPECT_FALSE(second.start("127.0.0.1", 70000));
  EXPECT_FALSE(second.restart()) << "never bound";

  get("/news/a.jpeg");
  service.set_news_image("a.jpeg", "kept");
  service.stop();
  // A second stop does nothing and must not hang.
  service.stop();
  EXPECT_FALSE(service.running());
  EXPECT_EQ(service.port(), port) << "kept after stop";
  ASSERT_TRUE(service.start("127.0.0.1", 0));
  // Port 0 may give a different number this time, and get() connects to this member.
  port = service.port();
  EXPECT_EQ(get("/news/a.jpeg").body, "kept");
  // One request before the stop and one after, so the record survives a stop and a new start.
  EXPECT_EQ(service.requests().size(), 2u);
  EXPECT_EQ(service.base_url(), "http://127.0.0.1:" + std::to_string(service.port()));
}

// The cabinet asks port 80 whatever its URL says, so services keep apart
// by address.  CI runs as root.
TEST(ServiceOnPort80, TwoServicesOnTwoAddresses) {
  OperatorService a;
  OperatorService b;
  ASSERT_TRUE(a.start("127.0.0.2", 80));
  ASSERT_TRUE(b.start("127.0.0.3", 80));
  EXPECT_EQ(a.port(), 80);
  // Port 80 is the default for http and is left out of the URL; other ports are written, as the
  // test above checks.
  EXPECT_EQ(a.base_url(), "http://127.0.0.2");
  EXPECT_EQ(b.base_url(), "http://127.0.0.3");
  a.set_news_image("n.jpeg", "from a");
  b.set_news_image("n.jpeg", "from b");

  const auto fetch = [](const std::string& ip) {
    return parse(exchange(ip, 80, "GET /news/n.jpeg HTTP/1.1\r\nHost: " + ip + "\r\nConnection: close\r\n\r\n")).body;
  };
  EXPECT_EQ(fetch("127.0.0.2"), "from a");
  EXPECT_EQ(fetch("127.0.0.3"), "from b");
  EXPECT_EQ(fetch("127.0.0.3"), "from b");
  // The two services count separately: one fetch went to a and two to b.
  ASSERT_EQ(a.requests().size(), 1u);
  EXPECT_EQ(a.requests()[0].host, "127.0.0.2");
  EXPECT_EQ(b.requests().size(), 2u);

  // x-img names the service without a port.
  a.set_certify_body(std::nullopt);
  // r is "1" and mac is "M", so "1M" follows the secret in the digest.
  const std::string target = "/server/certify.php?mac=M&r=1&md=" + md5_hex(std::string(svcsim::kDefaultSecret) + "1M");
  const std::string body =
      parse(exchange("127.0.0.2", 80, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")).body;
  // The host line keeps its port even when it is 80, unlike x-img. The request says "Host: x", so
  // both addresses come from the service and not from what the client claims.
  EXPECT_NE(body.find("\nhost=127.0.0.2:80\n"), std::string::npos) << body;
  EXPECT_NE(body.find("\nx-img=http://127.0.0.2/news/store.jpeg\n"), std::string::npos) << body;
}

// Requests from several clients while the configuration changes; run under
// TSan this is the race check.
TEST_F(ServiceTest, ConcurrentClientsAndConfiguration) {
  constexpr int kClients = 4;
  constexpr int kEach = 25;
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    // t is captured by value, because the loop changes it while the threads run.
    clients.emplace_back([&, t] {
      auto c = client();
      // Even threads hold one connection and ask the lobby; odd ones connect anew for each
      // picture, so both ways of serving overlap with the changes.
      c->set_keep_alive(t % 2 == 0);
      for (int i = 0; i < kEach; ++i) {
        const std::string target = t % 2 ? "/news/a.jpeg" : "/z/LobbyCard.cgi?cmd=check&i=" + std::to_string(i);
        // A failed request is simply not counted here and shows up as a low total after the join.
        if (auto res = c->Get(target)) {
          if (res->status == 200) ok.fetch_add(1);
        }
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    // Sizes run from 1 to 50 bytes, so a reader sees the stored picture replaced again and again.
    service.set_news_image("a.jpeg", std::string(static_cast<size_t>(i + 1), 'x'));
    service.set_lobby_answer("LobbyCard", "check", "<lobby><status>" + std::to_string(i) + "</status></lobby>");
    service.set_store("n" + std::to_string(i), "a");
    // Up to 50 short delays are spread over the 100 requests, so the fault queue is filled and
    // drained at the same time.
    service.inject(Fault::delay(1));
    (void)service.requests();
  }
  for (auto& t : clients) t.join();
  // 4 clients with 25 requests each: all 100 must succeed. A lobby request that comes before the
  // first answer is set still counts, since the fallback is a 200 too.
  EXPECT_EQ(ok.load(), kClients * kEach);
  EXPECT_EQ(service.requests().size(), static_cast<size_t>(kClients * kEach));
}

}  // namespace
