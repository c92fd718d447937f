#include "sim/jvs/jvs_node.h"

#include <algorithm>

namespace jvssim::detail {
namespace {

using jvs::code;
using jvs::Command;
using jvs::Feature;
using jvs::Report;
using jvs::Status;

// What the board has: one player of three switch bytes, two coin slots,
// eight analog channels, one screen-position channel, sixteen outputs (two
// bytes) and six analog outputs.
constexpr int kPlayers = 1;
constexpr int kSwitchBytes = 3;
constexpr int kCoinSlots = 2;
constexpr int kAnalogChannels = 8;
constexpr int kOutputBytes = 2;
constexpr int kAnalogOutputs = 6;

const std::vector<std::array<uint8_t, 4>> kDefaultFeatures = {
    {{code(Feature::kSwitchInputs), kPlayers, 24, 0}},           // switch inputs: players, switches per player
    {{code(Feature::kCoinInputs), kCoinSlots, 0, 0}},            // coin slots
    {{code(Feature::kAnalogInputs), kAnalogChannels, 16, 0}},    // analog inputs: channels, bits
    {{code(Feature::kScreenPositionInputs), 16, 16, 1}},         // screen position: X bits, Y bits, channels
    {{code(Feature::kGeneralOutputs), kOutputBytes * 8, 0, 0}},  // general-purpose outputs: slots
    {{code(Feature::kAnalogOutputs), kAnalogOutputs, 0, 0}},     // analog outputs: channels
};

void push16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

}  // namespace

Node::Node(int position)
    : position_(position),
      command_revision_(NodeIdentity{}.command_revision),
      jvs_revision_(NodeIdentity{}.jvs_revision),
      comm_version_(NodeIdentity{}.comm_version),
      features_(kDefaultFeatures) {
  identification_ = "ZEF SIM;I/O BD JVS;SIM-0001;Ver1.00;NODE " + std::to_string(position);
  if (position == 1) slot_ = std::make_unique<CardSlot>();
}

void Node::set_identity(const NodeIdentity& identity) {
  if (identity.identification.empty()) {
    identification_ = "ZEF SIM;I/O BD JVS;SIM-0001;Ver1.00;NODE " + std::to_string(position_);
  } else {
    identification_ = identity.identification.substr(0, kMaxIdentification);
  }
  command_revision_ = identity.command_revision;
  jvs_revision_ = identity.jvs_revision;
  comm_version_ = identity.comm_version;
  if (identity.features.empty()) {
    features_ = kDefaultFeatures;
  } else {
    // The table ends at the first end group; the reply adds its own.
    features_.clear();
    for (const auto& group : identity.features) {
      if (group[0] == code(Feature::kEnd) || features_.size() == kMaxFeatureGroups) break;
      features_.push_back(group);
    }
  }
}

std::vector<uint8_t> Node::remember(std::vector<uint8_t> reply) {
  last_reply_ = reply;
  return reply;
}

std::vector<uint8_t> Node::take_address(uint8_t new_address) {
  address = new_address;
  return remember({code(Status::kNormal), code(Report::kNormal)});
}

void Node::reset() {
  address = 0;
  output_word = 0;
  analog_out = {};
  if (slot_) slot_->reset();
}

long Node::parameter_length(Command command, const uint8_t* rest, size_t rest_len) const {
  switch (command) {
    case Command::kReadId:
    case Command::kCommandRevision:
    case Command::kJvsRevision:
    case Command::kCommVersion:
    case Command::kFeatureCheck: return 0;
    case Command::kSwitchInputs: return 2;  // players, bytes per player
    case Command::kCoinInputs:
    case Command::kAnalogInputs:
    case Command::kScreenPositionInputs: return 1;                               // slots / channels / channel
    case Command::kCoinDecrease: return 3;                                       // slot, amount high, amount low
    case Command::kGeneralOutput1: return rest_len < 1 ? 1 : 1 + long{rest[0]};  // byte count, bytes
    case Command::kAnalogOutput:
      return rest_len < 1 ? 1 : 1 + 2 * long{rest[0]};  // channels, 2 bytes each
    // The reader hangs off node 1 only; other boards do not know its commands.
    case Command::kCardStatus:
    case Command::kCardAbort:
    case Command::kCardGetSerial:
    case Command::kCardGetId: return slot_ ? 0 : -1;
    case Command::kCardReadSerial: return slot_ ? 1 : -1;
    case Command::kCardSelect: return slot_ ? 4 : -1;
    default: return -1;
  }
}

std::vector<uint8_t> Node::handle(const uint8_t* data, size_t len) {
  if (len == 0) return {};
  // A packet the board refuses to take (it claims the checksum was wrong) is
  // not looked at.
  if (faults.status3 > 0) {
    --faults.status3;
    return remember({code(Status::kChecksumError)});
  }
  // Retransmission: the last reply goes out again as it was.
  if (len == 1 && Command{data[0]} == Command::kRetransmit) return last_reply_;

  // First walk the whole packet: one command the board does not know rejects
  // the packet before anything in it has been carried out.
  struct Step {
    Command command;
    size_t params;  // offset of the parameters in data
    bool complete;  // all its parameters are in the packet
  };
  std::vector<Step> steps;
  for (size_t i = 0; i < len;) {
    const long params = parameter_length(Command{data[i]}, data + i + 1, len - i - 1);
    if (params < 0) return remember({code(Status::kUnknownCommand)});
    const bool complete = static_cast<size_t>(params) <= len - i - 1;
    steps.push_back({Command{data[i]}, i + 1, complete});
    if (!complete) break;
    i += 1 + static_cast<size_t>(params);
  }

  std::vector<uint8_t> out{code(Status::kNormal)};
  for (const Step& step : steps) {
    const uint8_t byte = code(step.command);
    if (byte >= code(Command::kCardStatus) && byte <= code(Command::kCardGetId)) {
      ++reader_counts[byte - code(Command::kCardStatus)];
    }
    if (!step.complete) {
      // The packet ended inside this command's parameters.
      out.push_back(code(Report::kParameterError));
      break;
    }
    if (faults.bad_report[byte] > 0) {
      --faults.bad_report[byte];
      out.push_back(code(Report::kParameterError));
      continue;
    }
    execute(step.command, data + step.params, out);
  }
  if (out.size() > kMaxPacketData) out = {code(Status::kAcknowledgeOverflow)};
  if (faults.oversize > 0) {
    const size_t extra = std::min(static_cast<size_t>(faults.oversize), kMaxPacketData - out.size());
    out.insert(out.end(), extra, 0x00);
    faults.oversize = 0;
  }
  return remember(std::move(out));
}

void Node::execute(Command command, const uint8_t* p, std::vector<uint8_t>& out) {
  switch (command) {
    case Command::kReadId:
      out.push_back(code(Report::kNormal));
      out.insert(out.end(), identification_.begin(), identification_.end());
      out.push_back(0x00);
      return;
    case Command::kCommandRevision: out.insert(out.end(), {code(Report::kNormal), command_revision_}); return;
    case Command::kJvsRevision: out.insert(out.end(), {code(Report::kNormal), jvs_revision_}); return;
    case Command::kCommVersion: out.insert(out.end(), {code(Report::kNormal), comm_version_}); return;
    case Command::kFeatureCheck:
      out.push_back(code(Report::kNormal));
      for (const auto& group : features_) out.insert(out.end(), group.begin(), group.end());
      out.insert(out.end(), {code(Feature::kEnd), 0x00, 0x00, 0x00});
      return;

    case Command::kSwitchInputs: {
      const int players = p[0];
      const int bytes = p[1];
      if (players > kPlayers || bytes > kSwitchBytes) break;
      const uint32_t word = switch_word | (slot_ ? slot_->sensor_bits() : 0);
      out.push_back(code(Report::kNormal));
      out.push_back(static_cast<uint8_t>(word >> 24));  // system: test switch, tilt
      for (int player = 0; player < players; ++player) {
        for (int b = 0; b < bytes; ++b) {
          out.push_back(static_cast<uint8_t>(word >> (16 - 8 * b)));
        }
      }
      return;
    }
    case Command::kCoinInputs: {
      const int slots = p[0];
      if (slots > kCoinSlots) break;
      out.push_back(code(Report::kNormal));
      for (int s = 0; s < slots; ++s) {
        push16(out, static_cast<uint16_t>(coin_condition[s] << 14 | coin_count[s]));
      }
      return;
    }
    case Command::kAnalogInputs: {
      const int channels = p[0];
      if (channels > kAnalogChannels) break;
      out.push_back(code(Report::kNormal));
      for (int c = 0; c < channels; ++c) push16(out, analog[c]);
      return;
    }
    case Command::kScreenPositionInputs:
      if (p[0] != 1) break;
      out.push_back(code(Report::kNormal));
      push16(out, screen_x);
      push16(out, screen_y);
      return;

    case Command::kCoinDecrease: {
      const int slot = p[0];
      const int amount = p[1] << 8 | p[2];
      if (slot < 1 || slot > kCoinSlots) break;
      uint16_t& count = coin_count[slot - 1];
      count = static_cast<uint16_t>(count - std::min<int>(count, amount));
      if (coin_decreases.size() == kMaxLogEntries) coin_decreases.pop_front();
      coin_decreases.emplace_back(slot, amount);
      out.push_back(code(Report::kNormal));
      return;
    }
    case Command::kGeneralOutput1: {
      const int bytes = p[0];
      if (bytes < 1 || bytes > kOutputBytes) break;
      output_word = static_cast<uint16_t>(p[1] << 8 | (bytes > 1 ? p[2] : 0));
      if (slot_) slot_->motor_exchange(output_word);
      out.push_back(code(Report::kNormal));
      return;
    }
    case Command::kAnalogOutput: {
      const int channels = p[0];
      if (channels > kAnalogOutputs) break;
      for (int c = 0; c < channels; ++c) {
        analog_out[c] = static_cast<uint16_t>(p[1 + 2 * c] << 8 | p[2 + 2 * c]);
      }
      out.push_back(code(Report::kNormal));
      return;
    }

    // The reader commands are only accepted by a board with a slot.
    case Command::kCardStatus: out.insert(out.end(), {code(Report::kNormal), slot_->status_ask()}); return;
    case Command::kCardAbort:
      slot_->abort();
      out.push_back(code(Report::kNormal));
      return;
    case Command::kCardReadSerial:
      slot_->start_serial_read();
      out.push_back(code(Report::kNormal));
      return;
    case Command::kCardGetSerial: {
      const auto serial = slot_->serial();
      out.push_back(code(Report::kNormal));
      out.insert(out.end(), serial.begin(), serial.end());
      return;
    }
    case Command::kCardSelect:
      slot_->select({{p[0], p[1], p[2], p[3]}});
      out.push_back(code(Report::kNormal));
      return;
    case Command::kCardGetId: {
      const auto id = slot_->identifier();
      out.push_back(code(Report::kNormal));
      out.insert(out.end(), id.begin(), id.end());
      return;
    }
    default: break;
  }
  // A parameter outside what the board has.
  out.push_back(code(Report::kParameterError));
}

}  // namespace jvssim::detail
