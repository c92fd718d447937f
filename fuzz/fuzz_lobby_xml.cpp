// Arbitrary lobby answers (EUC-JP text, parsed as XML) through the reader:
// the status, the error, and values of a few records.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "vetra/lobby/lobby_xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The answer buffer of a request holds at most 65,535 bytes.
  const std::string answer(reinterpret_cast<const char*>(data), size < 65535 ? size : 65535);
  CLobbyXmlReader reader;
  reader.LoadAnswer(answer.c_str());
  const char* results[] = {
      reader.GetStatus(),      reader.GetError(), reader.GetValue("1", "player_name"), reader.GetValue("ver", "max"),
      reader.GetValue("", ""),
  };
  for (const char* r : results) {
    if (r != nullptr && std::strlen(r) >= CLobbyXmlReader::kTextField) __builtin_trap();
  }
  return 0;
}
