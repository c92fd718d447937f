/* The public header as a C compiler sees it: its records' layout checks
 * must hold there too, and every declaration must be C. */
#include "vetra.h"

/* A C caller's view of the opaque controller and the record types. */
int vetra_header_compiles_as_c(void) {
  VETRA_USER_DATA user = {0};
  MEMBER_RECORD_MISSION mission = {0};
  MEMBER_RECORD_BATTLE battle = {0};
  CMissionLan* (*get_lan)(void) = Vetra_GetMissionLanCtrl;
  (void)get_lan;
  return (int)(sizeof user + sizeof mission + sizeof battle);
}
