// VekManager: the game-facing half of the cabinet I/O library.
//
// Holds the game-side copy of every node's record, the stick limits, the card
// slot's state (its steps: card_state_machine.h) and the watchdog, and runs the 16 ms
// polling thread that joins them to the JVS link: each cycle it builds every
// node's requests from the game-side state, collects the last replies, calls
// the game's frame callback, releases the link for the next exchange and
// steps the card slot.
//
// The records and the stick limits are guarded by the manager's lock; the
// link's own lock is never held at the same time.  The polling thread waits
// only on the manager's clock (set_clock).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vekman.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "vekman/card_reader.h"
#include "vekman/card_state_machine.h"
#include "vekman/jvs_link.h"
#include "vekman/node_record.h"

namespace vek {

// The polling cycle: the polling thread's wait, and what every timer of the
// library (cycle time, card timer, watchdog) counts per cycle.
constexpr int kPollMs = 16;
constexpr int kWatchdogLimitMs = 180000;
constexpr const char* kPortName = "COM2";

class VekManager {
 public:
  VekManager(JvsLink& link, plat::Clock& clock = plat::system_clock());
  virtual ~VekManager();
  VekManager(const VekManager&) = delete;
  VekManager& operator=(const VekManager&) = delete;

  // Clock of the polling thread and the link; only while stopped.  Both
  // threads wait only on it, and take part in a stepping clock's steps.
  void set_clock(plat::Clock& clock);

  // Vek_Init and Vek_Exit.  Both may be called from any thread, the frame
  // and error callbacks included: an exit from a callback stops the polling
  // thread it runs on without joining it (the thread ends when the callback
  // returns), and an init after it starts a new one, so a game may restart
  // the I/O from its error callback.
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
  void poll_main(uint64_t generation, std::shared_ptr<std::atomic<bool>> finished, plat::ClockThread on_clock);
  bool polling(uint64_t generation) const { return poll_generation_.load() == generation; }
  bool watchdog_step();
  void build_node(int node);
  void coin_handshake(NodeRecord& game, NodeRecord& link, int slot);
  // One step of the card slot (card_state_machine.h) with what the slot sees now.
  void card_step();
  // Node 1's output word: the set bits on, then the clear bits off, under
  // the manager's lock (lamps, sound, coin acceptance, solenoid, card motor).
  void change_node1_outputs(uint32_t set, uint32_t clear);
  // Ends the current polling thread's generation and hands back every
  // polling thread that can be joined from the calling thread; the caller
  // joins them without holding a lock.
  std::vector<std::thread> stop_polling_locked();
  void reap_finished_pollers_locked();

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

  // Polling thread lifecycle.  A polling thread runs while the generation
  // it was started for is current; init and exit each start a new one.
  // Threads are never joined under life_mutex_: a callback on the thread
  // being joined may be calling Vek_Exit or Vek_Init, which take it.
  struct Poller {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;  // set as its last step
  };
  std::mutex life_mutex_;  // init, exit, poller_, retired_, the watchdog's close
  Poller poller_;
  // Polling threads told to stop where they could not be joined (an exit
  // from their own callback), joined later.
  std::vector<Poller> retired_;
  std::atomic<uint64_t> poll_generation_{0};
  std::mutex stop_mutex_;  // wakes a sleeping polling thread at exit
  plat::ExitSafeCondition stop_cv_;
};

}  // namespace vek
