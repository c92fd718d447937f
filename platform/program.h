// The running program's own file.
//
// Tools that work on files beside themselves (the launcher starts the boot
// script in its own folder) ask for the full path of their executable.
#pragma once

#include <string>

namespace plat {

// The full path of the running program's executable, or an empty text when
// the OS cannot tell or the path is longer than kMaxExecutablePath bytes.
std::string executable_path();

// The program's arguments as one text, the way a Windows program receives
// them in WinMain: the command line after the program word, leading blanks
// skipped.  On Windows that is the process's own command line as it was
// given; elsewhere the arguments (argv[1] on) joined by single spaces.
std::string command_line_arguments(int argc, char** argv);

// The longest executable path taken (bytes, terminator not counted).
inline constexpr size_t kMaxExecutablePath = 4096;

}  // namespace plat
