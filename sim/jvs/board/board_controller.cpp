/*
 * Turns a parsed control command into calls on the bus and the text of its answer. answer() is the
 * entry: it words the frame log itself and passes the other verbs to run(), which first checks
 * that the boards a command needs are on the chain and only then acts. Positions, counters and
 * faults live in the bus, not here. The hooks let the owner follow the sense line and supply the
 * dropped-byte count.
 */
#include "sim/jvs/board/board_controller.h"

#include <utility>

namespace jvsboard {
namespace {

using jvssim::CardPosition;

const char* position_name(CardPosition position) {
  switch (position) {
    case CardPosition::Mouth: return "mouth";
    case CardPosition::Half: return "half";
    case CardPosition::In: return "in";
    case CardPosition::None: break;
  }
  return "none";
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// An empty rest leaves no trailing space, so a list with no entries is answered with a bare "ok".
std::string ok(const std::string& rest = "") { return rest.empty() ? "ok" : "ok " + rest; }
std::string error(const std::string& why) { return "error " + why; }

int as_int(int64_t value) { return static_cast<int>(value); }  // ranges checked by the parser

}  // namespace

// The bus is held by reference and must outlive the controller.
BoardController::BoardController(jvssim::JvsBus& bus, std::string default_card_id, Hooks hooks)
    : bus_(bus), default_card_id_(std::move(default_card_id)), hooks_(std::move(hooks)) {}

// Boards are counted from 1: on a chain of 2, nodes 1 and 2 pass while 0 and 3 are refused.
bool BoardController::on_chain(int node) const { return node >= 1 && node <= bus_.node_count(); }

std::string BoardController::answer(const ControlCommand& command) {
  if (command.verb == Verb::GetFrames) {
    // The one answer of several lines: the count, then one frame a line.
    const auto frames = bus_.frames_from_master();
    // The count goes first so that a reader knows how many lines to take: two frames make three
    // lines, no frames just "ok 0".
    std::string out = ok(std::to_string(frames.size())) + "\n";
    for (const auto& frame : frames) out += hex(frame) + "\n";
    return out;
  }
  return run(command) + "\n";
}

std::string BoardController::run(const ControlCommand& c) {
  const auto& v = c.values;
  // Commands about one board need it on the chain; the card slot is node 1's.
  switch (c.verb) {
    case Verb::Switch:
    case Verb::Coin:
    case Verb::Analog:
    case Verb::Screen:
    case Verb::FaultChecksum:
    case Verb::FaultStatus3:
    case Verb::FaultSilent:
    case Verb::FaultForeign:
    case Verb::FaultLate:
    case Verb::FaultBadReport:
    case Verb::GetAddress:
    case Verb::GetOutputs:
    case Verb::GetCoin:
    case Verb::GetDecreases:
      if (!on_chain(c.node)) {
        return error("no node " + std::to_string(c.node) + " on a chain of " + std::to_string(bus_.node_count()));
      }
      break;
    case Verb::CardInsert:
    case Verb::CardTake:
    case Verb::CardJam:
    case Verb::CardAutoTake:
    case Verb::CardSteps:
    case Verb::ReaderBusy:
    case Verb::ReaderErrors:
    case Verb::ReaderStatus:
    case Verb::ReaderHang:
    case Verb::GetCard:
    case Verb::GetReader:
      if (!on_chain(1)) return error("no card slot: the chain is empty");
      break;
    default: break;
  }

  switch (c.verb) {
    // Values are indexed and narrowed without a check here, so the parser must supply as many as
    // the verb needs, each within the type it is cast to.
    case Verb::Switch: bus_.set_switch_word(c.node, static_cast<uint32_t>(v[0])); return ok();
    case Verb::Coin:
      bus_.set_coin(c.node, as_int(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint8_t>(v[2]));
      return ok();
    case Verb::Analog: bus_.set_analog(c.node, as_int(v[0]), static_cast<uint16_t>(v[1])); return ok();
    case Verb::Screen:
      bus_.set_screen_position(c.node, static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]));
      return ok();

    case Verb::CardInsert: {
      // Any position but None counts as occupied, a card still at the mouth included.
      if (bus_.card_position() != CardPosition::None) return error("a card is in the slot");
      jvssim::Card card;
      card.id = c.card_id.empty() ? default_card_id_ : c.card_id;
      bus_.insert_card(card);
      return ok();
    }
    case Verb::CardTake: {
      const CardPosition before = bus_.card_position();
      if (before == CardPosition::None) return error("no card in the slot");
      bus_.take_card();
      // The position is read again because it tells whether the card really left.
      if (bus_.card_position() != CardPosition::None) return error("the card is out of reach");
      return ok();
    }
    case Verb::CardJam: bus_.set_card_jammed(c.on); return ok();
    case Verb::CardAutoTake: bus_.set_auto_take(c.on); return ok();
    case Verb::CardSteps: bus_.set_card_steps(as_int(v[0])); return ok();

    case Verb::ReaderBusy: bus_.reader_busy_for(as_int(v[0])); return ok();
    case Verb::ReaderErrors: bus_.reader_access_errors(as_int(v[0])); return ok();
    case Verb::ReaderStatus: bus_.reader_force_status(as_int(v[0])); return ok();
    case Verb::ReaderHang: bus_.reader_hang(c.on); return ok();

    case Verb::FaultChecksum: bus_.corrupt_checksum_next(c.node, as_int(v[0])); return ok();
    case Verb::FaultStatus3: bus_.status3_next(c.node, as_int(v[0])); return ok();
    case Verb::FaultSilent: bus_.set_silent(c.node, c.on); return ok();
    case Verb::FaultForeign: bus_.foreign_reply_next(c.node, as_int(v[0])); return ok();
    case Verb::FaultLate: bus_.delay_next_replies(c.node, as_int(v[0]), as_int(v[1])); return ok();
    case Verb::FaultBadReport: bus_.bad_report_next(c.node, static_cast<uint8_t>(v[0])); return ok();

    case Verb::SenseDrop:
      bus_.drop_sense(c.on);
      // Called after the bus has changed, so the hook finds the new state, and called whether or
      // not the line really moved.
      if (hooks_.sense_changed) hooks_.sense_changed();
      return ok();
    case Verb::SenseStuck:
      bus_.set_sense_stuck(c.on);
      if (hooks_.sense_changed) hooks_.sense_changed();
      return ok();

    case Verb::GetAddress: return ok(std::to_string(bus_.address_of(c.node)));
    case Verb::GetOutputs: {
      // The output word comes first, then the analog values, all decimal: a word of 5 with 100 and
      // 200 gives "ok 5 100 200".
      std::string out = std::to_string(bus_.output_word(c.node));
      for (uint16_t value : bus_.analog_outputs(c.node)) out += " " + std::to_string(value);
      return ok(out);
    }
    case Verb::GetCard: return ok(position_name(bus_.card_position()));
    case Verb::GetCoin: return ok(std::to_string(bus_.coin_count(c.node, as_int(v[0]))));
    case Verb::GetDecreases: {
      std::string out;
      // Pairs are slot:amount with a space between: 3 from slot 1 and 1 from slot 2 give "ok 1:3
      // 2:1".
      for (const auto& [slot, amount] : bus_.coin_decreases(c.node)) {
        if (!out.empty()) out += ' ';
        out += std::to_string(slot) + ":" + std::to_string(amount);
      }
      return ok(out);
    }
    case Verb::GetStats: {
      const jvssim::BusStats s = bus_.stats();
      return ok("resets=" + std::to_string(s.resets) + " packets=" + std::to_string(s.packets_from_master) + " bad=" +
                std::to_string(s.bad_packets_from_master) + " retransmits=" + std::to_string(s.retransmit_requests) +
                " to_master=" + std::to_string(s.bytes_to_master) +
                " from_master=" + std::to_string(s.bytes_from_master));
    }
    case Verb::GetReader: return ok(std::to_string(bus_.reader_commands(static_cast<uint8_t>(v[0]))));
    case Verb::GetDropped: return ok(std::to_string(hooks_.dropped_bytes ? hooks_.dropped_bytes() : 0));
    case Verb::GetFrames: break;  // answered by answer()
    case Verb::Clear: bus_.clear_log(); return ok();
    // Only acknowledged here; nothing in the controller or the bus changes.
    case Verb::Quit: return ok();
  }
  // Reached when no case returned, as for GetFrames if it were passed to run() directly.
  return error("not a command");
}

}  // namespace jvsboard
