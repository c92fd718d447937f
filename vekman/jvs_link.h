// JvsLink: the master side of the JVS bus.
//
// Owns the serial port and the link worker thread.  The worker resets the
// bus, hands out addresses and identifies every node, then runs one exchange
// per node each time the polling thread releases it:
//
//   worker: state 1 (idle) ... waits ...       polling thread: builds the
//                                              requests, release(): state 2
//   worker: sends each node's queue, reads and parses the reply, state 1 ...
//
// The link-side records, the queues and the reply error latch belong to the
// polling thread while the state is 1 and to the worker otherwise; the state
// changes are the hand-over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vekman.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "platform/serial.h"
#include "vekman/jvs_frame.h"
#include "vekman/node_record.h"

namespace vek {

// The link's states are the ones Vek_GetState reports: VEK_STATE_* in
// vekman.h.  The error callback hears the states from VEK_STATE_LOWEST_ERROR
// to VEK_STATE_CLOSED.
constexpr bool is_error_state(int state) { return state >= VEK_STATE_LOWEST_ERROR && state <= VEK_STATE_CLOSED; }

using SectionParser = int (*)(NodeRecord& record, int& error_latch, const uint8_t* cmd, size_t cmd_len,
                              const uint8_t* reply, size_t avail);

class JvsLink {
 public:
  // Request queue slots: one per address 0..31, slot 32 for the broadcast.
  static constexpr int kQueueSlots = 33;
  static constexpr size_t kQueueBytes = 256;
  static constexpr int kResetAttempts = 10;
  static constexpr int kResetSettleMs = 1000;
  static constexpr int kMaxRetries = 180;

  explicit JvsLink(plat::Clock& clock = plat::system_clock());
  ~JvsLink();
  JvsLink(const JvsLink&) = delete;
  JvsLink& operator=(const JvsLink&) = delete;

  // Clock for the worker's waits, every one of them (the worker takes part
  // in a stepping clock's steps); only while closed.
  void set_clock(plat::Clock& clock) { clock_ = &clock; }

  // Opens and configures the port and starts the worker.  false, with
  // nothing changed, when the link is open already; false when the port
  // cannot be opened or configured or the worker cannot start.
  bool open(const std::string& port_name, SectionParser parser);
  // Stops and joins the worker, closes the port, state -1.  Safe from any
  // thread, also concurrently; closing a closed link does nothing.
  bool close();
  bool is_open() const;

  int state() const { return state_.load(std::memory_order_acquire); }
  // Nodes found at enumeration.
  int node_count() const {
    const int n = node_count_.load(std::memory_order_acquire);
    return n > 1 ? n - 1 : 0;
  }
  // Idle → released.  true when the link was idle.
  bool release();

  // ---- for the per-cycle builder, only while the state is idle
  void clear_node_buffer();
  bool queue_clear(int node);
  bool queue_add(int node, const uint8_t* bytes, size_t len);
  NodeRecord& record(int node) { return records_[node]; }
  int reply_error() const { return reply_error_; }

  // What enumeration found; stable once the state has been idle.
  const NodeInfo& node_info(int node) const { return info_[node]; }

  // The library's banner: the package's version, as vekman.h declares it.
  static const char* version_text() { return "VEK Library Version " VEKMAN_VERSION_STRING; }

 private:
  struct Queue {
    uint8_t data[kQueueBytes];
    uint16_t start[257];  // start[i]: offset of command i; start[count]: total
    int count;
  };

  void worker_main(plat::ClockThread on_clock);
  bool enumerate();
  bool identify_nodes(int nodes);
  void exchange_cycle();
  void error_stop(int state);

  bool stopping() const { return stop_.load(std::memory_order_acquire); }
  bool sense_set();
  void set_rts(bool on);
  Queue& queue(int node) { return queues_[node >= 0 && node < 32 ? node : 32]; }
  bool send_queue(int node);
  int read_some(uint8_t* buf, size_t cap);
  int receive(uint8_t* out, size_t cap);
  int transact(int node, const uint8_t* cmd, size_t len, uint8_t* reply, size_t cap);
  void send_retransmit_request();
  void set_state(int s);

  // Diagnostic lines: one "vek: ..." line on the debug output for each
  // failure a technician can mend, naming what was tried and why it failed.
  static void say(const std::string& what);
  static std::string or_unknown(const std::string& reason);
  static std::string command_name(uint8_t cmd);
  std::string sense_text();
  // Why an enumeration reply of n bytes (n < 0: the receive failed) is not
  // the status 1, report 1 it must be.
  std::string reply_fault(int n, const uint8_t* reply) const;

  plat::Clock* clock_;
  std::unique_ptr<plat::SerialPort> port_;
  std::atomic<int> state_{VEK_STATE_OPENING};
  std::atomic<bool> stop_{false};
  std::atomic<int> node_count_{0};  // addresses handed out plus one
  SectionParser parser_ = nullptr;
  std::thread worker_;

  // Guards the idle → released hand-over; the worker waits on it.
  std::mutex link_mutex_;
  plat::ExitSafeCondition link_cv_;
  // Serialises open and close (the watchdog closes from the polling thread).
  mutable std::mutex lifecycle_mutex_;

  Queue queues_[kQueueSlots] = {};
  uint8_t last_tx_[jvs::kMaxWirePacket] = {};
  size_t last_tx_len_ = 0;
  uint8_t last_tx_node_ = 0;
  NodeInfo info_[kMaxNodes];
  NodeRecord records_[kMaxNodes];
  int reply_error_ = 0;
  bool rts_supported_ = true;  // worker only (and open, before it starts)
  // The line may hold bytes that answer no request of ours (a late reply,
  // a second answer to a retransmit request): purge before the next send.
  // Worker only (and open, before it starts).
  bool input_may_be_stale_ = true;
  // Why the last receive (or exchange) failed, for the diagnostic line.
  // Worker only.
  std::string rx_failure_;
  std::string port_name_ = "COM2";            // written by open, read by the worker
  std::string port_setting_ = "serial.COM2";  // the setting naming its device
};

}  // namespace vek
