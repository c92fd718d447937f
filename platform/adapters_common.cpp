// The OS-independent half of the adapter facility: the test override.
#include <mutex>
#include <utility>

#include "platform/adapters.h"
#include "platform/os_backend.h"

namespace plat {

namespace {

struct Override {
  std::mutex mu;
  // Outer empty: no override.  Inner empty: the machine pretends to have no
  // adapter at all.
  std::optional<std::optional<AdapterInfo>> adapter;
};

Override& override_state() {
  static Override o;
  return o;
}

}  // namespace

bool first_adapter(AdapterInfo* info) {
  {
    Override& o = override_state();
    std::lock_guard<std::mutex> lock(o.mu);
    if (o.adapter) {
      if (!*o.adapter) return false;
      if (info != nullptr) *info = **o.adapter;
      return true;
    }
  }
  AdapterInfo found;
  if (!detail::os_first_adapter(&found)) return false;
  if (info != nullptr) *info = std::move(found);
  return true;
}

void override_adapter(std::optional<AdapterInfo> adapter) {
  Override& o = override_state();
  std::lock_guard<std::mutex> lock(o.mu);
  o.adapter = std::move(adapter);
}

void reset_adapter_override() {
  Override& o = override_state();
  std::lock_guard<std::mutex> lock(o.mu);
  o.adapter.reset();
}

namespace detail {

void construct_adapters_state() { (void)override_state(); }

}  // namespace detail

}  // namespace plat
