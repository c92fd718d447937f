// Attestation and the store's news image through the exports, against the
// simulated service on port 80 of 127.0.0.6.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "../service_fixture.h"
#include "game/gamecab.h"
#include "tests/sim/jpeg_check.h"
#include "platform/codepage.h"
#include "vetra.h"
#include "vetra/http/certify.h"

namespace {

// Runs attestation and the news download over a real connection to a simulated service on this
// loopback address. The base fixture starts the service and points g_Global at it; tests then call
// CCertify directly or go through the Vetra_ exports, which also copy the lobby address into
// g_Global. GetNews needs an earlier successful Attest, because the image address comes from that
// answer. The news tests add a temporary working directory, since the image is stored under a
// relative path.
constexpr const char* kIp = "127.0.0.6";

class Attestation : public vetratest::ServiceTest {
 protected:
  void SetUp() override {
    // The service has to be started before service() can be given a store and a lobby below.
    StartService(kIp);
    std::snprintf(g_Global.certify_host, sizeof g_Global.certify_host, "%s", kIp);
    std::snprintf(g_Global.certify_path, sizeof g_Global.certify_path, "%s", "/server/certify.php");
    // The name goes out in code page 932 and contains a space, so the tests can see that spaces
    // are dropped from the answer.
    service().set_store(plat::utf8_to_cp932("ゲームセンター 本店"), "Tokyo 1-2-3");
    service().set_lobby("lobby.example", 8088);
  }
};

TEST_F(Attestation, AGoodAnswerNamesTheStoreAndTheLobby) {
  CCertify certify;  // reads the fixed adapter
  ASSERT_TRUE(certify.Attest());
  EXPECT_EQ(certify.StoreName(), plat::utf8_to_cp932("ゲームセンター本店"));  // spaces dropped
  EXPECT_STREQ(certify.StoreAddress(), "Tokyo1-2-3");
  EXPECT_STREQ(certify.ServiceHost(), "lobby.example");
  EXPECT_EQ(certify.ServicePort(), 8088);

  const auto reqs = service().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/server/certify.php");
  // MD5("12345678" "41" "001A2BC3D4E5"), lower case; the address upper case.
  const std::string md = reqs[0].param("md").value_or("");
  // The whole query is compared, so the order and spelling of the parameters matter. The digest is
  // copied from the request itself; the lines after this one check its form, 32 lower-case
  // hexadecimal digits.
  EXPECT_EQ(reqs[0].query, "gid=710&mac=001A2BC3D4E5&r=41&md=" + md);
  EXPECT_EQ(md.size(), 32u);
  for (char c : md) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << md;
}

TEST_F(Attestation, TheExportHandsTheLobbyToTheGame) {
  // Old values are planted first, so the checks below prove that the export overwrote them.
  std::strcpy(g_Global.lobby_host, "old");
  g_Global.lobby_port = 1;
  ASSERT_TRUE(Vetra_Attestation());
  EXPECT_STREQ(g_Global.lobby_host, "lobby.example");
  EXPECT_EQ(g_Global.lobby_port, 8088);
  EXPECT_EQ(std::string(Vetra_StoreName()), plat::utf8_to_cp932("ゲームセンター本店"));
  EXPECT_STREQ(Vetra_StoreAddress(), "Tokyo1-2-3");
}

TEST_F(Attestation, FailuresLeaveTheGameAsItWas) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string store_name;  // "" = unchanged
  };
  // The text is not simply the service's number: error 12 reads as (-0003), while 2 and 16 keep
  // theirs. A refused digest reads as (-0009). In the last four rows no error number comes back
  // from the service, so the earlier store text must stay.
  const Case cases[] = {
      {"error 2", [&] { service().set_certify_error(2); }, "(-0002)"},
      {"error 12", [&] { service().set_certify_error(12); }, "(-0003)"},
      {"error 16", [&] { service().set_certify_error(16); }, "(-0016)"},
      {"digest refused", [&] { plat::override_setting("service.digest_secret", "87654321"); }, "(-0009)"},
      {"no secret configured", [&] { plat::override_setting("service.digest_secret", std::nullopt); }, ""},
      {"a secret that is not eight digits", [&] { plat::override_setting("service.digest_secret", "1234"); }, ""},
      {"server error", [&] { service().inject(svcsim::Fault::status(500)); }, ""},
      {"service down", [&] { service().stop(); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A row may have stopped the service, so it is brought back before the next one is arranged.
    ASSERT_TRUE(service().running() || service().restart());
    // Each row starts from a working set-up: without this the error of one row would hide the
    // cause tested by the next.
    service().set_certify_error(0);
    plat::override_setting("service.digest_secret", svcsim::kDefaultSecret);
    // The exports keep their text between calls, so "unchanged" means whatever the previous row
    // left. After the refused digest, for example, that is (-0009).
    const std::string before = Vetra_StoreName();
    std::strcpy(g_Global.lobby_host, "kept");
    // The fault is arranged after the reading above, so that reading is free of its effects.
    c.arrange();
    EXPECT_FALSE(Vetra_Attestation());
    EXPECT_EQ(std::string(Vetra_StoreName()), c.store_name.empty() ? before : c.store_name);
    EXPECT_STREQ(g_Global.lobby_host, "kept");
  }
}

TEST_F(Attestation, AnswerLinesAsTheServiceMayWriteThem) {
  // Incomplete lines do not make the attestation fail. A host without a port stores nothing, and
  // the address line has no LF, so it is lost and the dashes remain.
  service().set_certify_body(std::string("name=First Store\nhost=nohostport\naddr=Last line without LF"));
  CCertify certify;
  EXPECT_TRUE(certify.Attest());
  EXPECT_STREQ(certify.StoreName(), "FirstStore");
  EXPECT_STREQ(certify.ServiceHost(), "");
  EXPECT_EQ(std::string(certify.StoreAddress()), plat::utf8_to_cp932("－－－"));
}

class News : public Attestation {
 protected:
  void SetUp() override {
    Attestation::SetUp();
    // The process id keeps two runs at the same time from sharing a directory.
    dir_ = std::filesystem::temp_directory_path() / ("vetra-news-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "zef" / "news");
    // The old working directory is remembered before the change, so TearDown can return to it.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Leave the directory before deleting it: some systems refuse to remove a directory that is in
    // use as the working one.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
    Attestation::TearDown();
  }
  // A file that cannot be opened yields no bytes, so a missing image reads as "" just like an
  // empty one.
  std::string news_file() {
    std::ifstream in(dir_ / "zef" / "news" / "news.jpeg", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path dir_, previous_;
};

TEST_F(News, TheImageOfTheLastAnswerReplacesTheFile) {
  CCertify certify;  // working directory: the temporary one
  EXPECT_FALSE(certify.GetNews()) << "no attestation yet";
  EXPECT_EQ(news_file(), "");

  service().set_news_image("store.jpeg", "\xFF\xD8\xFF first image \xFF\xD9");
  ASSERT_TRUE(certify.Attest());
  ASSERT_TRUE(certify.GetNews());
  EXPECT_EQ(news_file(), "\xFF\xD8\xFF first image \xFF\xD9");

  service().set_news_image("store.jpeg", "short");
  // There is no new Attest here: the image address from the earlier answer is used again.
  ASSERT_TRUE(certify.GetNews());
  EXPECT_EQ(news_file(), "short");  // replaced whole, nothing of the longer one left

  // A failed or short download leaves the file as it was.
  for (auto fault : {svcsim::Fault::status(404), svcsim::Fault::short_body()}) {
    // The offered image differs from the stored one in content and length, so even a partial
    // overwrite would show.
    service().set_news_image("store.jpeg", std::string(5000, 'n'));
    service().inject(fault);
    EXPECT_FALSE(certify.GetNews());
    EXPECT_EQ(news_file(), "short");
  }
}

// The store's own picture, as the service serves it when nobody set one,
// is saved whole: a JPEG a viewer opens, of the size it declares.
TEST_F(News, TheServicesPictureIsSavedAsAWholeJpeg) {
  CCertify certify;
  ASSERT_TRUE(certify.Attest());
  ASSERT_TRUE(certify.GetNews());
  const jpegcheck::Layout layout = jpegcheck::read_jpeg_layout(news_file());
  EXPECT_EQ(layout.fault, "");
  EXPECT_EQ(layout.width, 320);
  EXPECT_EQ(layout.height, 180);
}

TEST_F(News, AMissingNewsDirectoryFails) {
  // The attestation below still succeeds, which leaves the missing directory as the reason for the
  // failed download.
  std::filesystem::remove_all(dir_ / "zef");
  CCertify certify;
  ASSERT_TRUE(certify.Attest());
  EXPECT_FALSE(certify.GetNews());
}

}  // namespace
