// The main I/O board (node 1) as the cabinet simulator handles it: it moves
// the board's inputs and looks at its outputs the way a player and a
// technician would.  Two boards: the simulated bus in this process, and
// jvs-board in another process, driven through its control lines while the
// I/O library talks to it over a pseudo-terminal.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace jvssim {
class JvsBus;
}
namespace jvsboard {
class BoardProcess;
}

namespace cabsim {

class CabinetBoard {
 public:
  virtual ~CabinetBoard() = default;
  virtual void set_switch_word(uint32_t word) = 0;            // system byte in 31..24
  virtual void set_switch_word(int node, uint32_t word) = 0;  // the same on board node (1..2)
  virtual void set_coin(int slot, uint16_t count) = 0;        // slot 1..2, no condition
  virtual void set_analog(int channel, uint16_t value) = 0;   // channel 1..8
  virtual uint16_t output_word() = 0;                         // what 0x32 last set
  virtual std::array<uint16_t, 6> analog_outputs() = 0;       // what 0x33 last set
  virtual uint16_t coin_count(int slot) = 0;
  virtual void insert_card(const std::string& id) = 0;  // at the mouth of the slot
  virtual bool card_at_mouth() = 0;
  virtual void take_card() = 0;
};

std::unique_ptr<CabinetBoard> board_in_process(jvssim::JvsBus& bus);
std::unique_ptr<CabinetBoard> board_of_process(jvsboard::BoardProcess& board);

}  // namespace cabsim
