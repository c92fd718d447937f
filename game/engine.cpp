// Stand-in for the engine's main module: its interface factory hands out
// the client interface, whose command operation queues the command lines
// it is given; a test program takes them out one by one.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "game/engine_interfaces.h"

#ifdef _WIN32
#define ENGINE_EXPORT extern "C" __declspec(dllexport)
#else
#define ENGINE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

class EngineClient final : public IVEngineClient {
 public:
  int ScreenWidth() override { return 640; }
  int ScreenHeight() override { return 480; }
  void ServerCommand(const char*) override {}
  bool IsInGame() override { return false; }
  bool IsConnected() override { return false; }
  float LastFrameTime() override { return 0; }
  int MaxClients() override { return 1; }
  void ClientCommand(const char* text) override {
    std::lock_guard<std::mutex> guard(lock_);
    commands_.emplace_back(text);
    ready_.notify_all();
  }

  std::string next_command() {
    std::unique_lock<std::mutex> lock(lock_);
    ready_.wait(lock, [this] { return !commands_.empty(); });
    std::string text = std::move(commands_.front());
    commands_.pop_front();
    return text;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::string> commands_;
};

EngineClient g_client;

}  // namespace

ENGINE_EXPORT void* CreateInterface(const char* name, int* return_code) {
  const bool known = name != nullptr && std::strcmp(name, kEngineClientInterface) == 0;
  if (return_code != nullptr) *return_code = known ? kInterfaceOk : kInterfaceFailed;
  return known ? static_cast<IVEngineClient*>(&g_client) : nullptr;
}

// For tests: waits for the next command line the client was given and
// copies it into buf (cut to its size).
ENGINE_EXPORT void EngineSim_NextCommand(char* buf, std::size_t size) {
  if (size == 0) return;
  const std::string text = g_client.next_command();
  std::snprintf(buf, size, "%s", text.c_str());
}
