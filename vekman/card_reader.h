// The card reader's two halves that run inside the exchange cycle.
//
// A read is requested on the game side (request 1: serial number, 2: card
// identifier).  Each cycle the builder synchronises the game-side and
// link-side contexts and the sequencer turns the link side's request into
// JVS reader commands, one stage per cycle:
//
//   phase 1: 6D (status)            -> 16
//   16: ready? 6F 00 + 6D           -> 17   busy? 6E + 6D, up to ten times
//   17: ready? 70 (get serial)      -> 18 -> 0
//   phase 2: 6D                     -> 19
//   19: ready? 71 serial + 6D       -> 20
//   20: ready? 72 (get identifier)  -> 21 -> 0
//   status 255 (card access error) in 17/20 -> 255: 6E -> 0
//
// The status handler, once per exchange cycle, looks at the finished read on
// the game side and decides success, retry or failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "vekman/node_record.h"

namespace vek {

constexpr uint8_t kReaderReady = 0;
constexpr uint8_t kReaderNoAnswer = 253;
constexpr uint8_t kReaderAccessError = 255;
constexpr int kReaderBusyLimit = 10;
constexpr int kReadTimeoutCycles = 500;
constexpr int kReadRetryLimit = 15;
constexpr int kCardFailed = -103;

// Commands one sequencer stage queues (at most two, the longest five bytes).
struct CardCommands {
  uint8_t bytes[3][6] = {};
  uint8_t len[3] = {};
  int count = 0;
  void add(std::initializer_list<uint8_t> cmd);
};

// Game side → link side hand-over at the start of a node's build.
void card_sync(CardContext& game, CardContext& link);

// One sequencer stage on the link side.  busy_count spans the whole library.
void card_sequence(CardContext& link, int& busy_count, CardCommands& out);

// State the status handler keeps between cycles.
struct CardReadProgress {
  int cycle_count = 0;  // cycles the current read has been under way
  int retry_count = 0;  // reads restarted after a card access error
};

// Outcome of one status-handler run: 0, or kCardFailed.  Sets *ready when the
// identifier has arrived.  Writes its diagnostic lines with debug_output.
int card_status_handler(CardContext& game, CardReadProgress& progress, bool* ready);

}  // namespace vek
