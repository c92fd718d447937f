// The shipped shared library, loaded and unloaded like the game does it,
// on a real serial device (one end of a pseudo-terminal).  Unloading while
// the link worker is in the middle of a receive must leave no thread behind.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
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

TEST(SharedLibrary, UnloadStopsEveryThread) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);

  // A pseudo-terminal has no modem lines: the sense line comes from a file
  // that says "clear", so the master resets and then waits for address 1's
  // reply that nobody sends.
  char sense_path[] = "/tmp/vekman-sense-XXXXXX";
  const int fd = mkstemp(sense_path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "1\n", 2), 2);
  close(fd);
  setenv("ZEF_SERIAL_COM2", slave.c_str(), 1);
  setenv("ZEF_SERIAL_SENSE", "file", 1);
  setenv("ZEF_SERIAL_SENSE_FILE", sense_path, 1);

  // Sanitizer runtimes start a helper thread of their own at the first thread
  // creation: let that happen before counting.
  std::thread([] {}).join();
  const int before = thread_count();
  void* lib = dlopen(VEKMAN_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = reinterpret_cast<bool (*)()>(dlsym(lib, "Vek_Init"));
  auto state = reinterpret_cast<int (*)()>(dlsym(lib, "Vek_GetState"));
  ASSERT_NE(init, nullptr);
  ASSERT_TRUE(init());
  EXPECT_EQ(thread_count(), before + 2);  // link worker and polling thread

  // Past the first reset (one second), into the address assignment.
  char buf[64];
  ssize_t got = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got < 8 && std::chrono::steady_clock::now() < end) {
    const ssize_t n = read(master, buf + got, sizeof buf - static_cast<size_t>(got));
    if (n > 0) got += n;
  }
  ASSERT_GE(got, 8);
  EXPECT_EQ(static_cast<uint8_t>(buf[0]), 0xE0);  // the reset broadcast
  // Still enumerating: the master waits for address 1's reply, 181 empty
  // reads of 20 ms each (3.6 s) before it gives up.
  EXPECT_EQ(state(), 0);

  dlclose(lib);
  EXPECT_EQ(thread_count(), before);
  close(master);
  unlink(sense_path);
}

}  // namespace
