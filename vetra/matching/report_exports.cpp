// ZEFNET_StartReport: the battle server's report to the world server.
//
// Not yet in the library: the reporter.  The call answers as always (true)
// and starts nothing.
#include "vetra.h"

extern "C" {

VETRA_API bool ZEFNET_StartReport(const char* /*world_address*/, int /*world_port*/,
                                  const char* /*second_address*/, int /*game_port*/) {
  return true;
}

}  // extern "C"
