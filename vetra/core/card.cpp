// VetraCard_*: the card reader as the service sees it, and the game's
// eject.
//
// Not yet in the library: the reader wrappers.  Until they are, the reader
// reads as empty: state 0, no identifier, and an eject has nothing to do.
#include <vetra.h>

#include "game/gamecab.h"

extern "C" {

VETRA_API int VetraCard_GetState(void) { return 0; }

// The reader reports one kind of failure only.
VETRA_API int VetraCard_GetError(void) { return -1; }

VETRA_API bool VetraCard_GetID(char* /*buffer*/) { return false; }

VETRA_API bool VetraCard_Eject(void) { return true; }

// Ejects the card and makes the game forget its player.
VETRA_API void ZEFNET_EjectCard(void) {
  VetraCard_Eject();
  g_Global.ResetUserData();
}

}  // extern "C"
