// Arbitrary lobby check-in answers ("address:port,team", one line from a
// TCP peer) through the answer reader.  The reader sees the text up to its
// first NUL, as it sees the receive buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vetra/matching/checkin_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> answer(data, data + size);
  answer.push_back('\0');
  const char* text = answer.data();

  char address[32];
  std::memset(address, 'X', sizeof address);
  int32_t port = -7;
  int32_t team = -9;
  const bool stored = CLobbyClient::ParseCheckinAnswer(text, address, port, team);

  const char* colon = std::strchr(text, ':');
  // Without a colon nothing is stored at all.
  if (stored != (colon != nullptr)) __builtin_trap();
  if (!stored) {
    for (const char c : address) {
      if (c != 'X') __builtin_trap();
    }
    if (port != -7 || team != -9) __builtin_trap();
    return 0;
  }
  // The address is what comes before the colon, cut to 31 bytes and
  // terminated inside its field.
  const size_t length = strnlen(address, sizeof address);
  if (length >= sizeof address) __builtin_trap();
  const size_t before = static_cast<size_t>(colon - text);
  if (length != (before < sizeof address - 1 ? before : sizeof address - 1)) __builtin_trap();
  if (std::memcmp(address, text, length) != 0) __builtin_trap();
  // Port and team come together, only with a comma after the colon.
  if (std::strchr(colon + 1, ',') == nullptr && (port != -7 || team != -9)) __builtin_trap();
  return 0;
}
