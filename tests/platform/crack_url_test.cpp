// URL cracking: what a request needs from an absolute http or https URL.
// The same table holds for every backend (the POSIX one splits the URL
// itself, the Windows one through WinHttpCrackUrl), so the code above the
// seam sees one behaviour.
#include <gtest/gtest.h>

#include <string>

#include "platform/http.h"

namespace {

using plat::UrlParts;

// Runs plat::crack_url over URLs it must split and URLs it must refuse, comparing the parts in the
// first case and the error code in the second. Each row starts with a fresh UrlParts and a zero
// error, so no result carries over from the row before. A last test passes a very long path, which
// must come back whole.
TEST(CrackUrl, SplitsWhatARequestNeeds) {
  struct Case {
    const char* url;
    bool secure;
    const char* host;
    int port;
    const char* path;
  };
  const Case cases[] = {
      {"http://lobby.example.com/api/v1/start", false, "lobby.example.com", 80, "/api/v1/start"},
      {"https://lobby.example.com/x", true, "lobby.example.com", 443, "/x"},
      {"HTTPS://Lobby.Example.com/x", true, "Lobby.Example.com", 443, "/x"},
      {"http://10.0.0.5:8080/a/b", false, "10.0.0.5", 8080, "/a/b"},
      {"https://h:1/", true, "h", 1, "/"},
      {"http://h:65535/", false, "h", 65535, "/"},
      {"http://h", false, "h", 80, "/"},
      {"http://h:81", false, "h", 81, "/"},
      {"http://h/p?a=1&b=2", false, "h", 80, "/p?a=1&b=2"},
      {"http://h?a=1", false, "h", 80, "/?a=1"},
      {"http://h/p#frag", false, "h", 80, "/p"},
      {"http://user:pw@h:82/p", false, "h", 82, "/p"},
      {"http://[::1]:8080/p", false, "[::1]", 8080, "/p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    UrlParts parts;
    uint32_t error = 0;
    // A failure here ends the whole test, so the parts are compared only after a successful split.
    ASSERT_TRUE(plat::crack_url(c.url, &parts, &error));
    EXPECT_EQ(parts.secure, c.secure);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.path, c.path);
  }
}

TEST(CrackUrl, RefusesWhatIsNotAnHttpUrl) {
  struct Case {
    std::string url;
    uint32_t error;
  };
  // A complete scheme other than http or https has its own error; everything else is an invalid
  // URL. Ports run from 1 to 65535, so 0 and 65536 are refused, as is a number too large for 64
  // bits.
  const Case cases[] = {
      {"ftp://h/file", plat::kHttpErrUnrecognizedScheme},
      {"file:///etc/passwd", plat::kHttpErrUnrecognizedScheme},
      {"httpx://h/", plat::kHttpErrUnrecognizedScheme},
      {"lobby.example.com/x", plat::kHttpErrInvalidUrl},
      {"/relative/path", plat::kHttpErrInvalidUrl},
      {"", plat::kHttpErrInvalidUrl},
      {"://h/", plat::kHttpErrInvalidUrl},
      {"http:/h/", plat::kHttpErrInvalidUrl},
      {"http:///p", plat::kHttpErrInvalidUrl},
      {"http://:80/p", plat::kHttpErrInvalidUrl},
      {"http://h:0/", plat::kHttpErrInvalidUrl},
      {"http://h:65536/", plat::kHttpErrInvalidUrl},
      {"http://h:99999999999999999999/", plat::kHttpErrInvalidUrl},
      {"http://h:/", plat::kHttpErrInvalidUrl},
      {"http://h:8o/", plat::kHttpErrInvalidUrl},
      {"http://h:-1/", plat::kHttpErrInvalidUrl},
      {"http://bad host/", plat::kHttpErrInvalidUrl},
      {"http://[::1/", plat::kHttpErrInvalidUrl},
      {"http://h" + std::string(1, '\0') + "x/", plat::kHttpErrInvalidUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    UrlParts parts;
    uint32_t error = 0;
    EXPECT_FALSE(plat::crack_url(c.url, &parts, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(CrackUrl, LongUrlIsHandled) {
  const std::string path = "/" + std::string(100000, 'x');
  UrlParts parts;
  uint32_t error = 0;
  ASSERT_TRUE(plat::crack_url("http://h" + path, &parts, &error));
  EXPECT_EQ(parts.path, path);
}

}  // namespace
