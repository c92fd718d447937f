#include "platform/lifetime.h"

#include "platform/clock.h"
#include "platform/os_backend.h"

namespace plat {

void construct_shared_state() {
  detail::construct_settings_state();
  detail::construct_debug_state();
  detail::construct_serial_state();
  detail::construct_adapters_state();
  detail::construct_debug_sink_state();
  detail::construct_registry_state();
  (void)system_clock();
}

}  // namespace plat
