#include "vekman/vek_manager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/debug.h"
#include "platform/module.h"
#include "platform/thread.h"
#include "vekman/jvs_frame.h"
#include "vekman/reply_parser.h"

namespace vek {

using namespace jvs;

namespace {

bool valid_node(int node) { return node >= 0 && node < kMaxNodes; }
bool valid_slot(int slot) { return slot == 0 || slot == 1; }

// Switch ids the game names, and the switch word bit each stands for.
uint32_t named_switch_mask(int id) {
  switch (id) {
    case 1: return 1u << 20;  // player 1, first byte, bit 4
    case 2: return 1u << 31;  // system byte, bit 7: the test switch
    case 4: return 1u << 22;  // player 1, first byte, bit 6
    case 16: return 1u << 6;  // player 1, third byte, bit 6
    default: return 0;
  }
}

// One stick axis from its raw channel and calibration pair.  The first limit
// of the pair maps to +1.0, the second to -1.0.
float stick_axis(uint16_t v, uint16_t a, uint16_t b) {
  const int low = a < b ? a : b;
  int range = std::abs(int{a} - int{b});
  if (range < 1) range = 1;
  float t = (v <= low) ? 0.0f : static_cast<float>(v - low) / static_cast<float>(range);
  if (t > 1.0f) t = 1.0f;
  const float axis = 2.0f * t - 1.0f;
  return a < b ? -axis : axis;
}

}  // namespace

VekManager::VekManager(JvsLink& link, plat::Clock& clock) : link_(link), clock_(&clock) {}

VekManager::~VekManager() {
  if (plat::process_is_exiting()) {
    // The OS has ended the polling thread wherever it was, with any lock it
    // held: let go of it without a join, a detach or a lock
    // (platform/module.h); the link does the same with its worker.
    plat::forget_thread_at_exit(poller_.thread);
    for (Poller& p : retired_) plat::forget_thread_at_exit(p.thread);
    return;
  }
  // Nothing may run library code once the library is gone.
  exit();
  // Left over only when the library is torn down from one of its own
  // callbacks (a game that ends the process from there): that thread is
  // the caller and ends on its own.
  for (Poller& p : retired_) {
    if (p.thread.joinable()) p.thread.detach();
  }
}

void VekManager::set_clock(plat::Clock& clock) {
  clock_ = &clock;
  link_.set_clock(clock);
}

// ------------------------------------------------------------------ lifecycle

bool VekManager::init() {
  const plat::LocalTime t = plat::local_time();
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%d/%d/%d %d:%d:%d : ", t.year, t.month, t.day, t.hour, t.minute, t.second);
  plat::debug_output(prefix);
  plat::debug_output("### VEK INIT ###\n");

  std::lock_guard<std::mutex> lock(life_mutex_);
  // A running library is left alone: in particular its link-side records,
  // which the worker owns.  (A polling thread runs only while the link is
  // open: exit and the watchdog close it.)
  if (link_.is_open()) return false;
  reap_finished_pollers_locked();
  link_.clear_node_buffer();
  if (!link_.open(kPortName, parse_reply_section)) return false;

  // One the watchdog ended, or one that failed to start: its generation is
  // over; it is joined once it has finished.
  if (poller_.thread.joinable()) retired_.push_back(std::move(poller_));
  const uint64_t generation = poll_generation_.fetch_add(1) + 1;
  Poller next;
  next.finished = std::make_shared<std::atomic<bool>>(false);
  try {
    next.thread = std::thread(&VekManager::poll_main, this, generation, next.finished, clock_->enrol());
  } catch (const std::system_error&) {
    // The link stays open, as when the thread cannot be made on the
    // cabinet: Vek_Exit closes it.
    return false;
  }
  if (!plat::set_thread_priority(next.thread, plat::ThreadPriority::Highest)) {
    plat::debug_output("スレッド優先順位変更失敗\n");
  }
  poller_ = std::move(next);
  return true;
}

bool VekManager::exit() {
  std::vector<std::thread> to_join;
  {
    std::lock_guard<std::mutex> lock(life_mutex_);
    to_join = stop_polling_locked();
  }
  // The polling thread ends before the link closes, so no callback ever
  // reports the "closed" that this exit causes.
  for (std::thread& t : to_join) t.join();
  {
    std::lock_guard<std::mutex> lock(life_mutex_);
    link_.close();
    // No polling thread samples the state any more; it reads "closed".
    state_.store(link_.state());
  }
  return true;
}

std::vector<std::thread> VekManager::stop_polling_locked() {
  poll_generation_.fetch_add(1);
  {
    // Taken so a thread between its test and its wait cannot miss the wake.
    std::lock_guard<std::mutex> stop_lock(stop_mutex_);
  }
  stop_cv_.notify_all();

  std::vector<std::thread> joinable;
  std::vector<Poller> keep;
  const auto self = std::this_thread::get_id();
  if (poller_.thread.joinable()) retired_.push_back(std::move(poller_));
  poller_ = Poller{};
  for (Poller& p : retired_) {
    if (p.thread.get_id() == self) {
      keep.push_back(std::move(p));  // an exit from our own callback
    } else if (p.thread.joinable()) {
      joinable.push_back(std::move(p.thread));
    }
  }
  retired_ = std::move(keep);
  return joinable;
}

void VekManager::reap_finished_pollers_locked() {
  std::vector<Poller> keep;
  for (Poller& p : retired_) {
    if (p.finished && p.finished->load() && p.thread.joinable() && p.thread.get_id() != std::this_thread::get_id()) {
      p.thread.join();  // it has finished: this returns at once
    } else if (p.thread.joinable()) {
      keep.push_back(std::move(p));
    }
  }
  retired_ = std::move(keep);
}

// ------------------------------------------------------------- polling thread

void VekManager::poll_main(uint64_t generation, std::shared_ptr<std::atomic<bool>> finished,
                           plat::ClockThread on_clock) {
  // After each call into the game the generation is checked again: the
  // callback may have ended this thread's (Vek_Exit, or a restart).
  on_clock.attach();
  plat::set_this_thread_name("vek-poll");
  for (;;) {
    if (!polling(generation)) break;
    if (watchdog_step()) {
      plat::debug_output("### WDT Reset ###\n");
      std::lock_guard<std::mutex> lock(life_mutex_);
      if (polling(generation)) {
        link_.close();
        // The link is closed for good: read as after Vek_Exit.
        state_.store(link_.state());
      }
      break;  // for good: only a new process brings the I/O back
    }

    const int s = link_.state();
    // An exit that began meanwhile closes the link: not a state to report.
    if (!polling(generation)) break;
    state_.store(s);
    if (is_error_state(s)) {
      if (VekErrorCallback cb = error_cb_.load()) {
        cb(s);
        if (!polling(generation)) break;
      }
    }
    if (!ready_.load() && s == VEK_STATE_IDLE) {
      node_count_ = link_.node_count();
      if (node_count_ > kMaxNodes - 1) node_count_ = kMaxNodes - 1;
      ready_.store(true);
    }
    cycle_time_ms_ += kPollMs;

    if (s == VEK_STATE_IDLE) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int n = 1; n <= node_count_; ++n) build_node(n);
        bool id_ready = false;
        if (card_status_handler(records_[1].card, read_progress_, &id_ready) != 0) {
          card_state_.store(VEK_CARD_FAILED);
        } else if (id_ready) {
          card_state_.store(VEK_CARD_READY);
        }
      }
      if (VekFrameCallback cb = frame_cb_.load()) {
#ifdef VEKMAN_TESTMODE
        cb();
#else
        cb(cycle_time_ms_);
#endif
        if (!polling(generation)) break;
      }
      cycle_time_ms_ = 0;
      link_.release();
    }

    card_step();
    cycles_.fetch_add(1);

    std::unique_lock<std::mutex> lock(stop_mutex_);
    if (clock_->wait_ms(lock, stop_cv_, kPollMs, [&] { return !polling(generation); })) break;
  }
  finished->store(true);
}

bool VekManager::watchdog_step() {
  if (!wdt_enabled_.load()) return false;
  const int count = wdt_count_.load();
  if (count != wdt_last_seen_) {
    wdt_last_seen_ = count;
    wdt_elapsed_ms_ = 0;
    return false;
  }
  wdt_elapsed_ms_ += kPollMs;
  return wdt_elapsed_ms_ > kWatchdogLimitMs;
}

void VekManager::coin_handshake(NodeRecord& game, NodeRecord& link, int slot) {
  if (link.coin_dec[slot] != 0) return;  // still waiting for the board
  if (game.coin_dec[slot] > 0) {
    link.coin_dec[slot] = game.coin_dec[slot];
    game.coin_dec[slot] = static_cast<int16_t>(-game.coin_dec[slot]);
  } else if (game.coin_dec[slot] < 0) {
    game.coin_dec[slot] = 0;  // the board has confirmed it
  }
}

// The request set every node gets every cycle.  Runs under the manager's lock
// while the link is idle.
void VekManager::build_node(int node) {
  if (link_.reply_error() != 0) return;  // a board reported a bad section: frozen
  NodeRecord& game = records_[node];
  NodeRecord& link = link_.record(node);

  game.switch_word = link.switch_word;
  std::memcpy(game.coin, link.coin, sizeof game.coin);
  std::memcpy(game.analog, link.analog, sizeof game.analog);
  game.screen_x = link.screen_x;
  game.screen_y = link.screen_y;
  link.output_word = game.output_word;
  coin_handshake(game, link, 0);
  coin_handshake(game, link, 1);

  link_.queue_clear(node);
  auto add = [&](std::initializer_list<uint8_t> cmd) { return link_.queue_add(node, cmd.begin(), cmd.size()); };
  const auto hi = [](unsigned v) { return static_cast<uint8_t>((v >> 8) & 0xFF); };
  const auto lo = [](unsigned v) { return static_cast<uint8_t>(v & 0xFF); };

  // A failed add (queue full) ends this node's build; the board then gets
  // what was queued so far.
  if (!add({code(Command::kSwitchInputs), 0x01, 0x03})) return;
  if (!add({code(Command::kGeneralOutput1), 0x02, hi(game.output_word), lo(game.output_word)})) return;
  for (int slot = 0; slot < 2; ++slot) {
    const auto amount = static_cast<uint16_t>(link.coin_dec[slot]);
    if (amount != 0 && !add({code(Command::kCoinDecrease), static_cast<uint8_t>(slot + 1), hi(amount), lo(amount)}))
      return;
  }
  if (!add({code(Command::kCoinInputs), 0x02})) return;
  if (!add({code(Command::kAnalogInputs), 0x08})) return;
  uint8_t analog_out[14] = {code(Command::kAnalogOutput), 0x06};
  for (int i = 0; i < 6; ++i) {
    analog_out[2 + 2 * i] = hi(game.analog_out[i]);
    analog_out[3 + 2 * i] = lo(game.analog_out[i]);
  }
  if (!link_.queue_add(node, analog_out, sizeof analog_out)) return;
  if (!add({code(Command::kScreenPositionInputs), 0x01})) return;

  card_sync(game.card, link.card);
  CardCommands card;
  card_sequence(link.card, busy_count_, card);
  for (int i = 0; i < card.count; ++i) {
    if (!link_.queue_add(node, card.bytes[i], card.len[i])) return;
  }
}

// ------------------------------------------------------------------ card slot

void VekManager::card_step() {
  CardSlotView view;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t sensors = records_[1].switch_word;
    view.sensor_in = (sensors & kSensorCardIn) != 0;
    view.sensor_mouth = (sensors & kSensorCardMouth) != 0;
  }
  view.state = card_state_.load();
  view.card_in_enabled = card_in_enabled_.load();
  view.timer_ms = card_timer_ms_.load();
  const CardSlotStep step = card_slot_step(view);

  if (step.debug_line != nullptr) plat::debug_output(step.debug_line);
  switch (step.motor) {
    case CardMotor::kLeave: break;
    case CardMotor::kIn: change_node1_outputs(kOutCardMotorIn, kOutCardMotorOut); break;
    case CardMotor::kOut: change_node1_outputs(kOutCardMotorOut, kOutCardMotorIn); break;
    case CardMotor::kStop: change_node1_outputs(0, kOutCardMotorIn | kOutCardMotorOut); break;
  }
  if (step.request_read) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_[1].card.request = CardRequest::kSerial;
    read_progress_.retry_count = 0;
  }
  if (step.state != view.state) card_state_.store(step.state);
  if (step.restart_timer) card_timer_ms_.store(0.0f);
  // The game may restart the timer (Vek_StartCardOut) at any moment: add
  // to what the timer holds then, never write back an older value.
  float timer_now = card_timer_ms_.load();
  while (!card_timer_ms_.compare_exchange_weak(timer_now, timer_now + kPollMs)) {
  }
}

void VekManager::change_node1_outputs(uint32_t set, uint32_t clear) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_[1].output_word = (records_[1].output_word & ~clear) | set;
}

void VekManager::motor_in() {
  if (ready_.load()) change_node1_outputs(kOutCardMotorIn, kOutCardMotorOut);
}

void VekManager::motor_out() {
  if (ready_.load()) change_node1_outputs(kOutCardMotorOut, kOutCardMotorIn);
}

void VekManager::start_card_out() {
  if (!ready_.load()) return;
  change_node1_outputs(kOutCardMotorOut, kOutCardMotorIn);
  card_state_.store(VEK_CARD_PUSHING_OUT);
  card_timer_ms_.store(0.0f);
}

bool VekManager::get_card_id(unsigned char* buffer) {
  if (buffer == nullptr || card_state_.load() != VEK_CARD_READY) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(buffer, records_[1].card.card_id, 16);
  buffer[16] = 0;
  return true;
}

// --------------------------------------------------------------------- inputs

NodeRecord VekManager::record(int node) {
  std::lock_guard<std::mutex> lock(mutex_);
  return valid_node(node) ? records_[node] : NodeRecord{};
}

uint32_t VekManager::get_sw_raw(int node, uint32_t mask) {
  if (!valid_node(node)) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return records_[node].switch_word & mask;
}

int VekManager::get_sw(int id) {
  const uint32_t mask = named_switch_mask(id);
  if (mask != 0) return static_cast<int>(get_sw_raw(1, mask));
  // Any other id reads node number id, masked with the id itself.
  return static_cast<int>(get_sw_raw(id, static_cast<uint32_t>(id)));
}

int VekManager::set_sw_raw(int node, uint32_t value) {
  if (valid_node(node)) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_[node].switch_word = (records_[node].switch_word & ~7u) | value;
  }
  return static_cast<int>(value);
}

int VekManager::set_sw(int id, uint32_t value) { return set_sw_raw(named_switch_mask(id) != 0 ? 1 : id, value); }

int VekManager::get_coin(int slot) {
  if (!valid_slot(slot)) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  const uint16_t v = records_[1].coin[slot];
  if (v & 0xC000) return -1;  // jammed, disconnected, ...
  return v & 0x3FFF;
}

void VekManager::get_stick_raw(AnalogVol* vol) {
  if (vol == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(vol->raw, records_[1].analog, sizeof vol->raw);
  std::memcpy(vol->limit, stick_limits_, sizeof vol->limit);
}

void VekManager::get_stick(AnalogVol* vol) {
  if (vol == nullptr) return;
  get_stick_raw(vol);
  // Axis k: raw channel, then the calibration pair it uses.
  static const int kChannel[4] = {1, 2, 3, 4};
  static const int kPair[4] = {4, 6, 0, 2};
  for (int k = 0; k < 4; ++k) {
    vol->axis[k] = stick_axis(vol->raw[kChannel[k]], vol->limit[kPair[k]], vol->limit[kPair[k] + 1]);
  }
}

void VekManager::set_stick_limit(const AnalogVol* vol) {
  if (vol == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(stick_limits_, vol->limit, sizeof stick_limits_);
}

int VekManager::get_re() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int v = records_[1].analog[7];
  const int steps = (v - last_coarse_value_) / 256;
  last_coarse_steps_ = steps;
  // Whole steps are consumed; what is left of a step stays pending.
  if (steps != 0) last_coarse_value_ = static_cast<uint16_t>(last_coarse_value_ + steps * 256);
  return steps;
}

int VekManager::get_re_analog() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int v = records_[1].analog[7];
  const int d = v - last_fine_value_;
  last_fine_delta_ = d;
  if (d != 0) last_fine_value_ = v;
  return d;
}

int VekManager::get_re_raw() {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_[1].analog[7];
}

int VekManager::get_master_volume() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int v = records_[1].analog[6];
#ifdef VEKMAN_TESTMODE
  return (65535 - v) * 100 / 65535;
#else
  return (65535 - v) * 100 / 65536;
#endif
}

// -------------------------------------------------------------------- outputs

void VekManager::set_output_bit(uint32_t bit, bool on) {
  if (!ready_.load()) return;
  change_node1_outputs(on ? bit : 0, on ? 0 : bit);
}

void VekManager::put_solenoid(int n) {
  // Neither output is ever cleared here: the board's driver pulses them.
  set_output_bit(n != 0 ? kOutSolenoid1 : kOutSolenoid2, true);
}

void VekManager::set_led(int lamp, int c1, int c2, int c3) {
  if (!ready_.load() || (lamp != 0 && lamp != 1)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  uint16_t* out = records_[1].analog_out + 3 * lamp;
  // 0..63 spans the output's range; larger values wrap.
  out[0] = static_cast<uint16_t>(static_cast<unsigned>(c1) << 10);
  out[1] = static_cast<uint16_t>(static_cast<unsigned>(c2) << 10);
  out[2] = static_cast<uint16_t>(static_cast<unsigned>(c3) << 10);
}

void VekManager::set_coin(int slot, int amount) {
  if (!ready_.load() || !valid_slot(slot)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const uint16_t v = records_[1].coin[slot];
  if ((v & 0xC000) == 0 && (v & 0x3FFF) >= amount) records_[1].coin_dec[slot] = static_cast<int16_t>(amount);
}

bool VekManager::check_coin_dec(int slot) {
  if (!valid_slot(slot)) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  return records_[1].coin_dec[slot] == 0;
}

void VekManager::enable_wdt() {
  if (ready_.load()) wdt_enabled_.store(true);
}

void VekManager::count_wdt() {
  if (ready_.load()) wdt_count_.fetch_add(1);
}

}  // namespace vek
