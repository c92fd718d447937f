// The cabinet on the desk: a full-screen terminal (ncurses) that is both the
// cabinet's panel and a small game.  It drives the simulated board as a
// player and a technician would (switches of both boards, the sticks, coins,
// cards into and out of the slot) and shows what the game reads through the
// libraries' exports: switches, sticks as bars, coins, lamps, lockout,
// solenoid and motor as the board last received them, the card slot's
// sensors, the watchdog, the service state, the card flow status and the
// player in words, the attract display's rankings and event, and a log of
// what changed.
//
// It runs against the simulated operator service (port 80 of 127.0.0.8, as
// the scripted run); without it the I/O side still works and the screen
// says why the service is missing.
#pragma once

#include <string>

#include "cabinet_board.h"

namespace cabsim {

// Standard input and output are both a terminal: the full screen can run.
bool on_a_terminal();

// Runs the screen until the player quits (q or Ctrl-C).  The I/O library has
// been started (Vek_Init); the lobby keeps its state in lobby_db.  While the
// screen runs, whatever else the process writes to its standard output and
// error goes to the file output_log instead of over the screen.  0 on a
// normal end, 1 when the terminal could not be used.
int terminal_cabinet(CabinetBoard& board, const std::string& lobby_db, const std::string& output_log);

}  // namespace cabsim
