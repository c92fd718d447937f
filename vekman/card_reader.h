// The card reader's two halves that run inside the exchange cycle.
//
// A read is requested on the game side (CardRequest: serial number, then card
// identifier).  Each cycle the builder synchronises the game-side and
// link-side contexts and the sequencer turns the link side's request into
// JVS reader commands, one stage per cycle (ReaderPhase, numbers in brackets):
//
//   kIdle (0)           -> the link side's request: kSerialRequested or kIdRequested
//   kSerialRequested (1): 6D (status)            -> kSerialWaitReady
//   kSerialWaitReady (16): ready? 6F 00 + 6D     -> kSerialReading
//                          busy?  6E + 6D, up to ten times, then kAbort
//   kSerialReading (17):   ready? 70 (get serial) -> kSerialFetched -> kIdle
//   kIdRequested (2):      6D                     -> kIdWaitReady
//   kIdWaitReady (19):     ready? 71 serial + 6D  -> kIdReading (busy: as 16)
//   kIdReading (20):       ready? 72 (get id)     -> kIdFetched -> kIdle
//   status 255 (card access error) in 17/20       -> kAbort (255): 6E -> kIdle
//
// The status handler, once per exchange cycle, looks at the finished read on
// the game side and decides success, retry or failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "vekman/node_record.h"

namespace vek {

// The sequencer's stage, kept in the link side's marker.  A request hands
// over as its own number: the phases it starts at are the request numbers.
enum class ReaderPhase : uint8_t {
  kIdle = 0,
  kSerialRequested = static_cast<uint8_t>(CardRequest::kSerial),  // 1
  kIdRequested = static_cast<uint8_t>(CardRequest::kCardId),      // 2
  kSerialWaitReady = 16,
  kSerialReading = 17,
  kSerialFetched = 18,
  kIdWaitReady = 19,
  kIdReading = 20,
  kIdFetched = 21,
  kAbort = 255,
};

// The game side's marker hands a request over only while it is below this.
constexpr uint8_t kGameMarkerLimit = 8;

// The link side's reader status beside the reader's own (jvs::ReaderStatus):
// the sequencer's mark for a reader that stayed busy.
constexpr uint8_t kReaderNoAnswer = 253;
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
