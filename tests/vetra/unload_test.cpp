// The shipped shared library, loaded and unloaded like the game does it:
// its card poll thread and the command workers it started are gone once it
// is unloaded, even when the game unloads it right after starting commands,
// while a command is still under way, or after a synchronous call on its own
// thread (which must leave nothing behind that keeps the library loaded).
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "game/gamecab.h"
#include "sim/service/lobby_store.h"
#include "sim/service/operator_service.h"

namespace {

int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Sanitizer runtimes start a helper thread of their own at the first thread
// creation: let that happen before counting.
void settle_sanitizer_threads() {
  std::thread([] {}).join();
}

// The count once it holds still: a service started just before may still
// be starting its threads.
int steady_thread_count() {
  constexpr int kSameReadings = 5;
  int last = thread_count();
  for (int same = 0, tries = 0; same < kSameReadings && tries < 200; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int now = thread_count();
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

bool still_loaded() {
  void* lib = dlopen(VETRA_SO, RTLD_NOW | RTLD_NOLOAD);
  if (lib == nullptr) return false;
  dlclose(lib);
  return true;
}

template <typename Fn>
Fn symbol(void* lib, const char* name) {
  return reinterpret_cast<Fn>(dlsym(lib, name));
}

TEST(SharedLibrary, UnloadRightAfterStartingCommandsLeavesNoThread) {
  settle_sanitizer_threads();
  const int before = thread_count();
  for (int round = 0; round < 20; ++round) {
    void* lib = dlopen(VETRA_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto login = symbol<int (*)(const char*)>(lib, "Vetra_LoginUser");
    auto ranking = symbol<bool (*)()>(lib, "Vetra_GetRankingBattle");
    auto state = symbol<int (*)()>(lib, "Vetra_GetState");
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

// A lobby on loopback whose map schedule carries a Japanese map name, so
// that reading its answer converts text on the calling thread.
class LoadedWithALobby : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.ok()) << store_.error();
    ASSERT_TRUE(service_.start("127.0.0.1", 0));
    store_.attach(service_);
    svcsim::MapScheduleSeed map;
    map.map_schedule_id = 2;
    map.map_date = "2001-01-01 00:00:00";
    map.map_id = kMapId;
    map.map_name = "\xBA\xBD\xC7\xF9";  // "desert" in EUC-JP
    ASSERT_TRUE(store_.set_map_schedule(map));
    svcsim::PlayerSeed player;
    player.name = "UNLOAD";
    player.card_id = kCard;
    ASSERT_GT(store_.add_player(player), 0);
    settle_sanitizer_threads();
  }

  // Loads the library and points its game module at the lobby.
  void* Load() {
    void* lib = dlopen(VETRA_SO, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    if (lib == nullptr) return nullptr;
    auto* global = static_cast<CZEFGlobal*>(dlsym(lib, "g_Global"));
    EXPECT_NE(global, nullptr);
    if (global == nullptr) return lib;
    std::snprintf(global->lobby_host, sizeof global->lobby_host, "127.0.0.1");
    global->lobby_port = service_.port();
    return lib;
  }

  static constexpr int kMapId = 3;
  static constexpr const char* kCard = "4410000000000777";
  svcsim::OperatorService service_;
  svcsim::LobbyStore store_;
};

TEST_F(LoadedWithALobby, ASynchronousCallOnTheGamesThreadDoesNotKeepTheLibraryLoaded) {
  const int before = steady_thread_count();
  for (int round = 0; round < 3; ++round) {
    void* lib = Load();
    ASSERT_NE(lib, nullptr);
    auto map_schedule = symbol<int (*)()>(lib, "Vetra_GetMapSchedule");
    ASSERT_NE(map_schedule, nullptr);
    EXPECT_EQ(map_schedule(), kMapId);  // on this thread, the game's
    ASSERT_EQ(dlclose(lib), 0);
    EXPECT_FALSE(still_loaded()) << "round " << round;
    EXPECT_EQ(thread_count(), before) << "round " << round;
  }
}

// The read's requests wait at the lobby while the library unloads: the
// unload waits for the read, which finds everything it uses still there.
TEST_F(LoadedWithALobby, UnloadWhileAReadIsUnderWay) {
  const int before = steady_thread_count();
  void* lib = Load();
  ASSERT_NE(lib, nullptr);
  auto request_user = symbol<int (*)(const char*, VETRA_USER_DATA*)>(lib, "Vetra_RequestUser");
  ASSERT_NE(request_user, nullptr);
  service_.inject(svcsim::Fault::delay(200).for_path("/zeflobby/"), 3);
  VETRA_USER_DATA out{};
  EXPECT_EQ(request_user(kCard, &out), 0);
  ASSERT_EQ(dlclose(lib), 0);
  EXPECT_FALSE(still_loaded());
  EXPECT_EQ(thread_count(), before);
  EXPECT_STREQ(out.player_name, "UNLOAD");  // the read ran to its end
}

}  // namespace
