// ZEFNET_StartReport: the battle server's report to the world server (see
// battle_server_report.h).
#include "vetra.h"
#include "vetra/matching/battle_server_report.h"

extern "C" {

VETRA_API bool ZEFNET_StartReport(const char* world_address, int world_port, const char* second_address,
                                  int game_port) {
  return g_BattleServerReport.StartReport(world_address, world_port, second_address, game_port);
}

}  // extern "C"
