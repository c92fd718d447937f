// LobbyServerFields: where the lobby server is, as the game module keeps it.
//
// Attestation writes the host and port the operator's service named; every
// lobby request, the income reports and the configuration download read
// them when they are built.  On the cabinet they are members of the game
// module's g_Global, written and read without a lock (attestation runs
// before the game starts anything that reads them).  Of() binds the members
// of any object that has them (the game module's, or a test's).
#pragma once

struct LobbyServerFields {
  char (&host)[128];
  int& port;  // 0: the scheme's default

  template <typename Game>
  static LobbyServerFields Of(Game& game) {
    return LobbyServerFields{game.lobby_host, game.lobby_port};
  }

  // The library's own: the game module's fields, bound where the library's
  // global objects are built.
  static LobbyServerFields Library();
};
