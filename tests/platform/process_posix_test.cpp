// What the POSIX backends hand over that only another process can show: the
// process group a started program runs in, and the local time as date(1)
// reads it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/process.h"
#include "test_support.h"

namespace {

// The started shell writes its own process id and process group (the fifth
// field of /proc/self/stat; the command name "(sh)" has no space).
TEST(ProcessGroup, ANewGroupOnlyWhenAskedFor) {
  for (const bool new_group : {true, false}) {
    SCOPED_TRACE(new_group ? "new group" : "the caller's group");
    plattest::TempDir dir;
    const std::string out = dir.file("ids.txt");
    plat::StartOptions options;
    options.new_process_group = new_group;
    auto p = plat::Process::start(
        "/bin/sh -c \"read -r pid comm state ppid pgrp rest < /proc/$$/stat; echo $pid $pgrp > '" + out + "'\"", "",
        options);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->wait(), 0);
    std::ifstream in(out);
    long pid = 0;
    long group = 0;
    ASSERT_TRUE(in >> pid >> group);
    if (new_group) {
      EXPECT_EQ(group, pid);
    } else {
      EXPECT_EQ(group, static_cast<long>(getpgrp()));
    }
  }
}

// The fields against date(1) in another process, read between two reads of
// ours so a second turning over in between is seen and the pair retried.
TEST(LocalTime, TheFieldsAreWhatDateShows) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    plattest::TempDir dir;
    const std::string out = dir.file("date.txt");
    const plat::LocalTime before = plat::local_time();
    auto p = plat::Process::start("/bin/sh -c \"date '+%Y %m %d %H %M %S %w' > '" + out + "'\"", "");
    ASSERT_TRUE(p);
    ASSERT_EQ(p->wait(), 0);
    const plat::LocalTime after = plat::local_time();
    if (before.second != after.second || before.minute != after.minute) continue;
    std::ifstream in(out);
    int year, month, day, hour, minute, second, weekday;
    ASSERT_TRUE(in >> year >> month >> day >> hour >> minute >> second >> weekday);
    EXPECT_EQ(after.year, year);
    EXPECT_EQ(after.month, month);
    EXPECT_EQ(after.day, day);
    EXPECT_EQ(after.hour, hour);
    EXPECT_EQ(after.minute, minute);
    EXPECT_EQ(after.second, second);
    EXPECT_EQ(after.day_of_week, weekday);  // 0 is Sunday on both sides
    EXPECT_GE(after.millisecond, 0);
    EXPECT_LE(after.millisecond, 999);
    return;
  }
  GTEST_SKIP() << "the second turned over during every attempt";
}

}  // namespace
