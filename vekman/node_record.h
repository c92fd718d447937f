// Per-node records shared by the JVS link and the manager.
//
// The same NodeRecord layout serves twice: the link side (written by the
// reply parser, read by the per-cycle builder) and the game side (the
// manager's copy that the exports read and write under the manager's lock).
#pragma once

#include <cstdint>

namespace vek {

constexpr int kMaxNodes = 32;  // indexed by node number; index 0 holds no node

// A read step the game side asks the card reader for.
enum class CardRequest : uint8_t {
  kNone = 0,
  kSerial = 1,  // the card's serial number
  kCardId = 2,  // the card identifier of the card with that serial number
};

// Card read progress.  The game side and the link side use some fields
// differently: see card_reader.h.
struct CardContext {
  CardRequest request = CardRequest::kNone;
  // Game side: the request in flight (a CardRequest); link side: the
  // sequencer's phase (a ReaderPhase, card_reader.h).
  uint8_t marker = 0;
  uint8_t status = 0;  // last reader status (reply to 0x6D), 253 = no answer
  uint8_t serial[4] = {};
  uint8_t card_id[16] = {};
};

struct NodeRecord {
  uint32_t switch_word = 0;  // system byte 31..24, player 1 bytes 23..0
  uint16_t coin[2] = {};     // per slot: condition 15..14, count 13..0
  uint16_t analog[8] = {};   // channels 1..8
  uint16_t screen_x = 0, screen_y = 0;
  uint32_t output_word = 0;     // bits 15..0 go out with 0x32
  uint16_t analog_out[6] = {};  // go out with 0x33
  // Game side: 0 idle, >0 waiting to be sent, <0 sent and not yet confirmed.
  // Link side: the amount still being requested from the board.
  int16_t coin_dec[2] = {};
  CardContext card;
};

// What a node told us about itself at enumeration.
struct NodeInfo {
  char identification[256] = {};
  uint8_t command_revision = 0;
  uint8_t jvs_revision = 0;
  uint8_t comm_version = 0;
  uint8_t features[32][4] = {};  // entry k: function code k and its parameters
};

// Output word bits of node 1.
enum OutputBit : uint32_t {
  kOutStartLamp = 1u << 6,
  kOutOnlineLamp = 1u << 7,
  kOutCardMotorIn = 1u << 8,
  kOutCardMotorOut = 1u << 9,
  kOutSoundOn = 1u << 10,
  kOutSolenoid1 = 1u << 11,
  kOutSolenoid2 = 1u << 12,
  kOutCoinAccept = 1u << 14,
};

// Card slot sensors in the switch word of node 1.
enum SensorBit : uint32_t {
  kSensorCardIn = 1u << 8,     // sensor 1: card fully drawn in
  kSensorCardMouth = 1u << 9,  // sensor 2: card at the mouth
};

}  // namespace vek
