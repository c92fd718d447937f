// Arbitrary bytes from the bus into the master's receive state machine, and
// every packet it accepts through the reply-section parser, walked against
// the request set of a cycle the way the link walks a real reply.
//
// The first input byte picks the request set (plain cycle, with coin
// decreases, or each card reader stage); the rest is the line.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vekman/jvs_frame.h"
#include "vekman/reply_parser.h"

namespace {

using Cmd = std::vector<uint8_t>;

const std::vector<Cmd>& request_set(uint8_t pick) {
  static const Cmd kSwitch = {0x20, 0x01, 0x03};
  static const Cmd kOut = {0x32, 0x02, 0x40, 0x00};
  static const Cmd kCoins = {0x21, 0x02};
  static const Cmd kAnalog = {0x22, 0x08};
  static const Cmd kAnalogOut = {0x33, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  static const Cmd kScreen = {0x25, 0x01};
  static const std::vector<Cmd> kBase = {kSwitch, kOut, kCoins, kAnalog, kAnalogOut, kScreen};
  static const std::vector<std::vector<Cmd>> kSets = [] {
    std::vector<std::vector<Cmd>> sets;
    const std::vector<std::vector<Cmd>> extras = {
        {},
        {{0x30, 0x01, 0x00, 0x02}, {0x30, 0x02, 0x00, 0x01}},
        {{0x6D}},
        {{0x6E}, {0x6D}},
        {{0x6F, 0x00}, {0x6D}},
        {{0x70}},
        {{0x71, 1, 2, 3, 4}, {0x6D}},
        {{0x72}},
        {{0x21, 0xFF}},  // a slot count no board has
    };
    for (const auto& extra : extras) {
      std::vector<Cmd> set = kBase;
      set.insert(set.end(), extra.begin(), extra.end());
      sets.push_back(set);
    }
    return sets;
  }();
  return kSets[pick % kSets.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto& commands = request_set(data[0]);
  vek::jvs::ReplyReceiver rx;
  vek::NodeRecord record;
  int latch = 0;
  for (size_t i = 1; i < size; ++i) {
    if (rx.feed(data[i]) != vek::jvs::ReplyReceiver::Event::kPacket) continue;
    const size_t n = rx.size();
    if (n == 0) continue;
    size_t pos = 1;  // after the status byte
    for (const Cmd& cmd : commands) {
      if (pos > n) __builtin_trap();
      const int used = vek::parse_reply_section(record, latch, cmd.data(), cmd.size(), rx.data() + pos, n - pos);
      if (used < 0) break;
      pos += static_cast<size_t>(used);
      if (pos > n) __builtin_trap();  // a section claimed bytes the reply does not have
    }
  }
  return 0;
}
