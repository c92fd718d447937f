#include "tools/joycfg/io_failure.h"

#include <memory>

#include "platform/serial.h"

namespace joycfg {

std::string io_failure_reason(const std::string& port_name) {
  const std::string setting = "serial." + port_name;
  std::string why;
  std::unique_ptr<plat::SerialPort> port = plat::open_serial_port(port_name, &why);
  if (!port) return "cannot open " + port_name + ": " + why + " (set " + setting + ")";
  if (!port->configure(plat::SerialSettings{})) {
    const std::string os = port->last_error();
    return "cannot set " + port_name + " (" + plat::serial_device_path(port_name) +
           ") to 115200 8N1: " + (os.empty() ? std::string("the driver gave no reason") : os) + " (set " + setting +
           ")";
  }
  return port_name + " (" + plat::serial_device_path(port_name) +
         ") opens now; it may have been in use by another program";
}

}  // namespace joycfg
