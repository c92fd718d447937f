// A cached picture is replaced only by a download that arrived whole.
#include "vetra/http/download_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Checks that downloaded bytes reach the target file only when the transfer was complete. A
// CDownloadFile is opened, written in any number of pieces and then asked to Replace; the bytes
// wait in a temporary file until that call. Spoil marks the transfer as failed, after which Write
// and Replace are refused. Destroying the object removes the temporary file. Each test works in a
// directory named after itself, which keeps the two apart.
class DownloadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("vetra-download-") + info->name());
    // A run that was cut short may have left files here, and an old picture would falsify the
    // checks.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  static std::string contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The unnamed stream closes at the end of the statement, so the text is in the file before the
  // caller goes on.
  static void put(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

  fs::path dir_;
};

TEST_F(DownloadFile, TheTargetChangesOnlyForAWholeDownload) {
  struct Case {
    const char* name;
    bool old_picture;                              // a cached picture is there before
    std::function<void(CDownloadFile&)> transfer;  // what the download does
    bool replaced;
  };
  const Case cases[] = {
      {"whole, over an old picture", true, [](CDownloadFile& f) { f.Write("new", 3); }, true},
      {"whole, no picture before", false, [](CDownloadFile& f) { f.Write("new", 3); }, true},
      {"whole in pieces", true,
       [](CDownloadFile& f) {
         f.Write("n", 1);
         // An empty piece changes nothing and must not count as a failure.
         f.Write("", 0);
         f.Write("ew", 2);
       },
       true},
      {"the transfer failed after some bytes", true,
       [](CDownloadFile& f) {
         // Bytes are already in the temporary file when the transfer fails; they must not reach
         // the target.
         f.Write("ne", 2);
         f.Spoil();
       },
       false},
      {"a write after the failure is refused", true,
       [](CDownloadFile& f) {
         f.Spoil();
         EXPECT_FALSE(f.Write("new", 3));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = path("event.jpeg"), temp = path("event.ZEF");
    // The previous row leaves its target behind, so it is cleared before this row decides whether
    // a picture exists.
    fs::remove(target);
    if (c.old_picture) put(target, "old");
    {
      // The object lives in its own block, so its destructor has run before the files are checked.
      CDownloadFile file(target, temp);
      ASSERT_TRUE(file.Open());
      c.transfer(file);
      EXPECT_EQ(file.Replace(), c.replaced);
    }
    EXPECT_EQ(contents(target), c.replaced ? "new" : (c.old_picture ? "old" : ""));
    // Existence is checked apart from the contents, because a missing file also reads as "".
    EXPECT_EQ(fs::exists(target), c.replaced || c.old_picture);
    EXPECT_FALSE(fs::exists(temp)) << "the temporary file is left behind";
  }
}

TEST_F(DownloadFile, AnAbandonedOrUnopenableDownloadLeavesNothingBehind) {
  const std::string target = path("news.jpeg"), temp = path("news.jpeg.part");
  put(target, "old");
  {
    CDownloadFile file(target, temp);
    ASSERT_TRUE(file.Open());
    file.Write("half", 4);
    // Never replaced: a download abandoned by an early return.
  }
  EXPECT_EQ(contents(target), "old");
  EXPECT_FALSE(fs::exists(temp));

  CDownloadFile missing(path("no-such-folder/news.jpeg"), path("no-such-folder/news.jpeg.part"));
  // A failed open is final for the object: it keeps an error number, refuses writes and
  // replacement, and does not create the folder.
  EXPECT_FALSE(missing.Open());
  EXPECT_NE(missing.OpenError(), 0);
  EXPECT_FALSE(missing.Write("new", 3));
  EXPECT_FALSE(missing.Replace());
  EXPECT_FALSE(fs::exists(path("no-such-folder")));
}

}  // namespace
