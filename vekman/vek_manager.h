// VekManager: the game-facing half of the cabinet I/O library.
//
// Holds the game-side copy of every node's record, the stick limits, the card
// state machine and the watchdog, and runs the 16 ms polling thread that
// joins them to the JVS link: each cycle it builds every node's requests from
// the game-side state, collects the last replies, calls the game's frame
// callback and releases the link for the next exchange.
//
// The records and the stick limits are guarded by the manager's lock; the
// link's own lock is never held at the same time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "vekman.h"
#include "platform/clock.h"
#include "vekman/card_reader.h"
#include "vekman/jvs_link.h"
#include "vekman/node_record.h"

namespace vek {

constexpr int kPollMs = 16;
constexpr int kWatchdogLimitMs = 180000;
constexpr int kCardMotorLimitMs = 4000;
constexpr const char* kPortName = "COM2";

class VekManager {
 public:
  VekManager(JvsLink& link, plat::Clock& clock = plat::system_clock());
  virtual ~VekManager();
  VekManager(const VekManager&) = delete;
  VekManager& operator=(const VekManager&) = delete;

  // Clock of the polling thread and the link; only while stopped.
  void set_clock(plat::Clock& clock);

  bool init();
  bool exit();

  int state() const { return state_.load(); }
  bool ready() const { return ready_.load(); }
  void set_frame_callback(VekFrameCallback cb) { frame_cb_.store(cb); }
  void set_error_callback(VekErrorCallback cb) { error_cb_.store(cb); }
  // Polling cycles run since construction (for tests and benchmarks).
  uint64_t cycles() const { return cycles_.load(); }

  // ---- inputs
  uint32_t get_sw_raw(int node, uint32_t mask);
  int get_sw(int id);
  int set_sw_raw(int node, uint32_t value);
  int set_sw(int id, uint32_t value);
  int get_coin(int slot);
  void get_stick_raw(AnalogVol* vol);
  void get_stick(AnalogVol* vol);
  void set_stick_limit(const AnalogVol* vol);
  int get_re();
  int get_re_analog();
  int get_re_raw();
  int get_master_volume();

  // ---- outputs
  void set_coin(int slot, int amount);
  bool check_coin_dec(int slot);
  void set_led(int lamp, int c1, int c2, int c3);
  void set_output_bit(uint32_t bit, bool on);
  void put_solenoid(int n);
  void enable_wdt();
  void count_wdt();

  // ---- card
  void motor_in();
  void motor_out();
  void start_card_out();
  bool get_card_id(unsigned char* buffer);
  int card_state() const { return card_state_.load(); }
  void set_card_in_enabled(bool on) { card_in_enabled_.store(on); }

  // Game-side record of a node, copied under the lock (tests, tools).
  NodeRecord record(int node);

 private:
  void poll_main();
  bool watchdog_step();
  void build_node(int node);
  void coin_handshake(NodeRecord& game, NodeRecord& link, int slot);
  void card_step();
  uint32_t sensors();
  void motor(uint32_t set, uint32_t clear);
  void stop_polling();

  JvsLink& link_;
  plat::Clock* clock_;

  std::mutex mutex_;  // the manager's lock: records_, stick_limits_, rotary, read progress
  NodeRecord records_[kMaxNodes];
  uint16_t stick_limits_[8] = {};
  int last_coarse_value_ = 0, last_coarse_steps_ = 0;
  int last_fine_value_ = 0, last_fine_delta_ = 0;
  CardReadProgress read_progress_;
  int busy_count_ = 0;

  std::atomic<bool> ready_{false};
  std::atomic<int> state_{0};
  std::atomic<VekFrameCallback> frame_cb_{nullptr};
  std::atomic<VekErrorCallback> error_cb_{nullptr};
  std::atomic<bool> card_in_enabled_{false};
  std::atomic<int> card_state_{0};
  std::atomic<float> card_timer_ms_{0.0f};
  std::atomic<bool> wdt_enabled_{false};
  std::atomic<int> wdt_count_{0};
  std::atomic<uint64_t> cycles_{0};

  // Polling thread only.
  int node_count_ = 0;
  int wdt_last_seen_ = 0;
  int wdt_elapsed_ms_ = 0;
  int cycle_time_ms_ = 0;

  std::mutex thread_mutex_;  // polling thread lifecycle
  std::thread poller_;
  std::atomic<bool> poller_running_{false};
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stop_ = false;  // under stop_mutex_
};

}  // namespace vek
