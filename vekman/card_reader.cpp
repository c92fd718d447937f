#include "vekman/card_reader.h"

#include <cstdio>
#include <cstring>

#include "platform/debug.h"
#include "vekman/jvs_frame.h"

namespace vek {

using namespace jvs;

void CardCommands::add(std::initializer_list<uint8_t> cmd) {
  if (count >= 3 || cmd.size() > sizeof bytes[0]) return;
  std::memcpy(bytes[count], cmd.begin(), cmd.size());
  len[count] = static_cast<uint8_t>(cmd.size());
  ++count;
}

void card_sync(CardContext& game, CardContext& link) {
  game.status = link.status;
  if (link.marker != 0 || game.marker >= 8) return;  // link side busy
  switch (game.marker) {
    case 0:
      if (game.request != 0) {
        if (game.request == 2) std::memcpy(link.serial, game.serial, sizeof link.serial);
        link.request = game.request;
        game.marker = game.request;
      }
      break;
    case 1:
      std::memcpy(game.serial, link.serial, sizeof game.serial);
      game.request = 0;
      break;
    case 2:
      std::memcpy(game.card_id, link.card_id, sizeof game.card_id);
      game.request = 0;
      break;
    default:
      break;
  }
}

namespace {

// Phases 16 and 19 with the reader not ready: abort and ask again, ten times.
void busy_rule(CardContext& link, int& busy_count, CardCommands& out) {
  if (busy_count >= kReaderBusyLimit) {
    link.status = kReaderNoAnswer;
    link.marker = 255;
    return;
  }
  out.add({kCmdCardAbort});
  out.add({kCmdCardStatus});
  ++busy_count;
}

}  // namespace

void card_sequence(CardContext& link, int& busy_count, CardCommands& out) {
  const uint8_t st = link.status;
  switch (link.marker) {
    case 0:
      link.marker = link.request;
      link.request = 0;
      break;
    case 1:
      out.add({kCmdCardStatus});
      link.marker = 16;
      busy_count = 0;
      break;
    case 2:
      out.add({kCmdCardStatus});
      link.marker = 19;
      busy_count = 0;
      break;
    case 16:
      if (st != kReaderReady) {
        busy_rule(link, busy_count, out);
      } else {
        out.add({kCmdCardReadSerial, 0x00});
        out.add({kCmdCardStatus});
        link.marker = 17;
      }
      break;
    case 17:
      if (st == kReaderAccessError) {
        link.marker = 255;
      } else if (st != kReaderReady) {
        out.add({kCmdCardStatus});
      } else {
        out.add({kCmdCardGetSerial});
        link.marker = 18;
      }
      break;
    case 19:
      if (st != kReaderReady) {
        busy_rule(link, busy_count, out);
      } else {
        out.add({kCmdCardSelect, link.serial[0], link.serial[1], link.serial[2], link.serial[3]});
        out.add({kCmdCardStatus});
        link.marker = 20;
      }
      break;
    case 20:
      if (st == kReaderAccessError) {
        link.marker = 255;
      } else if (st != kReaderReady) {
        out.add({kCmdCardStatus});
      } else {
        out.add({kCmdCardGetId});
        link.marker = 21;
      }
      break;
    case 255:
      out.add({kCmdCardAbort});
      link.marker = 0;
      break;
    default:  // 18, 21: the result is in; anything else: back to rest
      link.marker = 0;
      break;
  }
}

int card_status_handler(CardContext& game, CardReadProgress& p, bool* ready) {
  *ready = false;
  if (game.marker == 0) return 0;
  if (game.request != 0) {
    // Still under way.
    if (++p.cycle_count > kReadTimeoutCycles) {
      game.marker = 0;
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
    case kReaderReady:
      if (game.marker == 1) {
        std::snprintf(line, sizeof line, "CARD:シリアルナンバー取得完了[%02x%02x%02x%02x] %d回目\n",
                      game.serial[0], game.serial[1], game.serial[2], game.serial[3], p.retry_count);
        plat::debug_output(line);
        game.request = 2;
      } else if (game.marker == 2) {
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
    case kReaderAccessError:
#ifdef VEKMAN_TESTMODE
      plat::debug_output("カードアクセスエラー\n");
#endif
      if (++p.retry_count < kReadRetryLimit) {
        game.request = 1;  // start again from the serial number
      } else {
        p.retry_count = 0;
        failed = true;
      }
      break;
    default:
      break;
  }
  game.marker = 0;
  p.cycle_count = 0;
  return failed ? kCardFailed : 0;
}

}  // namespace vek
