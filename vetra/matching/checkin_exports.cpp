// Lobby_*: the game's side of the lobby check-in client.
#include "vetra.h"
#include "vetra/matching/checkin_client.h"

extern "C" {

VETRA_API bool Lobby_Checkin(int player_count, int rank) { return g_LobbyClient.Checkin(player_count, rank); }
VETRA_API bool Lobby_Checkout(void) { return g_LobbyClient.Start(CLobbyClient::kStateCheckout); }
VETRA_API bool Lobby_Lock(void) { return g_LobbyClient.Start(CLobbyClient::kStateLock); }
VETRA_API bool Lobby_IsComplete(void) { return g_LobbyClient.IsComplete(); }
VETRA_API int Lobby_GetError(void) { return g_LobbyClient.GetError(); }
VETRA_API char* Lobby_GetGameServerAddress(void) { return g_LobbyClient.GameServerAddress(); }
VETRA_API int Lobby_GetGameServerPort(void) { return g_LobbyClient.GameServerPort(); }
VETRA_API int Lobby_GetGameServerTeam(void) { return g_LobbyClient.GameServerTeam(); }

}  // extern "C"
