#include "vekman/card_reader.h"

#include <cstdio>
#include <cstring>

#include "platform/debug.h"
#include "vekman/jvs_frame.h"

namespace vek {

using namespace jvs;

void CardCommands::add(std::initializer_list<uint8_t> cmd) {
  // A fourth command, or one longer than six bytes, is dropped whole and the caller is not told;
  // count and the arrays stay as they were.
  if (count >= 3 || cmd.size() > sizeof bytes[0]) return;
  std::memcpy(bytes[count], cmd.begin(), cmd.size());
  len[count] = static_cast<uint8_t>(cmd.size());
  ++count;
}

namespace {

// The game side's marker: the request in flight.
CardRequest in_flight(const CardContext& game) { return static_cast<CardRequest>(game.marker); }
void set_in_flight(CardContext& game, CardRequest request) { game.marker = static_cast<uint8_t>(request); }

// The link side's marker: the sequencer's phase.
ReaderPhase phase(const CardContext& link) { return static_cast<ReaderPhase>(link.marker); }
void set_phase(CardContext& link, ReaderPhase phase) { link.marker = static_cast<uint8_t>(phase); }

}  // namespace

// The game side's request and marker together tell where a read stands. Request set and marker
// clear is a new request, both set is a read under way, and marker alone is a result waiting for
// card_status_handler. card_sequence has to run between two calls: right after a hand-over the
// link phase is still kIdle, which a second call would take for a finished read.
void card_sync(CardContext& game, CardContext& link) {
  game.status = link.status;
  // The link side is busy, or the game-side marker is out of the hand-over's range.
  if (phase(link) != ReaderPhase::kIdle || game.marker >= kGameMarkerLimit) return;
  switch (in_flight(game)) {
    case CardRequest::kNone:
      if (game.request != CardRequest::kNone) {
        if (game.request == CardRequest::kCardId) {
          // The link side needs its own copy of the serial, because kIdWaitReady sends these four
          // bytes with the select command.
          std::memcpy(link.serial, game.serial, sizeof link.serial);
        }
        link.request = game.request;
        set_in_flight(game, game.request);
      }
      break;
    case CardRequest::kSerial:
      // An idle link with a request still in flight means the sequencer is done, after an abort as
      // well. The bytes are copied either way, and game.status tells whether they count.
      std::memcpy(game.serial, link.serial, sizeof game.serial);
      game.request = CardRequest::kNone;
      break;
    case CardRequest::kCardId:
      std::memcpy(game.card_id, link.card_id, sizeof game.card_id);
      game.request = CardRequest::kNone;
      break;
    default: break;
  }
}

namespace {

// kSerialWaitReady and kIdWaitReady with the reader not ready: abort and ask
// again, ten times.
void busy_rule(CardContext& link, int& busy_count, CardCommands& out) {
  if (busy_count >= kReaderBusyLimit) {
    link.status = kReaderNoAnswer;
    set_phase(link, ReaderPhase::kAbort);
    return;
  }
  out.add({code(Command::kCardAbort)});
  out.add({code(Command::kCardStatus)});
  ++busy_count;
}

}  // namespace

void card_sequence(CardContext& link, int& busy_count, CardCommands& out) {
  const uint8_t st = link.status;
  switch (phase(link)) {
    case ReaderPhase::kIdle:
      // The request numbers are the phases they start at.
      set_phase(link, static_cast<ReaderPhase>(link.request));
      link.request = CardRequest::kNone;
      break;
    case ReaderPhase::kSerialRequested:
      out.add({code(Command::kCardStatus)});
      set_phase(link, ReaderPhase::kSerialWaitReady);
      busy_count = 0;
      break;
    case ReaderPhase::kIdRequested:
      out.add({code(Command::kCardStatus)});
      set_phase(link, ReaderPhase::kIdWaitReady);
      busy_count = 0;
      break;
    case ReaderPhase::kSerialWaitReady:
      if (st != code(ReaderStatus::kReady)) {
        busy_rule(link, busy_count, out);
      } else {
        out.add({code(Command::kCardReadSerial), 0x00});
        out.add({code(Command::kCardStatus)});
        set_phase(link, ReaderPhase::kSerialReading);
      }
      break;
    case ReaderPhase::kSerialReading:
      if (st == code(ReaderStatus::kAccessError)) {
        set_phase(link, ReaderPhase::kAbort);
      } else if (st != code(ReaderStatus::kReady)) {
        out.add({code(Command::kCardStatus)});
      } else {
        out.add({code(Command::kCardGetSerial)});
        set_phase(link, ReaderPhase::kSerialFetched);
      }
      break;
    case ReaderPhase::kIdWaitReady:
      if (st != code(ReaderStatus::kReady)) {
        busy_rule(link, busy_count, out);
      } else {
        out.add({code(Command::kCardSelect), link.serial[0], link.serial[1], link.serial[2], link.serial[3]});
        out.add({code(Command::kCardStatus)});
        set_phase(link, ReaderPhase::kIdReading);
      }
      break;
    case ReaderPhase::kIdReading:
      if (st == code(ReaderStatus::kAccessError)) {
        set_phase(link, ReaderPhase::kAbort);
      } else if (st != code(ReaderStatus::kReady)) {
        out.add({code(Command::kCardStatus)});
      } else {
        out.add({code(Command::kCardGetId)});
        set_phase(link, ReaderPhase::kIdFetched);
      }
      break;
    case ReaderPhase::kAbort:
      out.add({code(Command::kCardAbort)});
      set_phase(link, ReaderPhase::kIdle);
      break;
    case ReaderPhase::kSerialFetched:  // the result is in
    case ReaderPhase::kIdFetched:
    default:  // anything else: back to rest
      set_phase(link, ReaderPhase::kIdle);
      break;
  }
}

int card_status_handler(CardContext& game, CardReadProgress& p, bool* ready) {
  *ready = false;
  if (in_flight(game) == CardRequest::kNone) return 0;
  if (game.request != CardRequest::kNone) {
    // Still under way.
    if (++p.cycle_count > kReadTimeoutCycles) {
      set_in_flight(game, CardRequest::kNone);
      p.cycle_count = 0;
#ifdef VEKMAN_TESTMODE
      plat::debug_output("タイムアウト\n");
#endif
      return kCardFailed;
    }
    return 0;
  }
  bool failed = false;
  char line[128];
  switch (game.status) {
    case code(ReaderStatus::kReady):
      if (in_flight(game) == CardRequest::kSerial) {
        std::snprintf(line, sizeof line, "CARD:シリアルナンバー取得完了[%02x%02x%02x%02x] %d回目\n", game.serial[0],
                      game.serial[1], game.serial[2], game.serial[3], p.retry_count);
        plat::debug_output(line);
        game.request = CardRequest::kCardId;
      } else if (in_flight(game) == CardRequest::kCardId) {
        std::snprintf(line, sizeof line, "CARD:カードID取得完了[%.16s] %d回目\n",
                      reinterpret_cast<const char*>(game.card_id), p.retry_count);
        plat::debug_output(line);
        *ready = true;
      }
      break;
    case kReaderNoAnswer:
#ifdef VEKMAN_TESTMODE
      plat::debug_output("モジュールが接続されていない\n");
#endif
      failed = true;
      break;
    case code(ReaderStatus::kAccessError):
#ifdef VEKMAN_TESTMODE
      plat::debug_output("カードアクセスエラー\n");
#endif
      if (++p.retry_count < kReadRetryLimit) {
        game.request = CardRequest::kSerial;  // start again from the serial number
      } else {
        p.retry_count = 0;
        failed = true;
      }
      break;
    default: break;
  }
  set_in_flight(game, CardRequest::kNone);
  p.cycle_count = 0;
  return failed ? kCardFailed : 0;
}

}  // namespace vek
