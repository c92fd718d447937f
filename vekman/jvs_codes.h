// The codes of the JVS bus, named as the JVS standard names them, grouped
// the way a packet uses them:
//
//   master -> node   E0 node len  Command [arguments] Command ...  sum
//   node -> master   E0 00   len  Status  Report [data] Report ...  sum
//
// a Status byte opens every reply and says whether the node took the packet;
// a Report byte opens the section each command gets back.  The feature check
// (Command::kFeatureCheck) answers with groups of four bytes, a Feature code
// and three parameters, ended by Feature::kEnd.  Commands 0x60..0x7F are left
// to each maker; the card reader behind node 1 takes six of them
// (kCardStatus .. kCardGetId) and answers kCardStatus with a ReaderStatus of
// its own.
//
// One list for the master (vekman), the simulated boards (sim/jvs) and the
// tests of both.  Nothing but definitions and <cstdint>: the simulator takes
// this header without taking anything of the master.  Scoped enums, so a
// status is never compared with a report by mistake; code() gives the byte
// that goes on the wire.
#pragma once

#include <cstdint>

namespace jvs {

// Framing: the sync byte starts a packet; inside one, a byte that equals the
// sync or the escape byte goes out as the escape byte and the value minus one.
inline constexpr uint8_t kSync = 0xE0;
inline constexpr uint8_t kEscape = 0xD0;

// Addresses: the master is 0, the nodes get 1..31 at enumeration.
inline constexpr uint8_t kMasterAddress = 0x00;
inline constexpr uint8_t kBroadcastAddress = 0xFF;

enum class Command : uint8_t {
  // Broadcast.
  kReset = 0xF0,       // followed by kResetArgument
  kSetAddress = 0xF1,  // followed by the address the next node takes
  // Identification, asked once per node after enumeration.
  kReadId = 0x10,           // the node's identification text
  kCommandRevision = 0x11,  // command format revision
  kJvsRevision = 0x12,
  kCommVersion = 0x13,   // communication version
  kFeatureCheck = 0x14,  // the node's feature table
  // Inputs.
  kSwitchInputs = 0x20,          // players, bytes per player
  kCoinInputs = 0x21,            // slots
  kAnalogInputs = 0x22,          // channels
  kScreenPositionInputs = 0x25,  // channel
  // The link itself: send the last reply again.
  kRetransmit = 0x2F,
  // Outputs.
  kCoinDecrease = 0x30,    // slot, amount high byte, low byte
  kGeneralOutput1 = 0x32,  // byte count, output bytes
  kAnalogOutput = 0x33,    // channels, two bytes each (high byte first)
  // Maker-specific: the card reader.
  kCardStatus = 0x6D,      // answers a ReaderStatus
  kCardAbort = 0x6E,       // drops the access under way
  kCardReadSerial = 0x6F,  // 0x00: starts reading the card's serial number
  kCardGetSerial = 0x70,   // answers the 4-byte serial number
  kCardSelect = 0x71,      // 4-byte serial number: chooses the card to read
  kCardGetId = 0x72,       // answers the 16-character card identifier
};

// The byte after Command::kReset.
inline constexpr uint8_t kResetArgument = 0xD9;

// First byte of every reply.
enum class Status : uint8_t {
  kNormal = 1,
  kUnknownCommand = 2,       // the packet held a command the node does not know
  kChecksumError = 3,        // the node received the packet damaged
  kAcknowledgeOverflow = 4,  // the reply would not fit one packet
};

// First byte of each command's section in a reply.
enum class Report : uint8_t {
  kNormal = 1,
  kParameterError = 2,      // wrong number of parameters (the simulated boards also
                            // give it for a parameter beyond what they have)
  kParameterDataError = 3,  // a parameter's value is wrong
  kBusy = 4,                // the node cannot take the command now
};

// Function codes of the feature table (the reply to Command::kFeatureCheck).
enum class Feature : uint8_t {
  kEnd = 0x00,
  kSwitchInputs = 0x01,          // players, switches per player
  kCoinInputs = 0x02,            // slots
  kAnalogInputs = 0x03,          // channels, bits
  kScreenPositionInputs = 0x06,  // X bits, Y bits, channels
  kGeneralOutputs = 0x12,        // outputs
  kAnalogOutputs = 0x13,         // channels
};

// The card reader's answer to Command::kCardStatus.
enum class ReaderStatus : uint8_t {
  kReady = 0,
  kBusy = 1,
  kAccessError = 255,  // the last access to the card failed
};

// The byte a code is on the wire.
constexpr uint8_t code(Command c) { return static_cast<uint8_t>(c); }
constexpr uint8_t code(Status s) { return static_cast<uint8_t>(s); }
constexpr uint8_t code(Report r) { return static_cast<uint8_t>(r); }
constexpr uint8_t code(Feature f) { return static_cast<uint8_t>(f); }
constexpr uint8_t code(ReaderStatus s) { return static_cast<uint8_t>(s); }

}  // namespace jvs
