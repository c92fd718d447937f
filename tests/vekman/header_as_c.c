/* The public header as a C compiler sees it: its layout checks must hold
 * there too, every declaration must be C, and the state names are constants
 * a C switch can use. */
#include "vekman.h"

_Static_assert(VEK_STATE_LOWEST_ERROR < VEK_STATE_COMM_ERROR && VEK_STATE_COMM_ERROR < VEK_STATE_TOO_MANY_NODES &&
                   VEK_STATE_TOO_MANY_NODES < VEK_STATE_CLOSED && VEK_STATE_CLOSED < VEK_STATE_OPENING,
               "the error callback's range lies below the running states");

int vekman_header_compiles_as_c(int link_state, int card_state) {
  AnalogVol vol = {0};
  bool (*init)(void) = Vek_Init;
  int (*get_state)(void) = Vek_GetState;
  (void)init;
  (void)get_state;
  switch (link_state) {
    case VEK_STATE_OPENING:
    case VEK_STATE_IDLE:
    case VEK_STATE_RELEASED:
    case VEK_STATE_EXCHANGING: return 0;
    case VEK_STATE_CLOSED:
    case VEK_STATE_TOO_MANY_NODES:
    case VEK_STATE_COMM_ERROR:
    case VEK_STATE_LOWEST_ERROR: return 1;
    default: break;
  }
  switch (card_state) {
    case VEK_CARD_NONE:
    case VEK_CARD_DRAWING_IN:
    case VEK_CARD_PUSHING_OUT:
    case VEK_CARD_DRAWN_IN:
    case VEK_CARD_READING:
    case VEK_CARD_READY:
    case VEK_CARD_FAILED: return 2;
    default: break;
  }
  return (int)sizeof vol;
}
