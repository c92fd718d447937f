#include "vekman/jvs_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/debug.h"
#include "platform/module.h"
#include "platform/thread.h"

namespace vek {

using namespace jvs;

JvsLink::JvsLink(plat::Clock& clock) : clock_(&clock) {}

JvsLink::~JvsLink() {
  if (plat::process_is_exiting()) {
    // See VekManager's destructor: the worker is gone, its locks may be held.
    plat::forget_thread_at_exit(worker_);
    return;
  }
  close();
}

bool JvsLink::is_open() const {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  return port_ != nullptr;
}

bool JvsLink::open(const std::string& port_name, SectionParser parser) {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (port_) return false;
  set_state(VEK_STATE_OPENING);
  // For the diagnostic lines: the port, and the setting that names its
  // device.
  port_name_ = port_name;
  port_setting_ = "serial." + port_name;
  std::string why;
  auto port = plat::open_serial_port(port_name, &why);
  if (!port) {
    say("cannot open " + port_name + ": " + why + " (the device is set by " + port_setting_ + ")");
    return false;
  }
  // What the I/O boards expect: 115200 8N1, no flow control, 516-byte driver
  // buffers, a read that gives up after 20 ms.
  plat::SerialSettings settings;
  if (!port->configure(settings)) {
    say("cannot set " + port_name + " (" + plat::serial_device_path(port_name) +
        ") to 115200 8N1: " + or_unknown(port->last_error()) + " (the device is set by " + port_setting_ + ")");
    return false;
  }
  port_ = std::move(port);
  rts_supported_ = true;
  input_may_be_stale_ = true;  // whatever the line held before we opened it
  parser_ = parser;
  stop_.store(false, std::memory_order_release);
  // The link worker is the library's first thread (Vek_Init opens the link
  // before it starts polling): from here on the library stays loaded
  // (platform/module.h), so a FreeLibrary without Vek_Exit leaves the I/O
  // running instead of hanging.
  plat::keep_this_module_loaded();
  try {
    worker_ = std::thread(&JvsLink::worker_main, this, clock_->enrol());
  } catch (const std::system_error&) {
    port_.reset();
    return false;
  }
  plat::set_thread_priority(worker_, plat::ThreadPriority::TimeCritical);
  return true;
}

bool JvsLink::close() {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (!port_) return true;
  {
    std::lock_guard<std::mutex> link_lock(link_mutex_);
    stop_.store(true, std::memory_order_release);
  }
  link_cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  port_.reset();
  set_state(VEK_STATE_CLOSED);
  return true;
}

void JvsLink::set_state(int s) { state_.store(s, std::memory_order_release); }

void JvsLink::say(const std::string& what) {
  const std::string line = "vek: " + what + "\n";
  plat::debug_output(line.c_str());
}

std::string JvsLink::or_unknown(const std::string& reason) {
  return reason.empty() ? std::string("the driver gave no reason") : reason;
}

std::string JvsLink::sense_text() { return port_ ? port_->describe_sense() : std::string("the port is closed"); }

std::string JvsLink::command_name(uint8_t cmd) {
  char text[48];
  const char* name = "command";
  switch (Command{cmd}) {
    case Command::kSetAddress: name = "set address"; break;
    case Command::kReadId: name = "read ID"; break;
    case Command::kCommandRevision: name = "command format revision"; break;
    case Command::kJvsRevision: name = "JVS revision"; break;
    case Command::kCommVersion: name = "communication version"; break;
    case Command::kFeatureCheck: name = "feature check"; break;
    default: break;
  }
  std::snprintf(text, sizeof text, "%s (0x%02X)", name, static_cast<unsigned>(cmd));
  return text;
}

std::string JvsLink::reply_fault(int n, const uint8_t* reply) const {
  if (n < 0) return rx_failure_;
  char text[64];
  if (n < 1) return "an empty reply";
  if (n < 2) {
    std::snprintf(text, sizeof text, "status 0x%02X without a report", static_cast<unsigned>(reply[0]));
  } else {
    std::snprintf(text, sizeof text, "status 0x%02X, report 0x%02X (both must be 0x01)",
                  static_cast<unsigned>(reply[0]), static_cast<unsigned>(reply[1]));
  }
  return text;
}

bool JvsLink::release() {
  {
    std::lock_guard<std::mutex> lock(link_mutex_);
    if (state_.load(std::memory_order_acquire) != VEK_STATE_IDLE) return false;
    set_state(VEK_STATE_RELEASED);
  }
  link_cv_.notify_all();
  return true;
}

void JvsLink::clear_node_buffer() {
  for (auto& r : records_) r = NodeRecord{};
  reply_error_ = 0;
}

bool JvsLink::queue_clear(int node) {
  queue(node).count = 0;
  queue(node).start[0] = 0;
  return true;
}

bool JvsLink::queue_add(int node, const uint8_t* bytes, size_t len) {
  Queue& q = queue(node);
  const size_t total = q.start[q.count];
  if (q.count >= 256 || total + len >= kQueueBytes) return false;
  std::memcpy(q.data + total, bytes, len);
  ++q.count;
  q.start[q.count] = static_cast<uint16_t>(total + len);
  return true;
}

// ---------------------------------------------------------------- line level

bool JvsLink::sense_set() {
  bool set = true;
  // A line that cannot be read counts as set: every node addressed.
  if (!port_ || !port_->read_sense(&set)) return true;
  return set;
}

void JvsLink::set_rts(bool on) {
  // Boards that ignore RTS, and adapters without it, are common: a failure
  // here changes nothing on the bus.  A port without the line (a pty, many
  // USB adapters) refuses every time: it is not asked again until the next
  // open, which saves the worker four calls into the driver each cycle.
  if (!rts_supported_) return;
  if (!port_->set_rts(on)) rts_supported_ = false;
}

bool JvsLink::send_queue(int node) {
  Queue& q = queue(node);
  const size_t n = q.start[q.count];
  if (q.count == 0 || n >= 254) return false;
  const auto address = static_cast<uint8_t>(node >= 0 && node < 32 ? node : kBroadcastAddress);
  const size_t wire = encode_packet(address, q.data, n, last_tx_, sizeof last_tx_);
  if (wire == 0) return false;
  last_tx_len_ = wire;
  last_tx_node_ = address;
  // A reply that came after its receive gave up, or the resend a
  // retransmit request asked for, must not be taken for the answer to this
  // request: the master would stay one reply behind for good.  Only a
  // receive that timed out, asked for a packet again, failed or left bytes
  // after its reply can leave such bytes behind; after a clean exchange
  // the line is quiet and the purge is skipped.
  if (input_may_be_stale_) {
    (void)port_->purge_input();
    input_may_be_stale_ = false;
  }
  return port_->write(last_tx_, last_tx_len_) == static_cast<int>(last_tx_len_);
}

int JvsLink::read_some(uint8_t* buf, size_t cap) {
  // Without RTS to drop around the wait, the port waits for the first byte
  // and reads what has come in one go.
  if (!rts_supported_) return port_->read_available(buf, cap);
  const int waiting = port_->bytes_waiting();
  if (waiting <= 0) {
    // Nothing yet: drop RTS while we block for one byte (20 ms at most).
    set_rts(false);
    const int n = port_->read(buf, 1);
    set_rts(true);
    return n;
  }
  return port_->read(buf, std::min<size_t>(static_cast<size_t>(waiting), cap));
}

void JvsLink::send_retransmit_request() {
  // Sent as is: node + 0x31 cannot collide with the sync or escape byte for
  // any address we use.
  const uint8_t req[5] = {kSync, last_tx_node_, 0x02, code(Command::kRetransmit),
                          static_cast<uint8_t>(last_tx_node_ + 0x02 + code(Command::kRetransmit))};
  (void)port_->write(req, sizeof req);
}

int JvsLink::receive(uint8_t* out, size_t cap) {
  // Until the reply is taken cleanly, anything may follow it on the line.
  input_may_be_stale_ = true;
  ReplyReceiver rx;
  int retries = 0;
  bool asked_again = false;
  uint8_t chunk[kMaxWirePacket];
  while (!stopping()) {
    const int got = read_some(chunk, sizeof chunk);
    if (got < 0) {
      // The port failed or hung up: no retry can help.
      rx_failure_ = "the port failed: " + or_unknown(port_->last_error());
      return -1;
    }
    if (got == 0) {
      if (++retries > kMaxRetries) {
        rx_failure_ = "no reply after " + std::to_string(kMaxRetries + 1) + " tries";
        return -1;
      }
      asked_again = true;
      send_retransmit_request();
      continue;
    }
    for (int i = 0; i < got; ++i) {
      const auto ev = rx.feed(chunk[i]);
      if (ev == ReplyReceiver::Event::kNone) continue;
      if (ev == ReplyReceiver::Event::kBadChecksum) {
        if (++retries > kMaxRetries) {
          rx_failure_ = "every reply damaged (wrong checksum), " + std::to_string(kMaxRetries + 1) + " tries";
          return -1;
        }
        asked_again = true;
        send_retransmit_request();
        continue;
      }
      if (rx.size() == 0) {  // no status byte at all
        rx_failure_ = "a reply without a status byte";
        return -1;
      }
      const Status status{rx.data()[0]};
      if (status == Status::kNormal || status == Status::kUnknownCommand || status == Status::kAcknowledgeOverflow) {
        const size_t n = std::min(rx.size(), cap);
        std::memcpy(out, rx.data(), n);
        // A node asked again may still answer twice (its late reply and
        // the resend); bytes after the reply are not ours either.
        input_may_be_stale_ = asked_again || i + 1 < got;
        return static_cast<int>(n);
      }
      if (status == Status::kChecksumError) {
        // The node saw our packet damaged: send it again, unchanged.
        if (++retries > kMaxRetries) {
          rx_failure_ =
              "the node saw every request damaged (status 0x03), " + std::to_string(kMaxRetries + 1) + " tries";
          return -1;
        }
        asked_again = true;
        (void)port_->write(last_tx_, last_tx_len_);
        continue;
      }
      char text[48];
      std::snprintf(text, sizeof text, "status 0x%02X, which JVS does not define", static_cast<unsigned>(code(status)));
      rx_failure_ = text;
      return -1;
    }
  }
  rx_failure_ = "stopped";
  return -1;
}

int JvsLink::transact(int node, const uint8_t* cmd, size_t len, uint8_t* reply, size_t cap) {
  queue_clear(node);
  if (!queue_add(node, cmd, len)) {
    rx_failure_ = "the request does not fit its queue";
    return -1;
  }
  if (!send_queue(node)) {
    rx_failure_ = "sending failed: " + or_unknown(port_->last_error());
    return -1;
  }
  return receive(reply, cap);
}

// ---------------------------------------------------------------- the worker

void JvsLink::error_stop(int s) {
  set_state(s);
  // No recovery: the link stays in the error state until it is closed.
  std::unique_lock<std::mutex> lock(link_mutex_);
  clock_->wait(lock, link_cv_, [this] { return stopping(); });
}

void JvsLink::worker_main(plat::ClockThread on_clock) {
  on_clock.attach();
  plat::set_this_thread_name("vek-link");
  if (!enumerate()) return;
  while (!stopping()) exchange_cycle();
}

bool JvsLink::enumerate() {
  set_state(VEK_STATE_OPENING);
  node_count_.store(0, std::memory_order_release);
  for (int i = 0; i < kQueueSlots; ++i) queue_clear(i);

  // Reset until every node has dropped its address: the sense line then
  // reads clear because the first node in the chain waits for one.
  bool cleared = false;
  for (int attempt = 0; attempt < kResetAttempts && !cleared; ++attempt) {
    const uint8_t reset[2] = {code(Command::kReset), kResetArgument};
    queue_clear(kBroadcastAddress);
    queue_add(kBroadcastAddress, reset, sizeof reset);
    send_queue(kBroadcastAddress);
    // Nothing answers a reset; what the line carries while the bus resets
    // is no reply of ours.
    input_may_be_stale_ = true;
    {
      std::unique_lock<std::mutex> lock(link_mutex_);
      if (clock_->wait_ms(lock, link_cv_, kResetSettleMs, [this] { return stopping(); })) return false;
    }
    cleared = !sense_set();
  }
  if (!cleared) {
    // The first board never let go of the line: none there, none powered,
    // a cable or the sense wiring (serial.sense) not what the settings say.
    say("bus reset: the sense line still reads set after " + std::to_string(kResetAttempts) +
        " resets, so no I/O board answers on " + port_name_ + " (" + sense_text() +
        "); check the board's power and cable, and serial.sense / serial.sense_file");
    error_stop(VEK_STATE_COMM_ERROR);
    return false;
  }

  // Hand out addresses 1, 2, ... until the sense line reads set: the last
  // node of the chain has its address.  JVS allows 31 addresses; a chain
  // still asking after the 31st has too many nodes.
  int k = 1;
  uint8_t reply[ReplyReceiver::kCapacity];
  if (!sense_set()) {
    for (;;) {
      const uint8_t set_address[2] = {code(Command::kSetAddress), static_cast<uint8_t>(k)};
      const int n = transact(kBroadcastAddress, set_address, sizeof set_address, reply, sizeof reply);
      if (stopping()) return false;
      if (n < 2 || reply[0] != code(Status::kNormal) || reply[1] != code(Report::kNormal)) {
        say("enumeration: " + command_name(code(Command::kSetAddress)) + " " + std::to_string(k) + ": " +
            reply_fault(n, reply));
        error_stop(VEK_STATE_COMM_ERROR);
        return false;
      }
      ++k;
      if (sense_set()) break;
      if (k == 32) {
        say("enumeration: too many nodes: 31 addresses handed out and the sense line still reads set (" + sense_text() +
            "); JVS takes at most 30 boards");
        error_stop(VEK_STATE_TOO_MANY_NODES);
        return false;
      }
    }
  }
  node_count_.store(k, std::memory_order_release);
  return identify_nodes(k - 1);
}

bool JvsLink::identify_nodes(int nodes) {
  static const Command kAsks[] = {Command::kReadId, Command::kCommandRevision, Command::kJvsRevision,
                                  Command::kCommVersion, Command::kFeatureCheck};
  uint8_t reply[ReplyReceiver::kCapacity];
  for (const Command ask : kAsks) {
    const uint8_t cmd = code(ask);
    for (int node = 1; node <= nodes; ++node) {
      const int n = transact(node, &cmd, 1, reply, sizeof reply);
      if (stopping()) return false;
      if (n < 2 || reply[0] != code(Status::kNormal) || reply[1] != code(Report::kNormal)) {
        say("enumeration: node " + std::to_string(node) + " " + command_name(cmd) + ": " + reply_fault(n, reply));
        error_stop(VEK_STATE_COMM_ERROR);
        return false;
      }
      NodeInfo& info = info_[node];
      const uint8_t* data = reply + 2;
      const size_t len = static_cast<size_t>(n) - 2;
      switch (ask) {
        case Command::kReadId: {
          const size_t copy = std::min(len, sizeof info.identification - 1);
          std::memcpy(info.identification, data, copy);
          info.identification[copy] = '\0';
          break;
        }
        case Command::kCommandRevision: info.command_revision = len ? data[0] : 0; break;
        case Command::kJvsRevision: info.jvs_revision = len ? data[0] : 0; break;
        case Command::kCommVersion: info.comm_version = len ? data[0] : 0; break;
        case Command::kFeatureCheck:
          std::memset(info.features, 0, sizeof info.features);
          for (size_t g = 0; g + 4 <= len; g += 4) {
            const uint8_t function = data[g];
            if (function >= 1 && function < 32) std::memcpy(info.features[function], data + g, 4);
          }
          break;
        default: break;
      }
    }
  }
  return true;
}

void JvsLink::exchange_cycle() {
  {
    std::unique_lock<std::mutex> lock(link_mutex_);
    set_state(VEK_STATE_IDLE);
    set_rts(false);
    // Wake on the release (or on close); no polling.
    clock_->wait(lock, link_cv_,
                 [this] { return stopping() || state_.load(std::memory_order_acquire) == VEK_STATE_RELEASED; });
  }
  if (stopping()) return;
  set_rts(true);
  if (!sense_set()) {
    say("the sense line reads clear while running (" + sense_text() +
        "): a board lost its address (power, cable) or serial.sense is wrong");
    error_stop(VEK_STATE_COMM_ERROR);
    return;
  }
  const int slots = node_count_.load(std::memory_order_acquire);
  uint8_t reply[ReplyReceiver::kCapacity];
  for (int node = 0; node < slots; ++node) {
    Queue& q = queue(node);
    if (q.count == 0 || q.start[q.count] >= 254) continue;
    set_state(VEK_STATE_EXCHANGING);
    if (!send_queue(node)) {
      say("node " + std::to_string(node) + ": sending failed: " + or_unknown(port_->last_error()));
      error_stop(VEK_STATE_COMM_ERROR);
      return;
    }
    const int n = receive(reply, sizeof reply);
    if (stopping()) return;
    if (n < 1 || reply[0] != code(Status::kNormal)) {
      char status[48];
      if (n >= 1) std::snprintf(status, sizeof status, "status 0x%02X", static_cast<unsigned>(reply[0]));
      say("node " + std::to_string(node) + ": " + (n < 0 ? rx_failure_ : std::string(n >= 1 ? status : "no status")));
      error_stop(VEK_STATE_COMM_ERROR);
      return;
    }
    if (!parser_) continue;
    size_t pos = 1;
    for (int c = 0; c < q.count; ++c) {
      const uint8_t* cmd = q.data + q.start[c];
      const size_t cmd_len = q.start[c + 1] - q.start[c];
      const int used = parser_(records_[node], reply_error_, cmd, cmd_len, reply + pos, static_cast<size_t>(n) - pos);
      if (used < 0) break;
      pos = std::min(pos + static_cast<size_t>(used), static_cast<size_t>(n));
    }
  }
}

}  // namespace vek
