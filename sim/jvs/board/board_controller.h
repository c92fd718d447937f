// Carries out jvs-board's control commands on the simulated bus and words
// the answers.
//
// Every answer is one line starting with "ok" or "error <why>", except that
// "get frames" answers "ok <count>" followed by <count> lines of hex.  A
// command that names a chain position beyond the chain, or the card slot on
// an empty chain, is refused and changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/jvs/board/control_line.h"
#include "sim/jvs/jvs_bus.h"

namespace jvsboard {

class BoardController {
 public:
  struct Hooks {
    // Called after a command that may have moved the sense line, so its file
    // follows.  MAY be empty.
    std::function<void()> sense_changed;
    // Bytes the pump could not hand to the pseudo-terminal.  MAY be empty
    // (then 0).
    std::function<uint64_t()> dropped_bytes;
  };

  // default_card_id: the card "card insert" pushes in when it names none.
  BoardController(jvssim::JvsBus& bus, std::string default_card_id, Hooks hooks);

  // The whole answer, each line ending in '\n'.
  std::string answer(const ControlCommand& command);

 private:
  std::string run(const ControlCommand& command);
  bool on_chain(int node) const;

  jvssim::JvsBus& bus_;
  std::string default_card_id_;
  Hooks hooks_;
};

}  // namespace jvsboard
