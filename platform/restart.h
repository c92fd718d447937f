// Restarting the machine.
//
// The error screen restarts the cabinet once it has shown its fault.  On
// Windows the process enables its shutdown privilege and, only when that
// worked, asks the system to reboot (an orderly restart: programs are told
// to end).  On Linux the service manager is asked for an orderly reboot
// ("systemctl reboot").
//
// Dry run: while the setting restart.record names a file, a restart asks
// nothing of the system and appends the line "reboot" to that file instead
// (tests and demos set it; a test never restarts the machine).
#pragma once

namespace plat {

// Asks for the restart; true when the system took the request (or the dry
// run recorded it), false when it was refused (no privilege, the record
// file cannot be written).
bool restart_machine();

// The line a dry run appends, without its line end.
inline constexpr char kRestartRecordLine[] = "reboot";

}  // namespace plat
