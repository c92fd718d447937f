// The OS-independent half of the serial facility: the registry of in-process
// ports, where the JVS sense line is read from, and the name -> device mapping.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/debug.h"
#include "platform/fault_countdown.h"
#include "platform/os_backend.h"
#include "platform/serial.h"
#include "platform/settings.h"

namespace plat {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, SerialFactory> factories;
};

Registry& registry() {
  static Registry r;
  return r;
}

// The sense line as a sysfs GPIO value file shows it: the node pulls the
// line low ('0') to say "I am not the last one / address me".  Anything but
// a '0' or '1' as the first byte means the file is not what we expect.
bool sense_from_byte(int c, bool* set) {
  if (c == '0') {
    *set = true;
    return true;
  }
  if (c == '1') {
    *set = false;
    return true;
  }
  return false;
}

bool parse_sense_source(const std::string& text, SenseSource* source) {
  if (text == "cts") {
    *source = SenseSource::Cts;
  } else if (text == "cts_inverted") {
    *source = SenseSource::CtsInverted;
  } else if (text == "file") {
    *source = SenseSource::File;
  } else {
    return false;
  }
  return true;
}

std::unique_ptr<SerialPort> open_serial_port_or_say_why(const std::string& name, std::string* why);

const char* sense_source_name(SenseSource source) {
  switch (source) {
    case SenseSource::Cts: return "cts";
    case SenseSource::CtsInverted: return "cts_inverted";
    case SenseSource::File: return "file";
  }
  return "?";
}

// The first byte of a sense file as read for a diagnostic line.
std::string describe_sense_file(const std::string& path) {
  if (path.empty()) return "no file named (set serial.sense_file)";
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::string("cannot be read: ") + std::strerror(errno);
  const int c = std::fgetc(f);
  const int err = errno;
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::string("cannot be read: ") + std::strerror(err);
  if (c == EOF) return "the file is empty (neither '0' nor '1')";
  bool set = false;
  char text[64];
  if (sense_from_byte(c, &set)) {
    std::snprintf(text, sizeof text, "'%c' (%s)", c, set ? "set" : "clear");
  } else {
    std::snprintf(text, sizeof text, "first byte 0x%02X (neither '0' nor '1')", static_cast<unsigned>(c));
  }
  return text;
}

}  // namespace

// The sense file as the backend reads it, with what the backend keeps
// between looks (on POSIX the open file: one positioned single-byte read per
// exchange cycle instead of an open, a read and a close).
struct SerialPort::SenseFile {
  explicit SenseFile(std::string p) : path(std::move(p)) {}
  ~SenseFile() { detail::os_close_value_file(&cache); }
  SenseFile(const SenseFile&) = delete;
  SenseFile& operator=(const SenseFile&) = delete;

  int first_byte() { return detail::os_read_value_file(path, &cache); }

  std::string path;
  detail::ValueFile cache = detail::kNoValueFile;
};

SerialPort::SerialPort() = default;
SerialPort::~SerialPort() = default;

bool SerialPort::read_sense(bool* set) {
  if (set == nullptr) return false;
  switch (sense_source_) {
    case SenseSource::Cts:
    case SenseSource::CtsInverted: {
      bool cts = false;
      if (!get_cts(&cts)) return false;
      *set = (sense_source_ == SenseSource::Cts) ? cts : !cts;
      return true;
    }
    case SenseSource::File: return sense_file_ != nullptr && sense_from_byte(sense_file_->first_byte(), set);
  }
  return false;
}

int SerialPort::read_available(uint8_t* buf, size_t max) {
  if (buf == nullptr) return -1;
  if (max == 0) return 0;
  const int waiting = bytes_waiting();
  if (waiting <= 0) return read(buf, 1);  // nothing yet (or unknown): wait for one
  return read(buf, static_cast<size_t>(waiting) < max ? static_cast<size_t>(waiting) : max);
}

bool SerialPort::purge_input() {
  uint8_t scratch[256];
  for (int n = bytes_waiting(); n > 0; n = bytes_waiting()) {
    const size_t want = static_cast<size_t>(n) < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch;
    if (read(scratch, want) <= 0) return false;
  }
  return true;
}

std::string SerialPort::last_error() const { return std::string(); }

std::string SerialPort::describe_sense() {
  std::string text = std::string("serial.sense=") + sense_source_name(sense_source_);
  if (sense_source_ == SenseSource::File) {
    const std::string path = sense_file_ ? sense_file_->path : std::string();
    return text + ", serial.sense_file=" + path + ": " + describe_sense_file(path);
  }
  bool cts = false;
  if (!get_cts(&cts)) {
    const std::string err = last_error();
    return text + ": CTS cannot be read" + (err.empty() ? std::string() : ": " + err);
  }
  const bool set = (sense_source_ == SenseSource::Cts) ? cts : !cts;
  return text + ": CTS " + (cts ? "on" : "off") + " (" + (set ? "set" : "clear") + ")";
}

void SerialPort::set_sense_source(SenseSource source, std::string file) {
  sense_source_ = source;
  sense_file_ = std::make_unique<SenseFile>(std::move(file));
}

void register_serial_port(const std::string& name, SerialFactory factory) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  if (factory) {
    r.factories[name] = std::move(factory);
  } else {
    r.factories.erase(name);
  }
}

std::unique_ptr<SerialPort> open_serial_port(const std::string& name, std::string* why) {
  std::string reason;
  auto port = open_serial_port_or_say_why(name, &reason);
  if (!port && why != nullptr) *why = std::move(reason);
  return port;
}

namespace {

std::unique_ptr<SerialPort> open_serial_port_or_say_why(const std::string& name, std::string* why) {
  // A test's fault countdown (platform/fault_countdown.h) counts the open
  // and every call of a port opened while it runs.
  FaultCountdown& faults = serial_fault_countdown();
  const bool counted = faults.active();
  if (counted && faults.fail_this(SeamOp::kSerialOpen, name)) {
    *why = name + ": open failed (simulated fault)";
    return nullptr;
  }

  SerialFactory factory;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.factories.find(name);
    if (it != r.factories.end()) factory = it->second;
  }
  // The factory runs outside the lock: it may itself register or open ports.
  std::unique_ptr<SerialPort> port;
  if (factory) {
    port = factory();
    if (!port) *why = name + ": the in-process port refused the open";
  } else {
    const std::string path = serial_device_path(name);
    if (path.empty()) {
      *why = name + " names no device on this system";
    } else {
      std::string os_reason;
      port = detail::os_open_serial_port(path, &os_reason);
      if (!port) *why = path + ": " + (os_reason.empty() ? std::string("cannot be opened") : os_reason);
    }
  }
  if (!port) return nullptr;
  if (counted) port = detail::serial_port_with_faults(std::move(port), faults, name);

  SenseSource source = SenseSource::Cts;
  const std::string sense = setting_or("serial.sense", "cts");
  if (!parse_sense_source(sense, &source)) {
    // Keep the classic wiring rather than refusing the port; say why.
    const std::string line =
        "serial: unknown serial.sense value \"" + sense.substr(0, 64) + "\" (cts, cts_inverted or file), using cts\n";
    debug_output(line.c_str());
  }
  port->set_sense_source(source, setting_or("serial.sense_file", ""));
  return port;
}

}  // namespace

namespace detail {

void construct_serial_state() { (void)registry(); }

}  // namespace detail

std::string serial_device_path(const std::string& name) {
  if (name.empty()) return std::string();
  if (auto configured = setting("serial." + name)) return *configured;
  return detail::os_default_serial_path(name);
}

}  // namespace plat
