#include "prowl/prowl_library.h"

#include <cstring>

#include "platform/loader_hook.h"
#include "platform/module.h"
#include "prowl/console.h"

namespace prowl {
namespace {

constexpr char kMenuModuleMark[] = "menushell";
constexpr char kConsoleTitle[] = "Debug Console";
constexpr char kFactoryName[] = "CreateInterface";
// Shown when the loader has no text for its failure.
constexpr char kNoErrorText[] = "DisplayError";
constexpr char kHookCreateFailed[] = "MENUSHELL HOOK CREATE FAILED";
constexpr char kHookActivateFailed[] = "MENUSHELL HOOK ACTIVATE FAILED";

std::atomic<CProwl*> g_attached{nullptr};

void observe_open(const char* name) {
  if (CProwl* prowl = g_attached.load()) prowl->on_open(name);
}

void* create_interface_replacement(const char* name, int* return_code) {
  return g_attached.load()->create_interface(name, return_code);
}

bool hook(CHookTable& hooks, const loader::Interception& i) {
  void* original = nullptr;
  if (hooks.create_hook(i.target, i.replacement, &original) != HookResult::kOk) return false;
  i.original->store(original);
  return hooks.enable_hook(i.target) == HookResult::kOk;
}

}  // namespace

CProwl::CProwl(CHookTable& hooks, ConsoleWindow& console)
    : hooks_(hooks), console_(console), input_(console, client_) {}

CProwl::~CProwl() {
  CProwl* self = this;
  g_attached.compare_exchange_strong(self, nullptr);
  loader::set_open_observer(nullptr);
  input_.stop();
}

bool CProwl::attach() {
  hooks_.initialise();
  g_attached = this;
  loader::set_open_observer(&observe_open);
  return hook(hooks_, loader::open_ex_interception()) && hook(hooks_, loader::open_interception());
}

void CProwl::on_open(const char* name) {
  if (std::strstr(name, kMenuModuleMark) == nullptr) return;
  console_.open(kConsoleTitle);
  // A library that runs a thread stays loaded from then on: Windows unloads
  // a DLL under the loader lock that the ending thread needs, so the input
  // thread could not be joined there (platform/module.h).
  plat::keep_this_module_loaded();
  input_.start();

  void* menu = loader::open_library(name);
  void* factory = menu != nullptr ? loader::find_export(menu, kFactoryName) : nullptr;
  if (factory == nullptr) {
    const char* error = loader::last_error();
    if (error == nullptr) error = kNoErrorText;
    console_.show_message(error, error);
    return;
  }
  void* original = nullptr;
  if (hooks_.create_hook(factory, reinterpret_cast<void*>(&create_interface_replacement), &original) !=
      HookResult::kOk) {
    console_.show_message(kHookCreateFailed, "");
    return;
  }
  real_create_interface_ = original;
  if (hooks_.enable_hook(factory) != HookResult::kOk) {
    console_.show_message(kHookActivateFailed, "");
    return;
  }

  // The engine's main module is loaded before its menu module; without it
  // (or its factory) the client stays unknown and typed lines are dropped.
  void* engine = loader::open_library(loader::engine_module_name());
  auto engine_factory =
      reinterpret_cast<CreateInterfaceFn>(engine != nullptr ? loader::find_export(engine, kFactoryName) : nullptr);
  if (engine_factory == nullptr) {
    const char* error = loader::last_error();
    console_.show_message(error != nullptr ? error : kNoErrorText, kNoErrorText);
    return;
  }
  client_ = static_cast<IVEngineClient*>(engine_factory(kEngineClientInterface, nullptr));
}

void* CProwl::create_interface(const char* name, int* return_code) {
  if (name != nullptr && std::strcmp(name, kGameConsoleInterface) == 0) return new Console(console_);
  return reinterpret_cast<CreateInterfaceFn>(real_create_interface_.load())(name, return_code);
}

}  // namespace prowl
