// CWorldReporter: one report session of a battle server with the world
// server, and the packets they exchange.
//
// A battle server (the engine's dedicated server with this library loaded)
// tells the world server that it is there, and how it is doing, with a
// 32-byte UDP datagram sent from its game port + 100 to the world server:
//
//   word  offset  value
//   0     0       kMagic ('ZVRT')
//   1     4       kTypeReport
//   2     8       0
//   3     12      the game port
//   4     16      kProtocolNumber (14, the "0014" of the game's version)
//   5     20      value A: 0 in a session's first report, then the game's first status value
//   6     24      value B: 1 in a session's first report, then the game's second status value
//   7     28      0
//
// Words are unsigned 32-bit, little-endian.  The world server answers with
// the same layout: word 1 is the answer's type, word 2 the status of an
// acknowledgement (words past the end of a short datagram read as 0):
//
//   kTypeReport            acknowledgement: status kStatusGoOn keeps the
//                          session; any other ends reporting for good
//   kTypeRestartLauncher   run the launcher for this game port, wait for it, StopServer
//   kTypeStop              StopServer
//   kTypeRestartScript     run the start script, wait for it, StopServer
//   other                  ignored
//
// A session owns one socket.  After each report that left, it looks once,
// without waiting, for one datagram; only datagrams from the world server's
// own address are taken (the command types stop and restart this server),
// and the port of the one taken becomes the destination of later reports.
//
// Threads: the report thread alone calls the socket methods.  Shared (the
// flags and times the watchdog reads and writes) is guarded by the report
// lock of the owner (CBattleServerReport), not by this object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/datagram.h"
#include "platform/socket.h"

namespace world_report {

inline constexpr uint32_t kMagic = 0x5A565254;  // 'ZVRT'
inline constexpr uint32_t kTypeReport = 4096;   // a report, and its acknowledgement
inline constexpr uint32_t kTypeRestartLauncher = 8192;
inline constexpr uint32_t kTypeStop = 12288;
inline constexpr uint32_t kTypeRestartScript = 16384;
inline constexpr uint32_t kStatusGoOn = 400;  // acknowledgement: go on reporting
inline constexpr uint32_t kProtocolNumber = 14;

inline constexpr size_t kPacketBytes = 32;
inline constexpr size_t kPacketWords = kPacketBytes / 4;
// Receive buffer: the largest datagram taken whole.
inline constexpr size_t kReceiveBytes = 65536;
// Reports leave from the game port plus this.
inline constexpr int kLocalPortOffset = 100;

// The "answered" mark: reporting may go on, or a refusing acknowledgement
// came (reporting stops for the life of the process).
inline constexpr int32_t kAnsweredGoOn = 100;
inline constexpr int32_t kAnsweredRefused = 0;

// The programs the commands run, in the working directory of the battle
// server.
inline constexpr const char* kLauncherProgram = "zeflauncher.exe";
inline constexpr const char* kStartScript = "run_matchd.vbs";
// The script host that runs the start script (a script is not a program
// the OS starts by itself).
inline constexpr const char* kScriptHost = "wscript";

using Packet = std::array<uint32_t, kPacketWords>;

// The 32 bytes of a packet, little-endian words.
std::array<uint8_t, kPacketBytes> EncodePacket(const Packet& packet);
// The words of a received datagram of length bytes: words (or bytes of a
// word) past its end read as 0.
Packet DecodePacket(const uint8_t* data, size_t length);
// A report for game_port with the two status values.
Packet MakeReport(int32_t game_port, int32_t value_a, int32_t value_b);

// Command lines of the two restarts.  The program's path is quoted, so a
// working directory with spaces names the program it means.
std::string LauncherCommandLine(const std::string& working_dir, int32_t game_port);
std::string StartScriptCommandLine(const std::string& working_dir);

// What the watchdog does on one of its passes, from the times since the
// last send and the last receive attempt (milliseconds).
struct WatchdogRule {
  static constexpr int64_t kResendAfterSendMs = 8000;     // no report for this long: send one
  static constexpr int64_t kResendAfterReceiveMs = 7000;  // nothing looked for this long: send one
  static constexpr int64_t kCloseAfterReceiveMs = 17000;  // nothing looked for this long: new session
};
struct WatchdogDecision {
  bool schedule = false;  // send a report (with fresh status values)
  bool close = false;     // end the session; the report thread starts a new one
};
WatchdogDecision DecideWatchdog(bool send_pending, int32_t answered, int64_t since_send_ms, int64_t since_receive_ms);

}  // namespace world_report

class CWorldReporter {
 public:
  struct Setup {
    std::string world_address;  // dotted IPv4 text (not looked up)
    int32_t world_port = 0;
    int32_t game_port = 0;
    std::string working_dir;  // where the commands' programs are
  };

  // Flags and times shared with the watchdog, under the owner's report lock.
  struct Shared {
    bool send_pending = true;
    bool closed = false;
    int32_t answered = world_report::kAnsweredGoOn;
    int64_t last_send_ms = 0;
    int64_t last_receive_ms = 0;
    int32_t value_a = 0;
    int32_t value_b = 1;
  };

  explicit CWorldReporter(Setup setup);
  ~CWorldReporter();
  CWorldReporter(const CWorldReporter&) = delete;
  CWorldReporter& operator=(const CWorldReporter&) = delete;

  // Opens the socket: UDP, bound to the wildcard address and the local
  // port, non-blocking.  false when it cannot be opened or bound.  A world
  // address that is not dotted IPv4 text leaves the session open with no
  // destination: its sends fail.
  bool Open();
  bool HasSocket() const { return socket_ != nullptr; }
  void CloseSocket() { socket_.reset(); }

  // Sends one report; true when all 32 bytes left.
  bool SendReport(int32_t value_a, int32_t value_b);

  // Looks once, without waiting, for a datagram.  A datagram from the
  // world server's address that begins with the magic: its words (and its
  // port becomes the destination).  Anything else: nullopt.
  std::optional<world_report::Packet> Receive();

  const Setup& setup() const { return setup_; }
  int32_t local_port() const { return setup_.game_port + world_report::kLocalPortOffset; }
  // Where the next report goes (for diagnostics and tests).
  std::optional<plat::Ipv4Endpoint> destination() const { return destination_; }

  Shared shared;  // guarded by the owner's report lock

 private:
  Setup setup_;
  std::optional<plat::Ipv4Address> world_address_;
  std::optional<plat::Ipv4Endpoint> destination_;
  std::unique_ptr<plat::DatagramSocket> socket_;
  std::unique_ptr<uint8_t[]> receive_buffer_;  // kReceiveBytes
};

// Carries out a command of the world server on the calling thread: the
// restarts start their fixed program (in a process group of its own, in the
// working directory), wait for it to end (not when it cannot be started)
// and then stop the server; a stop only stops it.  Any other type does
// nothing.  true when the type was a command.
bool RunWorldServerCommand(uint32_t type, const std::string& working_dir, int32_t game_port);
