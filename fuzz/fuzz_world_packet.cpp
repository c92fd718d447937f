// Arbitrary datagrams from the world server through the packet decoder and
// the reading of an answer: its type (acknowledgement, one of the three
// commands, or ignored) and status, and the restart command lines a
// command would run, for a working directory and game port taken from the
// input's tail.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vetra/matching/world_reporter.h"

using namespace world_report;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Packet packet = DecodePacket(data, size);
  // The words are the datagram's first 32 bytes, little-endian; what a
  // short datagram lacks reads as 0.
  const auto bytes = EncodePacket(packet);
  for (size_t i = 0; i < kPacketBytes; ++i) {
    if (bytes[i] != (i < size ? data[i] : 0)) __builtin_trap();
  }
  if (DecodePacket(bytes.data(), bytes.size()) != packet) __builtin_trap();
  if (DecodePacket(nullptr, size) != Packet{}) __builtin_trap();

  // The type picks at most one of the answers the report thread acts on.
  const uint32_t type = packet[1];
  const int kinds =
      (type == kTypeReport) + (type == kTypeRestartLauncher) + (type == kTypeStop) + (type == kTypeRestartScript);
  if (kinds > 1) __builtin_trap();

  // The command lines from a directory of any bytes and any port.
  const std::string dir(reinterpret_cast<const char*>(data) + (size < kPacketBytes ? size : kPacketBytes),
                        size < kPacketBytes ? 0 : size - kPacketBytes);
  const int32_t port = static_cast<int32_t>(packet[3]);
  const std::string launcher = LauncherCommandLine(dir, port);
  const std::string script = StartScriptCommandLine(dir);
  // The program's path is quoted whole: the directory sits inside the quotes.
  if (launcher.compare(0, 1 + dir.size(), "\"" + dir) != 0) __builtin_trap();
  if (launcher.find(std::string("\\") + kLauncherProgram + "\" -port ", 1 + dir.size()) != 1 + dir.size()) {
    __builtin_trap();
  }
  if (launcher.size() > dir.size() + 64 || script.size() > dir.size() + 64) __builtin_trap();
  if (script.find(dir) == std::string::npos) __builtin_trap();
  return 0;
}
