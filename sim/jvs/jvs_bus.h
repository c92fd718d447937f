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
//
// How the boards behave where JVS leaves room:
//  - A packet with a command the board does not know (including the reader
//    commands 0x6D..0x72 on any node but 1, and 0x2F inside a longer packet)
//    is rejected whole: the reply is status 2 and nothing else, and no
//    command of that packet is carried out.
//  - A parameter beyond what the board has (more than 1 player or 3 switch
//    bytes, more than 2 coin slots, 8 analog channels, screen channel other
//    than 1, output byte count other than 1..2, more than 6 analog outputs)
//    gets report 2 with no data for that command; the others go on.  A packet
//    that ends inside a command's parameters gets report 2 there and stops.
//  - A reply that would not fit in one packet (more than 254 data bytes) is
//    sent as status 4 alone.
//  - The 0x14 feature table ends with a full 4-byte group of zeros.
//  - A master packet with a wrong checksum is counted and ignored (no
//    status 3 reply); so is one addressed to no board on the chain.
//  - Retransmission (0x2F) resends the last reply's data exactly (right
//    after enumeration that is the address acknowledgement); the wire faults
//    below apply to the resent packet like to any other.
//  - Broadcast reset: every board loses its address, its outputs drop to 0,
//    the card motor stops and a pending reader access is dropped; switches,
//    coin counts and the card's position are physical and stay.
//  - The fault counters count reply packets actually sent, retransmissions
//    included.  A silent node still acts on what it hears (it takes its
//    address, drives its outputs): only its transmitter is dead.
//  - Logs (frames_from_master, coin_decreases) keep the newest 4096 entries;
//    more than 4096 unread bytes to the master are dropped (receive overrun).
//  - Bytes reach the master in the order they were sent: a reply that is
//    late holds back everything queued after it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/serial.h"
#include "vekman/jvs_codes.h"

namespace jvssim {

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

// Counters stop at INT_MAX.
struct BusStats {
  int resets = 0;               // 0xF0 0xD9 broadcasts seen
  int packets_from_master = 0;  // complete, checksum-correct packets
  int bad_packets_from_master = 0;
  int retransmit_requests = 0;  // 0x2F received
  int bytes_to_master = 0;
  int bytes_from_master = 0;
  // Changes of the RTS line as the master drives it (a set to the level it
  // already has is no change).
  int rts_drops = 0;   // set to clear
  int rts_raises = 0;  // clear to set
};

class JvsBus {
 public:
  // clock: a port's read time-outs run on it.  The line itself (wire time,
  // late replies) runs on real time.  So on a clock that steps (ManualClock)
  // a bus without wire time and late replies is stepped whole: every wait
  // of a read is a wait of the clock, and a step wakes a read whose
  // time-out it reaches.  node_count is clamped to 0..32 (one more than JVS
  // can address).  The clock must outlive the bus and every port made from it.
  explicit JvsBus(int node_count = 1, plat::Clock& clock = plat::system_clock());
  ~JvsBus();
  JvsBus(const JvsBus&) = delete;
  JvsBus& operator=(const JvsBus&) = delete;

  // ---- wiring
  // The port keeps the bus's state alive, so it may outlive the JvsBus.
  // configure() only takes the read time-out; get_cts() reads the sense line.
  std::unique_ptr<plat::SerialPort> make_port();
  // Registers make_port under a cabinet port name; unregisters in ~JvsBus.
  void register_as(const std::string& port_name);
  // Emulate 115200 baud, 8N1: about 87 microseconds per byte, both ways.  A
  // reply starts once the last byte of the master's packet has crossed the
  // wire, and its bytes become readable one by one, in real time.  (The
  // board's state changes as soon as write() returns.)
  void set_wire_time(bool emulate);
  // Prints every frame as "> " (master to bus) and "< " hex lines to stderr.
  void set_sniffer(bool on);
  // When the oldest byte queued for the master and not read yet becomes
  // readable (it may already be); nullopt while nothing is queued.  New bytes
  // are queued only by a port's write(), so a pump that both writes the
  // master's bytes and delivers the replies can sleep until this time.
  std::optional<std::chrono::steady_clock::time_point> next_arrival() const;

  int node_count() const;
  void set_identity(int node, const NodeIdentity& identity);
  // Address the master gave the node, 0 while it has none.
  int address_of(int node) const;
  // The RTS line as the master last drove it through any port (clear until
  // it is first set); stats() counts its changes.
  bool rts() const;

  // ---- inputs (per node)
  void set_switch_word(int node, uint32_t word);  // system byte in 31..24
  // count is 14 bits on the wire; larger values are held at 0x3FFF.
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
  void insert_card(const Card& card);  // the card waits at the mouth; ignored
                                       // while a card is in the slot
  void take_card();                    // the player pulls it out (from the mouth or half-way)
  CardPosition card_position() const;
  // Exchanges (0x32 writes) the motor needs to move the card one position
  // (default 2, at least 1).  Output bit 8 draws the card in, bit 9 pushes it
  // out; both or neither hold it still.
  void set_card_steps(int exchanges_per_position);
  void set_card_jammed(bool jammed);  // the motor turns, the card stays
  void set_auto_take(bool on);        // a card pushed to the mouth is taken
  // The next n status asks (0x6D) answer busy (status 1).
  void reader_busy_for(int asks);
  // The next n reads (the status ask after 0x6F or 0x71) answer 255.  Without
  // this a read also fails when no card is fully in, or when 0x71 selected a
  // serial number that is not the card's.  0x70 and 0x72 answer zeros
  // unless a card is fully in.
  void reader_access_errors(int reads);
  // Every status ask answers this value (-1 returns to normal behaviour).
  void reader_force_status(int status);
  // A started read never completes: status asks after 0x6F / 0x71 answer busy.
  void reader_hang(bool hang);
  // Count of each reader command received (0x6D..0x72; 0 for any other
  // code).
  int reader_commands(uint8_t code) const;
  int reader_commands(jvs::Command command) const { return reader_commands(jvs::code(command)); }

  // ---- faults on demand
  void corrupt_checksum_next(int node, int replies);  // wrong checksum
  void status3_next(int node, int replies);           // "checksum error at node"
  void set_silent(int node, bool silent);             // never answers
  // Before each of the next n replies, a packet addressed elsewhere (to 0x05).
  void foreign_reply_next(int node, int replies);
  // Garbage bytes (no sync) before the next reply (at most 512 kept).
  void garbage_next(int node, std::vector<uint8_t> bytes);
  // The next section answering cmd carries report byte 2, without data; the
  // command is not carried out.
  void bad_report_next(int node, uint8_t cmd);
  void bad_report_next(int node, jvs::Command command) { bad_report_next(node, jvs::code(command)); }
  // The next reply carries this many extra zero data bytes (length capped at
  // 255).
  void oversize_next(int node, int extra_bytes);
  // The next `replies` reply packets (retransmissions included) become
  // readable ms milliseconds of real time after the master's packet was
  // complete (with wire time, the late packet then crosses the wire at
  // 115200 baud).  Bytes queued behind a late packet wait for it.  A port
  // read waits for a late byte only as long as its time-out.  ms is held to
  // 0..3600000.
  void delay_next_replies(int node, int ms, int replies);
  // The sense line reads clear from now on (a cable pulled while running).
  void drop_sense(bool dropped);
  // The sense line never clears on reset (a node that ignores resets): once
  // set while this is on, it stays set until the fault is taken away.
  void set_sense_stuck(bool stuck);

  BusStats stats() const;
  // Every master packet that passed its checksum, unescaped: node, data.
  std::vector<std::vector<uint8_t>> frames_from_master() const;
  // Forgets the frames, the stats, the coin decreases and the reader counts.
  void clear_log();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Pure helpers shared by the simulator's own tests.
// A complete packet on the wire: sync, then node, length and data with the
// 0xD0 escape, checksum over the unescaped values.  Empty when data has more
// than 254 bytes (the length byte could not say it).
std::vector<uint8_t> encode_packet(uint8_t node, const std::vector<uint8_t>& data);

}  // namespace jvssim
