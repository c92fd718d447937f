// The road of a player card through a simulated cabinet: the attract
// display's rankings and event, a known card's login, data read, story play
// and stored results, and a new card's registration.
#pragma once

#include <string>

#include "cabinet_board.h"

namespace svcsim {
class OperatorService;
class LobbyStore;
}  // namespace svcsim

namespace cabsim {

// Runs the road on a bus whose I/O library is running and a service the
// cabinet has attested with; the lobby answers from store.  0 when every
// step happened, 1 otherwise.
int card_road(CabinetBoard& board, svcsim::OperatorService& service, svcsim::LobbyStore& store);

// Prints a result line as the scripted steps do; returns ok.
bool step(bool ok, const char* what);

}  // namespace cabsim
