/*
 * Turns one section of a node's reply into fields of the link-side record. The command code fixes
 * the section's length first, then the report byte and remaining length are checked, and only then
 * is data stored. The returned length is how far JvsLink::exchange_cycle advances to reach the
 * next command's section.
 */
#include "vekman/reply_parser.h"

#include <cstring>

#include "vekman/jvs_frame.h"

namespace vek {

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

int parse_reply_section(NodeRecord& rec, int& error_latch, const uint8_t* cmd, size_t cmd_len, const uint8_t* reply,
                        size_t avail) {
  using namespace jvs;
  if (cmd_len == 0) return -1;
  const uint8_t code = cmd[0];

  // Bytes each section takes (report byte included), before looking at it.
  size_t need = 0;
  switch (code) {
    case kCmdSwitchInputs: need = 5; break;
    // Two bytes per slot plus the report byte: a request for 2 slots needs 5.
    case kCmdCoinInputs: need = 2 * static_cast<size_t>(cmd_len > 1 ? cmd[1] : 0) + 1; break;
    case kCmdAnalogInputs: need = 17; break;
    case kCmdScreenPosition: need = 5; break;
    case kCmdCoinDecrease:
    case kCmdGeneralOutput:
    case kCmdAnalogOutput:
    case kCmdCardAbort:
    case kCmdCardReadSerial:
    case kCmdCardSelect: need = 1; break;
    case kCmdCardStatus: need = 2; break;
    case kCmdCardGetSerial: need = 5; break;
    case kCmdCardGetId: need = 17; break;
    default: return -1;  // we never ask anything else: its length is unknown
  }
  if (avail < 1) return -1;
  // Tested before the length, since a failed section is a single byte and may end the reply.
  if (reply[0] != kReportNormal) {
    // Stays set until clear_node_buffer; meanwhile build_node returns early for every node.
    error_latch = kReplyErrorLatched;
    return 1;
  }
  // A node that cut its reply short: stop the walk rather than read past it.
  if (avail < need) return -1;

  const uint8_t* d = reply + 1;
  switch (code) {
    case kCmdSwitchInputs:
      rec.switch_word = (uint32_t{d[0]} << 24) | (uint32_t{d[1]} << 16) | (uint32_t{d[2]} << 8) | d[3];
      break;
    case kCmdCoinInputs: {
      const size_t slots = cmd[1];
      // Slots past the second are not stored, but need still counts them, so the next section
      // stays aligned.
      for (size_t s = 0; s < slots && s < 2; ++s) rec.coin[s] = be16(d + 2 * s);
      break;
    }
    case kCmdAnalogInputs:
      for (int ch = 0; ch < 8; ++ch) rec.analog[ch] = be16(d + 2 * ch);
      break;
    case kCmdScreenPosition:
      rec.screen_x = be16(d);
      rec.screen_y = be16(d + 2);
      break;
    case kCmdCoinDecrease:
      // Zero is the confirmation coin_handshake waits for; until then build_node queues the
      // decrease again each cycle.
      if (cmd_len > 1 && cmd[1] >= 1 && cmd[1] <= 2) rec.coin_dec[cmd[1] - 1] = 0;
      break;
    case kCmdCardStatus: rec.card.status = d[0]; break;
    case kCmdCardGetSerial: std::memcpy(rec.card.serial, d, sizeof rec.card.serial); break;
    case kCmdCardGetId: std::memcpy(rec.card.card_id, d, sizeof rec.card.card_id); break;
    default: break;
  }
  return static_cast<int>(need);
}

}  // namespace vek
