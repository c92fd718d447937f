// VetraCard_*: the card reader as the service sees it, through the I/O
// library's three card exports, with the game's test card standing in for a
// real card whenever the game has set one.
#include <vetra.h>

#include <cstring>

#include "game/gamecab.h"
#include "vekman.h"
#include "vetra/core/vetra.h"

namespace {

// The game writes a test card id to play without a reader.
bool test_card_present() { return g_Global.test_card_id[0] != '\0'; }

}  // namespace

extern "C" {

VETRA_API int VetraCard_GetState(void) {
  if (test_card_present()) return VETRA_CARD_STATE_READY;
  switch (Vek_GetCardState()) {
    case VEK_CARD_NONE: return VETRA_CARD_STATE_NONE;
    case VEK_CARD_DRAWING_IN: return VETRA_CARD_STATE_DRAWING_IN;
    case VEK_CARD_PUSHING_OUT: return VETRA_CARD_STATE_EJECTING;
    case VEK_CARD_DRAWN_IN:
    case VEK_CARD_READING: return VETRA_CARD_STATE_READING;  // the game sees one "reading" state
    case VEK_CARD_READY: return VETRA_CARD_STATE_READY;
    default: return VETRA_CARD_STATE_FAILED;  // a failure, or a state the reader never reports
  }
}

// The reader reports one kind of failure only.
VETRA_API int VetraCard_GetError(void) { return VETRA_CARD_ERROR_READER; }

VETRA_API bool VetraCard_GetID(char* buffer) {
  if (buffer == nullptr) return false;
  if (test_card_present()) {
    // The game's buffer holds 32 bytes, as the test card field does.
    const size_t n = strnlen(g_Global.test_card_id, sizeof g_Global.test_card_id - 1);
    std::memcpy(buffer, g_Global.test_card_id, n);
    buffer[n] = '\0';
    return true;
  }
  return Vek_GetCardID(reinterpret_cast<unsigned char*>(buffer));
}

VETRA_API bool VetraCard_Eject(void) {
  if (!test_card_present()) Vek_StartCardOut();
  return true;
}

// Ejects the card and makes the game forget its player.
VETRA_API void ZEFNET_EjectCard(void) {
  VetraCard_Eject();
  g_Vetra.Game().module.ResetUserData();
}

}  // extern "C"
