// Attestation and news exports; the whole of the test-mode service library.
#include <cstring>

#include "vetra/http/certify.h"
#include "vetra.h"
#ifndef VETRA_TESTMODE
#include "vetra/lobby/lobby_request.h"
#endif

#ifdef VETRA_TESTMODE
// The test-mode library has no other globals: its one object lives here.
CCertify g_Certify;
#endif

extern "C" {

VETRA_API bool Vetra_Attestation(void) {
  const bool attested = g_Certify.Attest();
#ifndef VETRA_TESTMODE
  // Who the cabinet is stays as attestation left it until the next one:
  // the lobby requests take it from here instead of each reading it again.
  CLobbyEndpoint::Rebuild();
#endif
  if (!attested) return false;
#ifndef VETRA_TESTMODE
  // Every lobby request takes the server from the game module's fields.
  const LobbyServerFields lobby = LobbyServerFields::Library();
  const char* host = g_Certify.ServiceHost();
  const size_t n = strnlen(host, sizeof lobby.host - 1);
  std::memcpy(lobby.host, host, n);
  lobby.host[n] = '\0';
  lobby.port = g_Certify.ServicePort();
#endif
  return true;
}

VETRA_API bool Vetra_GetNews(void) { return g_Certify.GetNews(); }
VETRA_API const char* Vetra_StoreName(void) { return g_Certify.StoreName(); }
VETRA_API const char* Vetra_StoreAddress(void) { return g_Certify.StoreAddress(); }

}  // extern "C"
