// The Win32 serial backend: a COM port opened as a file and driven through
// the communications functions.
//
// Windows does what the JVS master needs natively: a read with a total
// time-out (COMMTIMEOUTS' constant) returns once the requested count is in
// or the time is up, with whatever has arrived; ClearCommError reports the
// bytes queued by the driver; GetCommModemStatus and EscapeCommFunction read
// CTS and drive RTS.  The handle is synchronous (no overlapped I/O): one
// thread at a time reads or writes a port.
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/os_backend.h"
#include "platform/serial.h"

namespace plat {
namespace detail {

namespace {

// The system's message for a GetLastError code, in the ANSI code page (the
// cabinet's Shift_JIS, as the debug output expects), with its number.
std::string system_error_text(DWORD code) {
  char text[512] = {0};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           static_cast<DWORD>(sizeof text), nullptr);
  if (n >= sizeof text) n = sizeof text - 1;
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
  std::string out(text, n);
  if (out.empty()) out = "system error";
  return out + " (error " + std::to_string(code) + ")";
}

// One ReadFile/WriteFile moves at most this much, so a count always fits
// the int the seam returns.
constexpr size_t kMaxChunk = 1u << 30;

class Win32SerialPort : public SerialPort {
 public:
  Win32SerialPort(HANDLE h, HANDLE claim) : h_(h), claim_(claim) {}
  ~Win32SerialPort() override {
    CloseHandle(h_);
    CloseHandle(claim_);
  }
  Win32SerialPort(const Win32SerialPort&) = delete;
  Win32SerialPort& operator=(const Win32SerialPort&) = delete;

  bool configure(const SerialSettings& s) override {
    if (s.baud == 0 || s.data_bits < 5 || s.data_bits > 8) {
      last_error_ = "the line settings are not supported here";
      return false;
    }

    // Driver queues first: some drivers reset the line when they resize.
    if (!SetupComm(h_, s.rx_buffer_bytes, s.tx_buffer_bytes)) return os_failed("sizing the driver queues");

    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h_, &dcb)) return os_failed("reading the line settings");
    dcb.BaudRate = s.baud;
    dcb.ByteSize = s.data_bits;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;  // the only mode Windows supports
    dcb.fParity = FALSE;
    // On a JVS bus CTS is the sense line, not flow control, and 0x11/0x13
    // are ordinary bytes.
    dcb.fOutxCtsFlow = s.cts_output_flow ? TRUE : FALSE;
    dcb.fOutX = s.xon_xoff ? TRUE : FALSE;
    dcb.fInX = s.xon_xoff ? TRUE : FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;  // RTS is ours to drive
    // Left as the driver had them, except these three, which would drop NUL
    // bytes, replace bytes with parity errors, or make every call fail after
    // a line error until someone clears it.
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(h_, &dcb)) return os_failed("setting the line");

    // SetCommState may accept a request the driver cannot honour (a
    // pseudo-terminal behind Wine keeps 8 bits whatever is asked): read the
    // line back.
    DCB now;
    ZeroMemory(&now, sizeof now);
    now.DCBlength = sizeof now;
    if (!GetCommState(h_, &now)) return os_failed("reading the line settings back");
    if (now.BaudRate != s.baud || now.ByteSize != s.data_bits || now.Parity != NOPARITY || now.StopBits != ONESTOPBIT) {
      last_error_ = "the driver did not take the line settings";
      return false;
    }

    if (!SetCommMask(h_, EV_RXCHAR)) return os_failed("setting the event mask");

    COMMTIMEOUTS t;
    ZeroMemory(&t, sizeof t);
    if (s.read_total_timeout_ms == 0) {
      // All three zero would mean "wait for the full count, forever";
      // MAXDWORD/0/0 is Windows' "return at once with what is there".
      t.ReadIntervalTimeout = MAXDWORD;
    } else {
      t.ReadIntervalTimeout = 0;
      t.ReadTotalTimeoutMultiplier = 0;
      t.ReadTotalTimeoutConstant = s.read_total_timeout_ms;
    }
    // Writes have no time-out: a JVS packet is at most a few hundred bytes
    // and the line has no flow control that could hold it up.
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 0;
    return SetCommTimeouts(h_, &t) != FALSE || os_failed("setting the time-outs");
  }

  int bytes_waiting() override {
    DWORD errors = 0;
    COMSTAT stat;
    ZeroMemory(&stat, sizeof stat);
    // Also clears a pending line error (overrun, framing), which the JVS
    // layer notices anyway as a broken packet.
    if (!ClearCommError(h_, &errors, &stat)) return -1;
    if (stat.cbInQue > static_cast<DWORD>(kMaxChunk)) return static_cast<int>(kMaxChunk);
    return static_cast<int>(stat.cbInQue);
  }

  int read(uint8_t* buf, size_t max) override {
    if (buf == nullptr) return -1;
    if (max == 0) return 0;
    if (max > kMaxChunk) max = kMaxChunk;
    DWORD got = 0;
    if (!ReadFile(h_, buf, static_cast<DWORD>(max), &got, nullptr)) {
      os_failed("reading");
      return -1;
    }
    if (got > max) return -1;  // a driver that claims more than it was given room for
    return static_cast<int>(got);
  }

  int write(const uint8_t* buf, size_t len) override {
    if (buf == nullptr && len > 0) return -1;
    if (len > kMaxChunk) len = kMaxChunk;
    size_t done = 0;
    while (done < len) {
      DWORD n = 0;
      if (!WriteFile(h_, buf + done, static_cast<DWORD>(len - done), &n, nullptr)) {
        os_failed("writing");
        break;
      }
      if (n == 0) {
        last_error_ = "writing: the driver took nothing";
        break;
      }
      done += n;
    }
    if (done == 0 && len > 0) return -1;
    return static_cast<int>(done);
  }

  bool purge_input() override { return PurgeComm(h_, PURGE_RXCLEAR) != FALSE; }

  bool get_cts(bool* on) override {
    if (on == nullptr) return false;
    DWORD status = 0;
    // Fails with ERROR_INVALID_FUNCTION (1) or ERROR_NOT_SUPPORTED (50) on
    // ports without modem lines (Wine over a pseudo-terminal answers 50).
    if (!GetCommModemStatus(h_, &status)) return os_failed("reading the modem lines");
    *on = (status & MS_CTS_ON) != 0;
    return true;
  }

  bool set_rts(bool on) override {
    return EscapeCommFunction(h_, on ? SETRTS : CLRRTS) != FALSE || os_failed("driving RTS");
  }

  std::string last_error() const override { return last_error_; }

 private:
  // Keeps the system's message for GetLastError for last_error(); always
  // false.
  bool os_failed(const char* what) {
    last_error_ = std::string(what) + ": " + system_error_text(GetLastError());
    return false;
  }

  const HANDLE h_;
  const HANDLE claim_;      // the device's named mutex, see claim_device
  std::string last_error_;  // the thread that makes the calls
};

bool is_com_prefix(const std::string& name) {
  return name.size() >= 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
         (name[2] == 'M' || name[2] == 'm');
}

// Windows refuses a second open of a COM port by itself; Wine does not (it
// opens the same pseudo-terminal or tty twice).  So that a second JVS master
// is refused there as well, each open port also holds a mutex named after
// its device; a second open finds it existing and gives up.  Local\ is this
// logon session, where every program of a cabinet runs.
HANDLE claim_device(const std::string& path, std::string* why) {
  std::string device = path;
  if (device.rfind("\\\\.\\", 0) == 0) device.erase(0, 4);  // \\.\COM5 and COM5 are one device
  std::string name = "Local\\zefplat-serial-";
  for (char c : device) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    name.push_back(c == '\\' ? '/' : c);  // no backslash after the namespace
  }
  HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
  if (m == nullptr) {
    *why = "cannot be claimed for this program alone: " + system_error_text(GetLastError());
    return nullptr;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(m);
    *why = "in use by another program on this machine";
    return nullptr;
  }
  return m;
}

}  // namespace

std::unique_ptr<SerialPort> os_open_serial_port(const std::string& path, std::string* why) {
  if (path.empty() || path.find('\0') != std::string::npos || path.size() > 1024) {
    *why = "not a device name";
    return nullptr;
  }
  HANDLE claim = claim_device(path, why);
  if (claim == nullptr) return nullptr;
  // Not shared (share mode 0): a second master on the bus would garble
  // every packet, so a second open fails with ERROR_ACCESS_DENIED.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // 2: nothing of that name; 5: another program has it open; 123: the
    // name is malformed.
    *why = system_error_text(GetLastError());
    CloseHandle(claim);
    return nullptr;
  }
  // Only a communications device answers GetCommState; a disk file or a
  // console named by mistake does not.
  DCB dcb;
  ZeroMemory(&dcb, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  if (GetFileType(h) != FILE_TYPE_CHAR) {
    *why = "not a serial port: not a character device";
    CloseHandle(h);
    CloseHandle(claim);
    return nullptr;
  }
  if (!GetCommState(h, &dcb)) {
    *why = "not a serial port: " + system_error_text(GetLastError());
    CloseHandle(h);
    CloseHandle(claim);
    return nullptr;
  }
  return std::make_unique<Win32SerialPort>(h, claim);
}

std::string os_default_serial_path(const std::string& name) {
  // COM<n> -> \\.\COM<n>.  The device namespace prefix is what makes COM10
  // and above openable at all; for COM1..COM9 it does no harm.
  if (!is_com_prefix(name)) return std::string();
  unsigned n = 0;
  size_t i = 3;
  for (; i < name.size() && i < 7; ++i) {
    const char c = name[i];
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (i != name.size() || name.size() == 3 || name[3] == '0' || n < 1 || n > 256) return std::string();
  return "\\\\.\\COM" + std::to_string(n);
}

}  // namespace detail
}  // namespace plat
