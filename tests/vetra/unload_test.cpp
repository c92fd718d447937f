// The shipped shared library, loaded and unloaded like the game does it:
// its card poll thread and the command workers it started are gone once it
// is unloaded, even when the game unloads it right after starting commands.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

TEST(SharedLibrary, UnloadRightAfterStartingCommandsLeavesNoThread) {
  // Sanitizer runtimes start a helper thread of their own at the first thread
  // creation: let that happen before counting.
  std::thread([] {}).join();
  const int before = thread_count();
  for (int round = 0; round < 20; ++round) {
    void* lib = dlopen(VETRA_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto login = reinterpret_cast<int (*)(const char*)>(dlsym(lib, "Vetra_LoginUser"));
    auto ranking = reinterpret_cast<bool (*)()>(dlsym(lib, "Vetra_GetRankingBattle"));
    auto state = reinterpret_cast<int (*)()>(dlsym(lib, "Vetra_GetState"));
    ASSERT_NE(login, nullptr);
    ASSERT_NE(ranking, nullptr);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state(), 0);  // a fresh load starts idle
    EXPECT_EQ(login("4410000000000001"), 0);
    EXPECT_TRUE(ranking());
    ASSERT_EQ(dlclose(lib), 0);
    EXPECT_EQ(thread_count(), before) << "round " << round;
  }
}

}  // namespace
