// Where cabinet-sim keeps its working files: the lobby's database
// (sim-lobby.db), the news and event pictures (zef/news/) and, if present,
// the cabinet's settings file (cabinet.ini).  The service library notes the
// working directory once, at load, and writes the pictures under it, so the
// simulation runs with the state folder as its working directory: when the
// program was started elsewhere it executes itself again there, in the same
// process.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cabsim {

// $XDG_STATE_HOME/zef-cabinet-sim, else $HOME/.local/state/zef-cabinet-sim;
// nullopt when neither variable is set (or either is not an absolute path,
// which the XDG rules say to ignore).
std::optional<std::string> default_state_folder();

// This program's own file (Linux: /proc/self/exe); empty when unknown.
std::string own_program();

// Becomes program with args, run in folder: the same process (so whoever
// started this one, and may stop it, holds the simulation itself) with a new
// working directory.  Returns only when that fails: 1, with a message.
int exec_in_folder(const std::string& program, const std::vector<std::string>& args, const std::string& folder);

}  // namespace cabsim
