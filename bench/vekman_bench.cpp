// vekman against a JVS board, twice: the simulated bus in this process
// (115200-baud wire time), and jvs-board in another process over a real
// pseudo-terminal through the shipping serial backend.  Prints, for each:
//  - the exchange cycle period against the 16 ms polling sleep plus the
//    wire time of the bytes one cycle moves (86.8 us each).  The worker
//    exchanges while the polling thread sleeps, so a ratio below 1 shows
//    that overlap; above 1 the cycle is slower than the two in a row;
//  - a card's way from the slot to "identifier ready", in cycles and ms;
//  - the CPU spent per second while the bus idles, as a share of one core:
//    the whole process, and each of the library's threads (vek-link, the
//    JVS exchanges; vek-poll, the polling thread) on its own.  In process
//    the simulated board answers inside the link thread's writes; over the
//    pty it runs in its own process and is not counted;
//  - over the pty, the CPU one idle exchange cycle costs, beside a minimal
//    master on the same board in the same run: one thread that reads the
//    sense file, writes the cycle's request, waits with poll() and reads
//    the reply, and sleeps to an absolute deadline (five system calls a
//    cycle with replies in one piece).
#include <dirent.h>
#include <time.h>
#if defined(ZEF_BENCH_JVS_BOARD)
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings.h"
#include "sim/jvs/jvs_bus.h"
#include "vekman.h"
#include "vekman/jvs_frame.h"
#include "vekman/jvs_link.h"
#include "vekman/library.h"
#include "vekman/vek_manager.h"
#if defined(ZEF_BENCH_JVS_BOARD)
#include "sim/jvs/board/board_process.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kByteUs = 1e6 * 10.0 / 115200.0;  // start, 8 data, stop
constexpr int kIdleSeconds = 5;
constexpr int kMeasureFrames = 250;

std::atomic<int> g_frames{0};
void on_frame(int) { g_frames.fetch_add(1); }

bool wait_for(const std::function<bool()>& pred, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return pred();
}

double cpu_seconds(clockid_t id) {
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct ThreadUse {
  double cpu_seconds = 0;
  double voluntary_switches = 0;  // the thread gave up the CPU: one wake-up each
};

long voluntary_switches(const std::string& task_dir) {
  std::ifstream status(task_dir + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::strtol(line.c_str() + 24, nullptr, 10);
  }
  return 0;
}

// CPU time and wake-ups of every thread of this process, summed by thread
// name.  A thread's CPU clock id encodes its kernel id (Linux: ~tid << 3 | 6).
std::map<std::string, ThreadUse> thread_use() {
  std::map<std::string, ThreadUse> by_name;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return by_name;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const long tid = std::strtol(e->d_name, nullptr, 10);
    const std::string dir = std::string("/proc/self/task/") + e->d_name;
    std::string name;
    std::ifstream(dir + "/comm") >> name;
    const auto id = static_cast<clockid_t>((~tid << 3) | 6);
    ThreadUse& use = by_name[name.empty() ? "?" : name];
    use.cpu_seconds += cpu_seconds(id);
    use.voluntary_switches += static_cast<double>(voluntary_switches(dir));
  }
  closedir(d);
  return by_name;
}

struct Measured {
  bool up = false;
  double period_ms = 0;
  double floor_ms = 0;
  double bytes_per_cycle = 0;
  bool card_ok = false;
  int card_cycles = 0;
  double card_ms = 0;
  double process_share = 0;
  double idle_cycle_cpu_us = 0;                  // process CPU per exchange cycle while idle
  double idle_cycle_wall_ms = 0;                 // wall time per exchange cycle while idle
  std::map<std::string, ThreadUse> thread_rate;  // per second
};

// Runs the library against whatever COM2 now is.  bytes_moved: the bytes
// on the wire so far (both ways); insert_card: puts a card in the slot.
Measured measure(const std::function<long()>& bytes_moved, const std::function<void()>& insert_card) {
  Measured m;
  g_frames.store(0);
  Vek_SetCallback(on_frame);
  if (!Vek_Init() || !wait_for([] { return Vek_IsEnable(); }, 20000)) {
    std::fprintf(stderr, "bus did not come up (state %d)\n", Vek_GetState());
    Vek_Exit();
    return m;
  }
  m.up = true;
  wait_for([] { return g_frames.load() > 20; }, 5000);

  // --- cycle period
  const long b0 = bytes_moved();
  const int f0 = g_frames.load();
  const auto t0 = Clock::now();
  wait_for([&] { return g_frames.load() >= f0 + kMeasureFrames; }, 60000);
  const int frames = g_frames.load() - f0;
  m.period_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
  m.bytes_per_cycle = static_cast<double>(bytes_moved() - b0) / frames;
  m.floor_ms = 16.0 + m.bytes_per_cycle * kByteUs / 1000.0;

  // --- idle CPU
  const double p0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  const auto threads0 = thread_use();
  const int idle_f0 = g_frames.load();
  const auto w0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  const double idle_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
  const int idle_frames = g_frames.load() - idle_f0;
  m.process_share = idle_cpu / wall;
  if (idle_frames > 0) {
    m.idle_cycle_cpu_us = idle_cpu * 1e6 / idle_frames;
    m.idle_cycle_wall_ms = wall * 1e3 / idle_frames;
  }
  for (const auto& [name, use] : thread_use()) {
    const auto before = threads0.find(name);
    const ThreadUse start = before == threads0.end() ? ThreadUse{} : before->second;
    m.thread_rate[name] = {(use.cpu_seconds - start.cpu_seconds) / wall,
                           (use.voluntary_switches - start.voluntary_switches) / wall};
  }

  // --- card insertion to identifier ready
  Vek_EnableCardIn();
  const int cf0 = g_frames.load();
  const auto c0 = Clock::now();
  insert_card();
  m.card_ok = wait_for([] { return Vek_GetCardState() == VEK_CARD_READY; }, 20000);
  m.card_ms = std::chrono::duration<double, std::milli>(Clock::now() - c0).count();
  m.card_cycles = g_frames.load() - cf0;
  Vek_Exit();
  return m;
}

void print(const char* where, const Measured& m) {
  std::printf("\n%s\n", where);
  if (!m.up) {
    std::printf("  %-44s %12s\n", "bus", "DID NOT COME UP");
    return;
  }
  std::printf("  %-44s %12s %12s %8s\n", "measure", "value", "baseline", "ratio");
  std::printf("  %-44s %9.2f ms %9.2f ms %8.3f\n", "exchange cycle period vs 16 ms + wire time", m.period_ms,
              m.floor_ms, m.period_ms / m.floor_ms);
  std::printf("  %-44s %9.1f B\n", "bytes on the wire per cycle", m.bytes_per_cycle);
  if (m.card_ok) {
    std::printf("  %-44s %9d cy %9.1f ms\n", "card inserted to identifier ready", m.card_cycles, m.card_ms);
  } else {
    std::printf("  %-44s %12s\n", "card inserted to identifier ready", "FAILED");
  }
  std::printf("  %-44s %11.4f\n", "idle CPU, share of one core: process", m.process_share);
  for (const char* name : {"vek-link", "vek-poll"}) {
    const auto it = m.thread_rate.find(name);
    const ThreadUse use = it == m.thread_rate.end() ? ThreadUse{} : it->second;
    std::printf("  %-44s %11.4f %9.0f /s wake-ups\n", (std::string("  thread ") + name).c_str(), use.cpu_seconds,
                use.voluntary_switches);
  }
}

#if defined(ZEF_BENCH_JVS_BOARD)
// The baseline: the least a master can do per idle cycle on this board.
// One thread, no locks, no hand-over; the same request bytes the library
// sends while the bus idles (switches, outputs, coins, analog in and out,
// screen position for node 1), framed and checked by the same pure code.
class MinimalMaster {
 public:
  struct Result {
    bool ok = false;
    double cpu_us_per_cycle = 0;
    double wall_ms_per_cycle = 0;
  };

  MinimalMaster(const std::string& tty, const std::string& sense) {
    fd_ = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    sense_fd_ = open(sense.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 || sense_fd_ < 0) return;
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) return;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    ready_ = tcsetattr(fd_, TCSANOW, &tio) == 0;
  }
  ~MinimalMaster() {
    if (fd_ >= 0) close(fd_);
    if (sense_fd_ >= 0) close(sense_fd_);
  }
  MinimalMaster(const MinimalMaster&) = delete;
  MinimalMaster& operator=(const MinimalMaster&) = delete;

  // Reset, address 1, then idle cycles for seconds; CPU of this thread.
  Result run(int seconds) {
    Result r;
    if (!ready_) return r;
    const uint8_t reset[] = {0xF0, 0xD9};
    if (!send(0xFF, reset, sizeof reset)) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(vek::JvsLink::kResetSettleMs));
    tcflush(fd_, TCIFLUSH);
    const uint8_t set_address[] = {0xF1, 0x01};
    if (!send(0xFF, set_address, sizeof set_address) || !receive()) return r;

    static const uint8_t kCycle[] = {0x20, 0x01, 0x03, 0x32, 0x02, 0x00, 0x00, 0x21, 0x02, 0x22, 0x08, 0x33, 0x06, 0,
                                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x25, 0x01};
    uint8_t packet[vek::jvs::kMaxWirePacket];
    const size_t packet_len = vek::jvs::encode_packet(1, kCycle, sizeof kCycle, packet, sizeof packet);
    const int cycles = seconds * 1000 / vek::kPollMs;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const double cpu0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    const auto w0 = Clock::now();
    for (int c = 0; c < cycles; ++c) {
      unsigned char sense = 0;
      if (pread(sense_fd_, &sense, 1, 0) != 1 || sense != '0') return r;
      if (write(fd_, packet, packet_len) != static_cast<ssize_t>(packet_len) || !receive()) return r;
      next.tv_nsec += vek::kPollMs * 1000000L;
      if (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    r.cpu_us_per_cycle = (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0) * 1e6 / cycles;
    r.wall_ms_per_cycle = std::chrono::duration<double, std::milli>(Clock::now() - w0).count() / cycles;
    r.ok = true;
    return r;
  }

 private:
  bool send(uint8_t node, const uint8_t* data, size_t len) {
    uint8_t packet[vek::jvs::kMaxWirePacket];
    const size_t n = vek::jvs::encode_packet(node, data, len, packet, sizeof packet);
    return n > 0 && write(fd_, packet, n) == static_cast<ssize_t>(n);
  }

  // One reply with status 1: poll, then read what came, until it is whole.
  bool receive() {
    vek::jvs::ReplyReceiver rx;
    uint8_t chunk[vek::jvs::kMaxWirePacket];
    for (;;) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 20) != 1) return false;
      const ssize_t got = read(fd_, chunk, sizeof chunk);
      if (got < 0) return false;
      for (ssize_t i = 0; i < got; ++i) {
        const auto ev = rx.feed(chunk[i]);
        if (ev == vek::jvs::ReplyReceiver::Event::kPacket) return rx.size() > 0 && rx.data()[0] == 1;
        if (ev == vek::jvs::ReplyReceiver::Event::kBadChecksum) return false;
      }
    }
  }

  int fd_ = -1;
  int sense_fd_ = -1;
  bool ready_ = false;
};

void print_against_minimal(const Measured& m, const MinimalMaster::Result& base) {
  if (!m.up) return;
  if (!base.ok) {
    std::printf("  %-44s %12s\n", "minimal master on the same board", "FAILED");
    return;
  }
  std::printf("  %-44s %9.1f us %9.1f us %8.3f\n", "idle CPU per exchange cycle vs minimal master", m.idle_cycle_cpu_us,
              base.cpu_us_per_cycle, m.idle_cycle_cpu_us / base.cpu_us_per_cycle);
  std::printf("  %-44s %9.2f ms %9.2f ms\n", "  wall time per idle cycle", m.idle_cycle_wall_ms,
              base.wall_ms_per_cycle);
}
#endif

}  // namespace

int main() {
  bool all_ok = true;
  {
    jvssim::JvsBus bus(1);
    bus.set_wire_time(true);
    bus.register_as("COM2");
    const Measured m = measure(
        [&] {
          const auto s = bus.stats();
          return static_cast<long>(s.bytes_from_master) + s.bytes_to_master;
        },
        [&] { bus.insert_card(jvssim::Card{}); });
    print("simulated bus in this process", m);
    all_ok = all_ok && m.up && m.card_ok;
  }
#if defined(ZEF_BENCH_JVS_BOARD)
  // A board that writes each reply in one piece (as most emulators do), and
  // one that lets it cross the line at 115200 baud, byte by byte.
  for (const bool wire_time : {false, true}) {
    std::vector<std::string> args;
    if (wire_time) args.push_back("--wire-time");
    jvsboard::BoardProcess board(ZEF_BENCH_JVS_BOARD, args);
    std::string error;
    if (!board.start(&error)) {
      std::fprintf(stderr, "jvs-board: %s\n", error.c_str());
      return 1;
    }
    plat::override_setting("serial.COM2", board.pty_path());
    plat::override_setting("serial.sense", "file");
    plat::override_setting("serial.sense_file", board.sense_path());
    const Measured m = measure(
        [&] {
          long to = 0, from = 0;
          std::sscanf(board.command("get stats").c_str(), "%*s %*s %*s %*s %*s to_master=%ld from_master=%ld", &to,
                      &from);
          return to + from;
        },
        [&] { board.command("card insert"); });
    // The same board, right after the library has let go of the line.
    MinimalMaster minimal(board.pty_path(), board.sense_path());
    const MinimalMaster::Result base = minimal.run(kIdleSeconds);
    print(wire_time ? "jvs-board in another process, over a pseudo-terminal, 115200-baud wire time"
                    : "jvs-board in another process, over a pseudo-terminal, replies in one piece",
          m);
    print_against_minimal(m, base);
    all_ok = all_ok && m.up && m.card_ok && base.ok;
  }
#endif
  return all_ok ? 0 : 1;
}
