/* The public header as a C compiler sees it: its records' layout checks
 * must hold there too, every declaration must be C, and the named states
 * are constants a C switch can use (a value named twice would not compile
 * as two cases of one switch). */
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

/* How a game sorts what the card functions and the card poll report. */
int vetra_card_names_compile_as_c(int card_state, int card_flow) {
  int sorted = 0;
  switch (card_state) {
    case VETRA_CARD_STATE_NONE:
    case VETRA_CARD_STATE_DRAWING_IN:
    case VETRA_CARD_STATE_EJECTING:
    case VETRA_CARD_STATE_READING: sorted = 1; break;
    case VETRA_CARD_STATE_READY: sorted = 2; break;
    case VETRA_CARD_STATE_FAILED: sorted = VetraCard_GetError() == VETRA_CARD_ERROR_READER ? 3 : 4; break;
    default: break;
  }
  switch (card_flow) {
    case VETRA_CARD_FLOW_NONE:
    case VETRA_CARD_FLOW_NO_CARD:
    case VETRA_CARD_FLOW_DRAWING_IN:
    case VETRA_CARD_FLOW_EJECTING:
    case VETRA_CARD_FLOW_READING_CARD: return sorted;
    case VETRA_CARD_FLOW_LOGIN:
    case VETRA_CARD_FLOW_READING_PLAYER:
    case VETRA_CARD_FLOW_REGISTERING:
    case VETRA_CARD_FLOW_UPDATING:
    case VETRA_CARD_FLOW_CARD_UPDATE: return sorted + 10;
    case VETRA_CARD_FLOW_PLAYER_READY:
    case VETRA_CARD_FLOW_REGISTERED:
    case VETRA_CARD_FLOW_UPDATED:
    case VETRA_CARD_FLOW_CARD_UPDATED: return sorted + 20;
    case VETRA_CARD_FLOW_CARD_UNKNOWN:
    case VETRA_CARD_FLOW_CARD_REFUSED:
    case VETRA_CARD_FLOW_NO_USES_LEFT:
    case VETRA_CARD_FLOW_CARD_STATUS_3:
    case VETRA_CARD_FLOW_CARD_ERROR:
    case VETRA_CARD_FLOW_COMMUNICATION:
    case VETRA_CARD_FLOW_CARD_STATUS_4: return sorted + 30;
    default: return -1;
  }
}
