/*
 * Turns one reply section into record fields in two passes over the command code. The first
 * derives the section's length from the request alone; the second stores the data, high byte
 * first, and runs only when the report is normal and the whole section is present.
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
  const Command command{cmd[0]};

  // Bytes each section takes (report byte included), before looking at it.
  size_t need = 0;
  switch (command) {
    case Command::kSwitchInputs: need = 5; break;
    // Two bytes per requested slot plus the report: a count of 2 gives 5.
    case Command::kCoinInputs: need = 2 * static_cast<size_t>(cmd_len > 1 ? cmd[1] : 0) + 1; break;
    case Command::kAnalogInputs: need = 17; break;
    case Command::kScreenPositionInputs: need = 5; break;
    case Command::kCoinDecrease:
    case Command::kGeneralOutput1:
    case Command::kAnalogOutput:
    case Command::kCardAbort:
    case Command::kCardReadSerial:
    case Command::kCardSelect: need = 1; break;
    case Command::kCardStatus: need = 2; break;
    case Command::kCardGetSerial: need = 5; break;
    case Command::kCardGetId: need = 17; break;
    default: return -1;  // we never ask anything else: its length is unknown
  }
  if (avail < 1) return -1;
  // Tested before the length: a failed section is a lone report byte, so the walk can continue
  // with the next command.
  if (reply[0] != code(Report::kNormal)) {
    error_latch = kReplyErrorLatched;
    return 1;
  }
  // A node that cut its reply short: stop the walk rather than read past it.
  if (avail < need) return -1;

  const uint8_t* d = reply + 1;
  switch (command) {
    case Command::kSwitchInputs:
      // The system byte lands on top, so its bit 7 becomes bit 31.
      rec.switch_word = (uint32_t{d[0]} << 24) | (uint32_t{d[1]} << 16) | (uint32_t{d[2]} << 8) | d[3];
      break;
    case Command::kCoinInputs: {
      const size_t slots = cmd[1];
      // Slots past the second are dropped, yet need still steps over their bytes.
      for (size_t s = 0; s < slots && s < 2; ++s) rec.coin[s] = be16(d + 2 * s);
      break;
    }
    case Command::kAnalogInputs:
      for (int ch = 0; ch < 8; ++ch) rec.analog[ch] = be16(d + 2 * ch);
      break;
    case Command::kScreenPositionInputs:
      rec.screen_x = be16(d);
      rec.screen_y = be16(d + 2);
      break;
    case Command::kCoinDecrease:
      // Slots count from 1 in the command: 2 clears coin_dec[1]. The zero tells coin_handshake
      // that the board took the decrease.
      if (cmd_len > 1 && cmd[1] >= 1 && cmd[1] <= 2) rec.coin_dec[cmd[1] - 1] = 0;
      break;
    case Command::kCardStatus: rec.card.status = d[0]; break;
    case Command::kCardGetSerial: std::memcpy(rec.card.serial, d, sizeof rec.card.serial); break;
    case Command::kCardGetId: std::memcpy(rec.card.card_id, d, sizeof rec.card.card_id); break;
    default: break;
  }
  return static_cast<int>(need);
}

}  // namespace vek
