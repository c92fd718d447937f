// Why the I/O library could not start, in words a technician can act on.
//
// Vek_Init only answers false; the library's own line goes to the debug
// output, which a tool on the cabinet does not see.  So the tool asks the
// same serial seam the library uses: it opens the port the library opens
// (the library has let go of it by then) and says what the OS answered.
#pragma once

#include <string>

namespace joycfg {

// One line (ASCII, no newline): the port, the device it maps to, the OS's
// reason and the setting that names the device, e.g. "cannot open COM2:
// /dev/ttyS1: No such file or directory (set serial.COM2)".  When the port
// opens and takes the line settings now, says that instead.
std::string io_failure_reason(const std::string& port_name);

}  // namespace joycfg
