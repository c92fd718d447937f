// Serial port facility.
//
// The JVS master needs very little from the OS: open a port by its cabinet
// name ("COM2"), set the line, read with a short total time-out, write, ask how
// many bytes wait, read the sense line and drive RTS.  Each OS backend lives in
// platform/<os>/serial_<os>.cpp; simulated devices register an in-process port
// under a name and are then opened exactly like real hardware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace plat {

// Line and driver settings.  The defaults are what a JVS bus expects.
struct SerialSettings {
  uint32_t baud = 115200;
  uint8_t data_bits = 8;  // no parity, one stop bit, no flow control
  uint32_t rx_buffer_bytes = 516;
  uint32_t tx_buffer_bytes = 516;
  // A read returns what has arrived once this time has passed (0 bytes when
  // nothing came), or earlier when the requested count is complete.
  uint32_t read_total_timeout_ms = 20;
  // Flow control, off on a JVS bus (CTS is its sense line there and 0x11/
  // 0x13 are ordinary bytes).  cts_output_flow holds writes while CTS is
  // off (POSIX has only CRTSCTS, which also drives RTS for the input);
  // xon_xoff honours and sends XON/XOFF both ways.
  bool cts_output_flow = false;
  bool xon_xoff = false;
};

// Where the JVS sense line is read from.  Many USB-RS485 adapters and
// single-board computers wire it to a GPIO instead of the CTS input.
enum class SenseSource {
  Cts,          // set while CTS is on (the classic cabinet wiring)
  CtsInverted,  // set while CTS is off
  File,         // a sysfs-style GPIO value file: '0' means pulled low, i.e. set
};

class SerialPort {
 public:
  SerialPort();
  virtual ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Applies the line settings.  false when the driver refuses any of them.
  virtual bool configure(const SerialSettings& settings) = 0;
  // Bytes received and not read yet; -1 when the driver cannot tell.
  virtual int bytes_waiting() = 0;
  // Reads up to max bytes, waiting up to the total time-out for the first
  // (and, while time is left, for the rest).  Returns the count (0 on
  // time-out) or -1 on an error, a hang-up included.  Never writes past max.
  virtual int read(uint8_t* buf, size_t max) = 0;
  // Waits up to the total time-out for the first byte, then returns at once
  // with what has arrived (at most max) without waiting for the rest: the
  // count, 0 on time-out, -1 on an error or hang-up.  Never writes past max.
  // The default asks how many bytes wait and reads them, or reads one byte
  // with the time-out when none do; a backend that can wait for "readable"
  // and then read does it in two calls.
  virtual int read_available(uint8_t* buf, size_t max);
  // Writes all bytes; returns the count written or -1.
  virtual int write(const uint8_t* buf, size_t len) = 0;
  // Drops what was received and not read yet (a late reply, a resend) so
  // the next read starts with the answer to the next request.  The default
  // reads it away; backends use the driver's own purge.
  virtual bool purge_input();
  // Modem lines.  false when the line cannot be read or driven (a
  // pseudo-terminal has none).
  virtual bool get_cts(bool* on) = 0;
  virtual bool set_rts(bool on) = 0;

  // Why the last call of this port that failed failed, in the OS's words
  // (the errno text, or the system's message for GetLastError with its
  // number), for a diagnostic line; empty when the backend cannot tell.
  // Same thread as the calls.
  virtual std::string last_error() const;

  // The JVS sense line as configured for this port (see SenseSource).
  // false when it cannot be read.  The master asks once per exchange cycle:
  // a sense file stays open between reads and is read afresh from its first
  // byte each time (as a GPIO value file must be); it is opened again after
  // a read that fails.  Called from one thread at a time, like read().
  bool read_sense(bool* set);

  void set_sense_source(SenseSource source, std::string file);

  // What the sense line reads now, in words, for a diagnostic line: the
  // source as the settings name it and what it gave, e.g.
  // "serial.sense=cts: CTS on (set)", "serial.sense=file,
  // serial.sense_file=/sys/class/gpio/gpio17/value: '0' (set)", or why it
  // cannot be read ("... cannot be read: No such file or directory").  The
  // file is opened afresh for this look.
  std::string describe_sense();

 private:
  struct SenseFile;
  SenseSource sense_source_ = SenseSource::Cts;
  std::unique_ptr<SenseFile> sense_file_;
};

using SerialFactory = std::function<std::unique_ptr<SerialPort>()>;

// Registers an in-process port under a cabinet port name; an empty factory
// removes the registration.  A registered port is preferred over the OS.
void register_serial_port(const std::string& name, SerialFactory factory);

// Opens the port named name ("COM2").  The sense source comes from the
// settings (serial.sense, serial.sense_file).  nullptr when it cannot be
// opened; then *why, when given, says so in words a technician can act on:
// the device tried and the OS's reason ("/dev/ttyS1: No such file or
// directory", "/dev/null: not a serial port: Inappropriate ioctl for
// device"), or that the name maps to no device.  The port is not
// configured yet.
std::unique_ptr<SerialPort> open_serial_port(const std::string& name, std::string* why = nullptr);

// Device path a cabinet port name maps to on this OS: the setting
// "serial.<NAME>" when present, otherwise the OS default (COM<n> is
// /dev/ttyS<n-1> on POSIX).  Pure; exposed for tests.
std::string serial_device_path(const std::string& name);

}  // namespace plat
