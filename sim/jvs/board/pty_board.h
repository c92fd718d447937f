// The simulated JVS chain behind a pseudo-terminal.
//
// The library under test opens the slave side as its serial port; the board
// sits on the master side.  A pump thread moves the bytes:
//
//   pty master --read--> bus port write()   (the boards act on each packet)
//                        sense file follows the bus's sense line
//   bus port read() --write--> pty master   (when the bytes have arrived:
//                                            wire time, late replies)
//
// The sense file is brought up to date after every write into the bus and
// before any byte written back, so a master that reads the sense line right
// after an address acknowledgement sees the line as that packet left it.
//
// The board keeps the slave side open itself, in raw mode, for its whole
// life: the master side then never hangs up while the library closes and
// reopens the port, and the line settings (no echo) stay between opens.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/serial.h"
#include "sim/jvs/board/sense_file.h"
#include "sim/jvs/jvs_bus.h"

namespace jvsboard {

class PtyBoard {
 public:
  // Opens the pair.  bus and sense MUST outlive the board.  nullptr, with
  // *error set, when the OS refuses.
  static std::unique_ptr<PtyBoard> open(jvssim::JvsBus& bus, SenseSink& sense, std::string* error);
  // Stops the pump and closes the master side (the library sees a hang-up),
  // then the slave side.
  ~PtyBoard();
  PtyBoard(const PtyBoard&) = delete;
  PtyBoard& operator=(const PtyBoard&) = delete;

  const std::string& slave_path() const { return slave_path_; }

  // Starts the pump thread; false, with *error set, when it cannot.
  bool start(std::string* error);
  // Stops and joins the pump.  Idempotent.
  void stop();

  // Brings the sense file in line with the bus.  Thread-safe.
  void sync_sense();
  // Bytes for the master that did not fit into the pseudo-terminal (nobody
  // reading the slave side and its buffer full): dropped, like a UART's
  // bytes on a line nobody listens to.
  uint64_t dropped_bytes() const { return dropped_.load(std::memory_order_relaxed); }
  // Bytes for the master handed to the pseudo-terminal.
  uint64_t bytes_to_pty() const { return written_.load(std::memory_order_relaxed); }

 private:
  PtyBoard(jvssim::JvsBus& bus, SenseSink& sense, int master, int slave, std::string slave_path, int wake_read,
           int wake_write);

  void pump();
  // Everything the bus has made readable, into the pty.
  void deliver();
  void write_to_pty(const uint8_t* bytes, size_t len);

  jvssim::JvsBus& bus_;
  SenseSink& sense_;
  std::unique_ptr<plat::SerialPort> port_;  // the bus's side of the line
  const int master_;
  const int slave_;
  const std::string slave_path_;
  const int wake_read_;  // a byte here ends the pump
  const int wake_write_;
  std::thread pump_thread_;
  std::mutex sense_mu_;  // one reading of the line and its write at a time
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> written_{0};
};

}  // namespace jvsboard
