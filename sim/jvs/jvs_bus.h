// A simulated JVS bus: a daisy chain of I/O nodes behind one serial port.
//
// The bus plugs in at the serial seam (make_port / register_as), so the JVS
// master under test is the code that ships.  Everything a node does happens
// synchronously when the master's packet is complete: the reply bytes are
// queued on the port's receive side, optionally delivered at 115200-baud wire
// speed.  All methods are thread-safe: the master's link thread talks to the
// port while a test or the cabinet simulator moves switches, coins and cards.
//
// Nodes are numbered by chain position 1..N; the master assigns addresses in
// that order, so after enumeration node n answers address n.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/serial.h"

namespace jvssim {

// JVS codes the simulator speaks.
enum : uint8_t {
  kSync = 0xE0,
  kEscape = 0xD0,
  kBroadcast = 0xFF,
  kMasterAddress = 0x00,
  kStatusNormal = 1,
  kStatusUnknownCommand = 2,
  kStatusChecksumError = 3,
  kStatusOverflow = 4,
  kReportNormal = 1,
  kReportParameterError = 2,
};

// Where the card is in node 1's motorised slot.  Sensor 1 (switch word bit 8)
// sees the card fully in; sensor 2 (bit 9) sees it at the mouth.
enum class CardPosition { None, Mouth, Half, In };

struct Card {
  std::array<uint8_t, 4> serial{{0x12, 0x34, 0x56, 0x78}};
  std::string id = "4410000000000001";  // 16 characters
};

// What one node says about itself (replies to 0x10..0x14).
struct NodeIdentity {
  std::string identification;  // 0x10; empty means the default text
  uint8_t command_revision = 0x13;
  uint8_t jvs_revision = 0x30;
  uint8_t comm_version = 0x10;
  // 0x14: groups of (code, p1, p2, p3); empty means the default table
  // (switches, coins, analog, screen position, outputs, analog outputs).
  std::vector<std::array<uint8_t, 4>> features;
};

struct BusStats {
  int resets = 0;                // 0xF0 0xD9 broadcasts seen
  int packets_from_master = 0;   // complete, checksum-correct packets
  int bad_packets_from_master = 0;
  int retransmit_requests = 0;   // 0x2F received
  int bytes_to_master = 0;
  int bytes_from_master = 0;
};

class JvsBus {
 public:
  // clock: time-outs and wire time of the simulated port run on it.
  explicit JvsBus(int node_count = 1, plat::Clock& clock = plat::system_clock());
  ~JvsBus();
  JvsBus(const JvsBus&) = delete;
  JvsBus& operator=(const JvsBus&) = delete;

  // ---- wiring
  std::unique_ptr<plat::SerialPort> make_port();
  // Registers make_port under a cabinet port name; unregisters in ~JvsBus.
  void register_as(const std::string& port_name);
  // Emulate 115200 baud, 8N1: about 87 microseconds per byte, both ways.
  void set_wire_time(bool emulate);
  // Prints every frame as "> " (master to bus) and "< " hex lines to stderr.
  void set_sniffer(bool on);

  int node_count() const;
  void set_identity(int node, const NodeIdentity& identity);
  // Address the master gave the node, 0 while it has none.
  int address_of(int node) const;

  // ---- inputs (per node)
  void set_switch_word(int node, uint32_t word);  // system byte in 31..24
  void set_coin(int node, int slot /*1..2*/, uint16_t count, uint8_t condition /*0..3*/);
  uint16_t coin_count(int node, int slot) const;
  void set_analog(int node, int channel /*1..8*/, uint16_t value);
  void set_screen_position(int node, uint16_t x, uint16_t y);

  // ---- outputs (what the master last sent)
  uint16_t output_word(int node) const;                    // 0x32
  std::array<uint16_t, 6> analog_outputs(int node) const;  // 0x33
  // Every 0x30 seen: (slot, amount), oldest first.
  std::vector<std::pair<int, int>> coin_decreases(int node) const;

  // ---- card slot and reader on node 1
  void insert_card(const Card& card);  // the card waits at the mouth
  void take_card();                    // the player pulls it out
  CardPosition card_position() const;
  // Exchanges (0x32 writes) the motor needs to move the card one position.
  void set_card_steps(int exchanges_per_position);
  void set_card_jammed(bool jammed);  // the motor turns, the card stays
  void set_auto_take(bool on);        // a card pushed to the mouth is taken
  // The next n status asks (0x6D) answer busy (status 1).
  void reader_busy_for(int asks);
  // The next n reads (the status ask after 0x6F or 0x71) answer 255.
  void reader_access_errors(int reads);
  // Every status ask answers this value (-1 returns to normal behaviour).
  void reader_force_status(int status);
  // Count of each reader command received, by code 0x6D..0x72.
  int reader_commands(uint8_t code) const;

  // ---- faults on demand
  void corrupt_checksum_next(int node, int replies);  // wrong checksum
  void status3_next(int node, int replies);           // "checksum error at node"
  void set_silent(int node, bool silent);             // never answers
  // Before each of the next n replies, a packet addressed elsewhere.
  void foreign_reply_next(int node, int replies);
  // Garbage bytes (no sync) before the next reply.
  void garbage_next(int node, std::vector<uint8_t> bytes);
  // The next section answering cmd carries report byte 2.
  void bad_report_next(int node, uint8_t cmd);
  // The next reply carries this many extra data bytes (length capped at 255).
  void oversize_next(int node, int extra_bytes);
  // The sense line reads clear from now on (a cable pulled while running).
  void drop_sense(bool dropped);
  // The sense line never clears on reset (a node that ignores resets).
  void set_sense_stuck(bool stuck);

  BusStats stats() const;
  // Every master packet that passed its checksum, unescaped: node, data.
  std::vector<std::vector<uint8_t>> frames_from_master() const;
  void clear_log();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Pure helpers shared by the simulator's own tests.
// A complete packet on the wire: sync, then node, length and data with the
// 0xD0 escape, checksum over the unescaped values.
std::vector<uint8_t> encode_packet(uint8_t node, const std::vector<uint8_t>& data);

}  // namespace jvssim
