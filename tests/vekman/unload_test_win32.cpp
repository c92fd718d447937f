// The shipped DLL, loaded and unloaded like the game does it, on a COM port
// (under Wine: COM5, one end of the pseudo-terminal pair of the com_pair
// fixture; the test plays the bus on COM6).  After Vek_Exit, unloading must
// leave no thread of the library behind.
//
// Unlike the POSIX test, the game calls Vek_Exit before FreeLibrary here: a
// FreeLibrary while the link threads still run reaches the library's static
// destructor under the Windows loader lock, and joining a thread there
// deadlocks (the thread must take that lock to exit).  That case is a
// known limitation of the library on Windows (see the README), not tested.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int thread_count() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  int n = 0;
  THREADENTRY32 e;
  e.dwSize = sizeof e;
  for (BOOL more = Thread32First(snap, &e); more; more = Thread32Next(snap, &e)) {
    if (e.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  }
  CloseHandle(snap);
  return n;
}

// A read on a COM port with a total time-out, once: Wine starts a helper
// thread of its own for the first such wait, which stays.  Let that happen
// before counting.
void warm_up_serial_waits() {
  HANDLE h = CreateFileA("\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  COMMTIMEOUTS t = {0, 0, 20, 0, 0};
  SetCommTimeouts(h, &t);
  unsigned char b;
  DWORD n = 0;
  ReadFile(h, &b, 1, &n, nullptr);
  CloseHandle(h);
}

TEST(SharedLibraryWin32, ExitThenUnloadLeavesNoThread) {
  HANDLE bus = CreateFileA("\\\\.\\COM6", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(bus, INVALID_HANDLE_VALUE) << "COM6: is the com_pair fixture running?";
  // What an earlier run left in the pair is not this run's traffic.
  warm_up_serial_waits();
  PurgeComm(bus, PURGE_RXCLEAR | PURGE_TXCLEAR);
  COMMTIMEOUTS drain = {MAXDWORD, 0, 0, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(bus, &drain));
  unsigned char buf[64];
  DWORD got = 0;
  while (ReadFile(bus, buf, sizeof buf, &got, nullptr) && got > 0) {
  }
  COMMTIMEOUTS t = {MAXDWORD, MAXDWORD, 200, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(bus, &t));

  // A pseudo-terminal has no modem lines: the sense line comes from a file
  // that says "clear", so the master resets and then waits for address 1's
  // reply that nobody sends.
  char dir[MAX_PATH];
  char sense_path[MAX_PATH];
  ASSERT_NE(GetTempPathA(sizeof dir, dir), 0u);
  ASSERT_NE(GetTempFileNameA(dir, "vek", 0, sense_path), 0u);
  std::FILE* f = std::fopen(sense_path, "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("1\n", f);
  std::fclose(f);
  ASSERT_EQ(_putenv_s("ZEF_SERIAL_COM2", "\\\\.\\COM5"), 0);
  ASSERT_EQ(_putenv_s("ZEF_SERIAL_SENSE", "file"), 0);
  ASSERT_EQ(_putenv_s("ZEF_SERIAL_SENSE_FILE", sense_path), 0);

  const int before = thread_count();
  ASSERT_GT(before, 0);
  HMODULE lib = LoadLibraryA(VEKMAN_DLL);
  ASSERT_NE(lib, nullptr) << "LoadLibrary: error " << GetLastError();
  auto init = reinterpret_cast<bool (*)()>(reinterpret_cast<void*>(GetProcAddress(lib, "Vek_Init")));
  auto exit = reinterpret_cast<bool (*)()>(reinterpret_cast<void*>(GetProcAddress(lib, "Vek_Exit")));
  auto state = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(lib, "Vek_GetState")));
  ASSERT_NE(init, nullptr);
  ASSERT_NE(exit, nullptr);
  ASSERT_NE(state, nullptr);
  ASSERT_TRUE(init());
  EXPECT_EQ(thread_count(), before + 2);  // link worker and polling thread

  // Past the first reset (one second), into the address assignment.
  got = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got < 8 && std::chrono::steady_clock::now() < end) {
    DWORD n = 0;
    if (ReadFile(bus, buf + got, sizeof buf - got, &n, nullptr)) got += n;
  }
  ASSERT_GE(got, 8u);
  EXPECT_EQ(buf[0], 0xE0);  // the reset broadcast
  EXPECT_EQ(state(), 0);

  EXPECT_TRUE(exit());
  EXPECT_TRUE(FreeLibrary(lib));
  EXPECT_EQ(thread_count(), before);
  CloseHandle(bus);
  DeleteFileA(sense_path);
}

}  // namespace
