// The configuration download and the news pictures against the simulated
// HTTP/1.0 file server on port 80 of a loopback address of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "game/gamecab.h"
#include "platform/fault_countdown.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/socket.h"
#include "sim/rawhttp/file_server.h"
#include "vetra/downloads/raw_http.h"
#include "vetra/downloads/vetra_cfg.h"
#include "vetra/downloads/vetra_news.h"

namespace fs = std::filesystem;

namespace {

// Runs the configuration download, the news download and the raw HTTP client against a file server
// that lives in the test process. The fixture points the lobby host, the base directory, the
// registry and the news server at its own loopback address and folder. A test loads the server
// with files, starts a run with GetCfg or GetImage and calls WaitUntilIdle. Only then does it
// check the state, the error, the files on disk and the server's request log. A downloader object
// keeps its position or last error between runs, so several tests reuse one object on purpose.
constexpr const char* kIp = "127.0.0.31";
// The same address as kIp in binary: the server binds to this one and the clients are given the
// text, so the two must change together.
constexpr plat::Ipv4Address kAddress = {127, 0, 0, 31};

// A file that cannot be opened reads as an empty string, just like an empty one. Where a test
// expects empty content it must also check that the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// An answer as the file server of the operator sends one: status 200 and a
// Content-Length that matches the body.
std::string whole_answer(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Waits (in real time, bounded) until the client has received n bytes of
// the running exchange: the server's bytes are on their way at once, the
// client's thread takes them when it is scheduled.
bool wait_until_received(const CRawHttp& client, size_t n) {
  for (int i = 0; i < 5000; ++i) {
    if (client.ReceivedSoFar() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void set_first_picture(const std::string& url) {
  // The ASSERTs end only this helper, not the test that calls it.
  auto key = plat::RegistryKey::create(CVetraNews::kRegistryKey);
  ASSERT_TRUE(key.has_value());
  ASSERT_TRUE(key->set_string(CVetraNews::kRegistryValue, url));
}

std::string picture_url(const std::string& name) { return std::string("http://") + kIp + "/pics/" + name; }

class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs against a port that did
    // not open.
    ASSERT_TRUE(server_.start(kAddress, 80)) << "port 80 of " << kIp;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("vetra-downloads-") + info->name());
    // Leftovers of an interrupted run would spoil the checks that a file does not exist.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::snprintf(g_Global.lobby_host, sizeof g_Global.lobby_host, "%s", kIp);
    std::snprintf(g_Global.base_dir, sizeof g_Global.base_dir, "%s", dir_.string().c_str());
    // Keeps the registry key that the news tests write in a file inside the test's folder.
    plat::override_setting("registry.file", (dir_ / "registry.reg").string());
    plat::override_setting("news.server", kIp);
  }
  void TearDown() override {
    server_.stop();
    // The key goes while "registry.file" still names the test's own file; after the next line the
    // removal would no longer be aimed at it.
    plat::RegistryKey::remove(CVetraNews::kRegistryKey);
    plat::override_setting("registry.file", std::nullopt);
    plat::override_setting("news.server", std::nullopt);
    fs::remove_all(dir_);
  }

  // The folders the configuration files go to, under the base directory
  // and its "download" copy.
  void make_config_folders(bool with_zefmp_download = true) {
    // Folders that exist already are left alone, so a second call only adds what is missing.
    for (const char* sub : {"zef/cfg", "zefmp/cfg", "download/zef/cfg", "download/zefmp/cfg"}) {
      // Without this folder the third file, /zefmp/cfg/config.cfg, has no place for its "download"
      // copy, while the first two files can still be written.
      if (!with_zefmp_download && std::string(sub) == "download/zefmp/cfg") continue;
      fs::create_directories(dir_ / sub);
    }
  }

  rawhttpsim::FileServer server_;
  fs::path dir_;
};

// ------------------------------------------------------ configuration

TEST_F(Downloads, FiveFilesEachWrittenTwice) {
  make_config_folders();
  for (const char* f : CVetraCfg::kFiles) server_.set_file(std::string("/zefconfig") + f, std::string("cfg of ") + f);
  server_.set_file("/zefconfig/zefmp/cfg/mission.cfg", "");  // headers only: an empty file
  CVetraCfg cfg(CfgGameFields::Of(g_Global));
  EXPECT_EQ(cfg.GetCfg(), 0);
  cfg.WaitUntilIdle();
  EXPECT_EQ(cfg.GetState(), CVetraCfg::kStateIdle);
  EXPECT_EQ(cfg.GetError(), 0);
  for (const char* f : CVetraCfg::kFiles) {
    SCOPED_TRACE(f);
    const std::string expected = std::string(f) == "/zefmp/cfg/mission.cfg" ? "" : std::string("cfg of ") + f;
    EXPECT_TRUE(fs::exists(dir_.string() + f));
    EXPECT_EQ(read_file(dir_.string() + f), expected);
    EXPECT_EQ(read_file(dir_.string() + "/download" + f), expected);
  }
  const std::vector<std::string> expected_requests = {
      "GET /zefconfig/zef/cfg/config.cfg HTTP/1.0", "GET /zefconfig/zef/cfg/skill.cfg HTTP/1.0",
      "GET /zefconfig/zefmp/cfg/config.cfg HTTP/1.0", "GET /zefconfig/zefmp/cfg/battle.cfg HTTP/1.0",
      "GET /zefconfig/zefmp/cfg/mission.cfg HTTP/1.0"};
  EXPECT_EQ(server_.requests(), expected_requests);

  // The list is walked once: another request finds nothing left and is
  // finished without a request.
  server_.clear_requests();
  cfg.GetCfg();
  cfg.WaitUntilIdle();
  EXPECT_EQ(cfg.GetState(), CVetraCfg::kStateIdle);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Downloads, AFailedFileStopsTheRunAndTheNextRequestResumesWithIt) {
  struct Case {
    const char* name;
    bool download_folder;  // the third file's "download" folder exists
    bool third_served;     // the server has the third file
    int32_t error;
  };
  const Case cases[] = {
      {"the third file cannot be written", false, true, CVetraCfg::kErrorNotWritable},
      {"the server has no third file (404)", true, false, CVetraCfg::kErrorNoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    make_config_folders(c.download_folder);
    for (const char* f : CVetraCfg::kFiles) server_.set_file(std::string("/zefconfig") + f, f);
    if (!c.third_served) server_.remove_file("/zefconfig/zefmp/cfg/config.cfg");
    server_.clear_requests();
    CVetraCfg cfg(CfgGameFields::Of(g_Global));
    cfg.GetCfg();
    cfg.WaitUntilIdle();
    EXPECT_EQ(cfg.GetState(), CVetraCfg::kStateFailed);
    EXPECT_EQ(cfg.GetError(), c.error);
    EXPECT_EQ(cfg.NextFile(), 2);
    EXPECT_EQ(read_file(dir_.string() + "/zef/cfg/skill.cfg"), "/zef/cfg/skill.cfg");
    EXPECT_FALSE(fs::exists(dir_.string() + "/zefmp/cfg/config.cfg")) << "an error page is no configuration";
    EXPECT_EQ(server_.requests().size(), 3u);

    make_config_folders();
    server_.set_file("/zefconfig/zefmp/cfg/config.cfg", "third");
    server_.clear_requests();
    cfg.GetCfg();
    cfg.WaitUntilIdle();
    EXPECT_EQ(cfg.GetState(), CVetraCfg::kStateIdle);
    ASSERT_EQ(server_.requests().size(), 3u);
    EXPECT_EQ(server_.requests().front(), "GET /zefconfig/zefmp/cfg/config.cfg HTTP/1.0");
    EXPECT_EQ(read_file(dir_.string() + "/download/zefmp/cfg/config.cfg"), "third");
  }
}

TEST_F(Downloads, ALobbyHostWithNothingListeningFailsWithNoAnswer) {
  make_config_folders();
  std::snprintf(g_Global.lobby_host, sizeof g_Global.lobby_host, "127.0.0.39");
  CVetraCfg cfg(CfgGameFields::Of(g_Global));
  cfg.GetCfg();
  cfg.WaitUntilIdle();
  EXPECT_EQ(cfg.GetState(), CVetraCfg::kStateFailed);
  EXPECT_EQ(cfg.GetError(), CVetraCfg::kErrorNoAnswer);
  EXPECT_EQ(cfg.NextFile(), 0);
}

TEST_F(Downloads, TheRawRequestIsOneGetWithItsAgentAndHost) {
  make_config_folders();
  for (const char* f : CVetraCfg::kFiles) server_.set_file(std::string("/zefconfig") + f, "cfg");
  server_.set_file("/pics/A", "picture A");
  server_.set_news_rotation({picture_url("A")});
  set_first_picture(picture_url("A"));
  CVetraCfg cfg(CfgGameFields::Of(g_Global));
  cfg.GetCfg();
  cfg.WaitUntilIdle();
  CVetraNews news;
  news.GetImage(dir_.string().c_str());
  news.WaitUntilIdle();
  const std::string tail = std::string(" HTTP/1.0\r\nUser-Agent: Durnholt(KESTO Quarn)\r\nHost: ") + kIp + "\r\n\r\n";
  const auto heads = server_.request_heads();
  ASSERT_EQ(heads.size(), 8u) << "five files, two news requests, one picture";
  EXPECT_EQ(heads[0], "GET /zefconfig/zef/cfg/config.cfg" + tail);
  EXPECT_EQ(heads[4], "GET /zefconfig/zefmp/cfg/mission.cfg" + tail);
  EXPECT_EQ(heads[5], "GET /vetra/server/news.php?gid=666" + tail);
  EXPECT_EQ(heads[7], "GET /pics/A" + tail);
}

// ------------------------------------------------------ cut answers

// How a case's answer comes to its end.
enum class CutBy {
  kServer,       // the server's close, or its silence until the receive time-out
  kFailReceive,  // the client's next receive fails once these bytes are in
  kUnload,       // the owner is destroyed (the library's unload) once they are in
};

struct CutCase {
  const char* name;
  std::string answer;  // the bytes, status line and headers included
  rawhttpsim::AnswerEnd end;
  CutBy by;
};

std::vector<CutCase> cut_cases() {
  const std::string seven = "1234567";
  return {
      {"Content-Length 1000, 7 bytes, then the close", "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + seven,
       rawhttpsim::AnswerEnd::Close, CutBy::kServer},
      {"its header in other letters", "HTTP/1.0 200 OK\r\ncontent-LENGTH:1000\r\n\r\n" + seven,
       rawhttpsim::AnswerEnd::Close, CutBy::kServer},
      {"Content-Length 1000, 7 bytes, then silence", "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + seven,
       rawhttpsim::AnswerEnd::Stall, CutBy::kServer},
      {"no Content-Length, 7 bytes, then silence", "HTTP/1.0 200 OK\r\n\r\n" + seven, rawhttpsim::AnswerEnd::Stall,
       CutBy::kServer},
      {"no Content-Length, 7 bytes, then a failed receive", "HTTP/1.0 200 OK\r\n\r\n" + seven,
       rawhttpsim::AnswerEnd::Stall, CutBy::kFailReceive},
      {"no Content-Length, more than the buffer holds",
       "HTTP/1.0 200 OK\r\n\r\n" + std::string(CVetraCfg::kBufferBytes, 'b'), rawhttpsim::AnswerEnd::Close,
       CutBy::kServer},
      {"Content-Length 1000, 7 bytes, then the unload", "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + seven,
       rawhttpsim::AnswerEnd::Stall, CutBy::kUnload},
      {"no Content-Length, 7 bytes, then the unload", "HTTP/1.0 200 OK\r\n\r\n" + seven, rawhttpsim::AnswerEnd::Stall,
       CutBy::kUnload},
      {"all it promised, then the unload before the close", "HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\n" + seven,
       rawhttpsim::AnswerEnd::Stall, CutBy::kUnload},
  };
}

// Runs the owner's download (started by start) to the end the case asks
// for; the cut answer is the one to request_line.  false when the owner was
// destroyed.
template <typename Owner, typename Start>
bool run_cut(std::unique_ptr<Owner>& owner, const CutCase& c, const rawhttpsim::FileServer& server,
             const std::string& request_line, Start start) {
  owner->Client().SetReceiveTimeoutMs(300);
  plat::FaultCountdown& faults = plat::stream_fault_countdown();
  if (c.by == CutBy::kFailReceive) faults.count();  // the connection is counted from its connect
  start(*owner);
  if (c.by != CutBy::kServer) {
    // The exchanges before it (the news list) are over once the server has
    // the request; then the client's count is this answer's.
    bool asked = false;
    for (int i = 0; i < 5000 && !asked; ++i) {
      for (const auto& r : server.requests()) asked = asked || r == request_line;
      if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(asked);
    EXPECT_TRUE(wait_until_received(owner->Client(), c.answer.size()));
  }
  switch (c.by) {
    case CutBy::kServer: owner->WaitUntilIdle(); break;
    case CutBy::kFailReceive:
      faults.arm(1, plat::FaultCountdown::Mode::kOnce);  // the wait for its next bytes
      owner->WaitUntilIdle();
      EXPECT_GT(faults.failures(), 0u);
      faults.disarm();
      break;
    case CutBy::kUnload: owner.reset(); return false;
  }
  return true;
}

TEST_F(Downloads, ACutConfigurationFileReplacesNothingAndTheNextRequestResumesWithIt) {
  for (const CutCase& c : cut_cases()) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    make_config_folders();
    for (const char* f : CVetraCfg::kFiles) {
      write_file(dir_.string() + f, "old");
      write_file(dir_.string() + "/download" + f, "old");
      server_.set_raw_answer(std::string("/zefconfig") + f, c.answer, c.end);
    }
    server_.clear_requests();
    auto cfg = std::make_unique<CVetraCfg>(CfgGameFields::Of(g_Global));
    if (run_cut(cfg, c, server_, "GET /zefconfig/zef/cfg/config.cfg HTTP/1.0", [](CVetraCfg& o) { o.GetCfg(); })) {
      EXPECT_EQ(cfg->GetState(), CVetraCfg::kStateFailed);
      EXPECT_EQ(cfg->GetError(), CVetraCfg::kErrorNoAnswer);
      EXPECT_EQ(cfg->NextFile(), 0);
    }
    for (const char* f : CVetraCfg::kFiles) {
      EXPECT_EQ(read_file(dir_.string() + f), "old") << f;
      EXPECT_EQ(read_file(dir_.string() + "/download" + f), "old") << f;
    }
    EXPECT_EQ(server_.requests().size(), 1u) << "the failed file ends the run";
    if (!cfg) continue;

    // Whole answers now: the next request starts with the file that failed.
    for (const char* f : CVetraCfg::kFiles) {
      server_.set_raw_answer(std::string("/zefconfig") + f, whole_answer(std::string("new ") + f));
    }
    server_.clear_requests();
    cfg->GetCfg();
    cfg->WaitUntilIdle();
    EXPECT_EQ(cfg->GetState(), CVetraCfg::kStateIdle);
    EXPECT_EQ(cfg->GetError(), CVetraCfg::kErrorNoAnswer) << "the error of the last failure stays";
    ASSERT_EQ(server_.requests().size(), 5u);
    EXPECT_EQ(server_.requests().front(), "GET /zefconfig/zef/cfg/config.cfg HTTP/1.0");
    EXPECT_EQ(read_file(dir_.string() + "/zef/cfg/config.cfg"), "new /zef/cfg/config.cfg");
    EXPECT_EQ(read_file(dir_.string() + "/download/zef/cfg/config.cfg"), "new /zef/cfg/config.cfg");
  }
}

TEST_F(Downloads, ACutPictureIsNotSavedAndTheRunGoesOn) {
  set_first_picture(picture_url("A"));
  for (const CutCase& c : cut_cases()) {
    SCOPED_TRACE(c.name);
    write_file(dir_ / "news.jpg", "old picture");
    fs::remove(dir_ / "event.jpg");
    server_.set_news_rotation({picture_url("A"), picture_url("B")});
    server_.set_raw_answer("/pics/A", c.answer, c.end);
    server_.set_file("/pics/B", "picture B");
    server_.clear_requests();
    auto news = std::make_unique<CVetraNews>();
    const std::string dir = dir_.string();
    if (run_cut(news, c, server_, "GET /pics/A HTTP/1.0", [&dir](CVetraNews& o) { o.GetImage(dir.c_str()); })) {
      EXPECT_EQ(news->GetError(), CVetraNews::kErrorUnreachable) << "the cut picture failed";
      EXPECT_EQ(news->GetState(), CVetraNews::kStateIdle) << "the next picture was saved";
      EXPECT_EQ(read_file(dir_ / "news.jpg"), "picture B") << "under the first name: the cut one counts for none";
    } else {
      EXPECT_EQ(read_file(dir_ / "news.jpg"), "old picture");
    }
    EXPECT_FALSE(fs::exists(dir_ / "event.jpg"));
  }
}

TEST_F(Downloads, AWholeAnswerEndsWithItsLengthOrWithTheClose) {
  struct Case {
    const char* name;
    std::string answer;
    rawhttpsim::AnswerEnd end;
    std::string saved;
  };
  const Case cases[] = {
      {"HTTP/1.0 without a length, ended by the close", "HTTP/1.0 200 OK\r\n\r\n1234567", rawhttpsim::AnswerEnd::Close,
       "1234567"},
      {"all the length promised, then silence", "HTTP/1.0 200 OK\r\nContent-Length:  7 \r\n\r\n1234567",
       rawhttpsim::AnswerEnd::Stall, "1234567"},
      {"a length that is no number: the close decides", "HTTP/1.0 200 OK\r\nContent-Length: x\r\n\r\n1234567",
       rawhttpsim::AnswerEnd::Close, "1234567"},
      {"an empty body of length 0", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", rawhttpsim::AnswerEnd::Stall, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    make_config_folders();
    for (const char* f : CVetraCfg::kFiles) server_.set_raw_answer(std::string("/zefconfig") + f, c.answer, c.end);
    CVetraCfg cfg(CfgGameFields::Of(g_Global));
    cfg.Client().SetReceiveTimeoutMs(300);
    cfg.GetCfg();
    cfg.WaitUntilIdle();
    EXPECT_EQ(cfg.GetState(), CVetraCfg::kStateIdle);
    EXPECT_EQ(cfg.GetError(), 0);
    for (const char* f : CVetraCfg::kFiles) EXPECT_EQ(read_file(dir_.string() + f), c.saved) << f;
  }
}

// ------------------------------------------------------------- news

TEST_F(Downloads, TheNewsListStartsWithTheRegistrysPictureAndNamesCycle) {
  struct Case {
    const char* name;
    std::vector<std::string> rotation;
    std::string first;  // the registry value
    std::vector<std::string> list;
    // Queries to news.php before the list is closed: three pictures take four, because the fourth
    // answer repeats the first.
    int news_requests;
  };
  const std::vector<std::string> ten = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  const Case cases[] = {
      {"A, B, C, A with B first", {"A", "B", "C"}, "B", {"B", "C", "A"}, 4},
      {"no picture matches: the server's order", {"A", "B", "C"}, "Z", {"A", "B", "C"}, 4},
      {"a server that never comes round: eight", ten, "0", {"0", "1", "2", "3", "4", "5", "6", "7"}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> urls;
    for (const auto& n : c.rotation) {
      urls.push_back(picture_url(n));
      server_.set_file("/pics/" + n, "picture " + n);
    }
    server_.set_news_rotation(urls);
    set_first_picture(picture_url(c.first));
    server_.clear_requests();
    CVetraNews news;
    EXPECT_EQ(news.GetImage(dir_.string().c_str()), 0);
    news.WaitUntilIdle();
    EXPECT_EQ(news.GetState(), CVetraNews::kStateIdle);
    EXPECT_EQ(news.GetError(), 0);
    std::vector<std::string> expected_list;
    for (const auto& n : c.list) expected_list.push_back(picture_url(n));
    EXPECT_EQ(news.Images(), expected_list);
    const auto requests = server_.requests();
    // Queries and picture downloads together, 4 + 3 = 7 or 8 + 8 = 16. It is an ASSERT because the
    // loop below indexes the log.
    ASSERT_EQ(requests.size(), static_cast<size_t>(c.news_requests) + c.list.size());
    for (int i = 0; i < c.news_requests; ++i) {
      EXPECT_EQ(requests[static_cast<size_t>(i)], "GET /vetra/server/news.php?gid=666 HTTP/1.0");
    }
    // Each name holds the last picture saved under it.
    for (size_t k = 0; k < c.list.size(); ++k) {
      // Later pictures overwrite earlier ones, so only the last three are compared: of eight, k =
      // 0 to 4 are skipped and 5 to 7 read.
      if (k + 3 < c.list.size()) continue;
      EXPECT_EQ(read_file(dir_ / CVetraNews::FileName(static_cast<int>(k))), "picture " + c.list[k]) << k;
    }
  }
}

// The fresh registry file holds no value, so the run must fail before it contacts a server that
// would have answered.
TEST_F(Downloads, NewsWithoutItsRegistryValueAsksNothing) {
  server_.set_news_rotation({picture_url("A")});
  server_.set_file("/pics/A", "picture A");
  CVetraNews news;
  news.GetImage(dir_.string().c_str());
  news.WaitUntilIdle();
  EXPECT_EQ(news.GetState(), CVetraNews::kStateFailed);
  EXPECT_EQ(news.GetError(), CVetraNews::kErrorUnreachable);
  EXPECT_TRUE(server_.requests().empty());

  // A later request starts a new run.
  set_first_picture(picture_url("A"));
  news.GetImage(dir_.string().c_str());
  news.WaitUntilIdle();
  EXPECT_EQ(news.GetState(), CVetraNews::kStateIdle);
  EXPECT_EQ(read_file(dir_ / "news.jpg"), "picture A");
}

TEST_F(Downloads, ABadPictureIsLostAndTheRunGoesOn) {
  server_.set_news_rotation({picture_url("A"), picture_url("B"), picture_url("C")});
  server_.set_file("/pics/A", "picture A");
  server_.set_file("/pics/C", "picture C");  // B: 404
  set_first_picture(picture_url("A"));
  CVetraNews news;
  news.GetImage(dir_.string().c_str());
  news.WaitUntilIdle();
  EXPECT_EQ(news.GetState(), CVetraNews::kStateIdle) << "the last picture was saved";
  // State and error are independent: a later success brings the state back to idle but does not
  // clear the error left by B.
  EXPECT_EQ(news.GetError(), CVetraNews::kErrorUnreachable) << "the failure is kept";
  EXPECT_EQ(read_file(dir_ / "news.jpg"), "picture A");
  // C is third in the list but second to be saved, so it takes the second name.
  EXPECT_EQ(read_file(dir_ / "event.jpg"), "picture C") << "only saved pictures count for the names";
}

TEST_F(Downloads, APictureHostThatIsNotFoundEndsTheRun) {
  const std::string lost = "http://no-such-host.invalid/pics/A";
  server_.set_news_rotation({lost, picture_url("B")});
  server_.set_file("/pics/B", "picture B");
  set_first_picture(lost);
  CVetraNews news;
  news.GetImage(dir_.string().c_str());
  news.WaitUntilIdle();
  EXPECT_EQ(news.GetState(), CVetraNews::kStateFailed);
  EXPECT_EQ(news.GetError(), CVetraNews::kErrorUnreachable);
  for (const auto& r : server_.requests()) EXPECT_NE(r, "GET /pics/B HTTP/1.0") << "the run went on";
  EXPECT_FALSE(fs::exists(dir_ / "news.jpg"));
}

TEST_F(Downloads, AOnePictureRotationIsSavedOnce) {
  server_.set_news_rotation({picture_url("A")});
  server_.set_file("/pics/A", "picture A");
  set_first_picture(picture_url("A"));
  write_file(dir_ / "event.jpg", "the event's picture");
  CVetraNews news;
  news.GetImage(dir_.string().c_str());
  news.WaitUntilIdle();
  EXPECT_EQ(news.GetState(), CVetraNews::kStateIdle);
  EXPECT_EQ(news.Images(), std::vector<std::string>{picture_url("A")});
  EXPECT_EQ(read_file(dir_ / "news.jpg"), "picture A");
  EXPECT_EQ(read_file(dir_ / "event.jpg"), "the event's picture") << "the news picture is not the event's";
  const std::vector<std::string> expected = {"GET /vetra/server/news.php?gid=666 HTTP/1.0",
                                             "GET /vetra/server/news.php?gid=666 HTTP/1.0", "GET /pics/A HTTP/1.0"};
  EXPECT_EQ(server_.requests(), expected);
}

TEST_F(Downloads, ANewsAnswerCutInItsPictureLineNamesNoPicture) {
  // The line "x-img: <url>" without its end: the URL may be cut too.
  server_.set_raw_answer("/vetra/server/news.php", std::string("HTTP/1.0 200 OK\r\nx-img: http://") + kIp + "/pics");
  server_.set_file("/pics/A", "picture A");
  server_.set_file("/pics", "a cut URL's picture");
  set_first_picture(picture_url("A"));
  CVetraNews news;
  news.GetImage(dir_.string().c_str());
  news.WaitUntilIdle();
  EXPECT_EQ(news.GetState(), CVetraNews::kStateFailed);
  EXPECT_EQ(news.GetError(), CVetraNews::kErrorUnreachable);
  EXPECT_FALSE(fs::exists(dir_ / "news.jpg"));
}

// ------------------------------------------------------ raw client

TEST_F(Downloads, TheRawClientDeliversTheWholeAnswerAndSplitsItsBody) {
  server_.set_file("/big", std::string(5000, 'x'));
  CRawHttp client;
  char small[100];
  auto c = client.OpenUrl((std::string("http://") + kIp + "/big").c_str());
  ASSERT_TRUE(c);
  // An answer larger than the buffer is cut, and the return value is the number of bytes stored,
  // not the full length.
  EXPECT_EQ(client.Exchange(*c, small, sizeof small), sizeof small) << "the first capacity bytes";
  CRawHttp::Close(std::move(c));

  char buffer[8192];
  c = client.OpenUrl((std::string("http://") + kIp + "/missing").c_str());
  ASSERT_TRUE(c);
  const size_t n = client.Exchange(*c, buffer, sizeof buffer);
  CRawHttp::Close(std::move(c));
  const char* body = nullptr;
  size_t body_length = 0;
  ASSERT_TRUE(CRawHttp::SplitBody(buffer, n, &body, &body_length));
  // At this level a 404 is an ordinary answer with a body; turning it into an error is left to the
  // downloaders.
  EXPECT_EQ(CRawHttp::StatusCode(buffer, n), 404);
  EXPECT_EQ(std::string(body, body_length), "<html><body>404 Not Found</body></html>\n");

  struct Url {
    const char* url;
    bool opens;
  };
  const Url urls[] = {
      {"ftp://127.0.0.31/x", false},
      {"http://127.0.0.31", false},  // no path
      {"http:///x", false},          // no host
      {"http://127.0.0.31/x", true},
  };
  for (const Url& u : urls) {
    SCOPED_TRACE(u.url);
    auto opened = client.OpenUrl(u.url);
    EXPECT_EQ(opened != nullptr, u.opens);
    // Also reached with a null pointer, for the addresses that were refused.
    CRawHttp::Close(std::move(opened));
  }
  EXPECT_FALSE(client.OpenHost(std::string(200, 'h').c_str(), "/x")) << "a host longer than the record";
}

}  // namespace
