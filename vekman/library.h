// The library's one bus and one manager, constructed at load.  Internal:
// tests and the cabinet simulator link the static build and reach it here.
#pragma once

#include "platform/clock.h"
#include "platform/lifetime.h"
#include "vekman/jvs_link.h"
#include "vekman/vek_manager.h"

namespace vek {

struct Library {
  // Before the members: the platform state the threads use outlives them.
  struct SharedState {
    SharedState() { plat::construct_shared_state(); }
  } shared_state;
  JvsLink link;
  VekManager manager{link};  // destroyed first: it stops the threads
};

Library& library();

// Runs the library's waits (polling period, reset settle time) on clock.
// Only while the library is stopped.
void set_clock(plat::Clock& clock);

}  // namespace vek
