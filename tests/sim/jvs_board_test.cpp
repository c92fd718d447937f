// jvs-board as a program: started as a child with pipes on its standard
// streams, driven through its control lines, and talked to as a JVS master
// over the pseudo-terminal it prints, the test holding the slave side the
// way the I/O library does.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial.h"
#include "platform/settings.h"
#include "sim/jvs/board/pty_board.h"
#include "sim/jvs/board/board_process.h"
#include "tests/sim/jvs_master.h"

namespace {

using jvstest::Bytes;
using jvstest::Packet;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits for what the board must do; long, for loaded sanitizer runs.  No
// test passes because one of these ran out.
constexpr milliseconds kPatience(10'000);

const Bytes kReset = {0xF0, 0xD9};
const Bytes kAddressAck = {0x01, 0x01};             // status normal, report normal
const Bytes kCommandRevision = {0x01, 0x01, 0x13};  // the answer to 0x11

bool path_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string parent_dir(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The first byte of the sense file: '0' set, '1' clear.
char sense_byte(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char c = '?';
  in.get(c);
  return c;
}

// The board as a child process, as the tests start it: the built program,
// and a failed start reported as a test failure.
class BoardProcess : public jvsboard::BoardProcess {
 public:
  explicit BoardProcess(const std::vector<std::string>& args, bool capture_stderr = false)
      : jvsboard::BoardProcess(JVS_BOARD_PATH, args, capture_stderr) {}

  bool start() {
    std::string error;
    if (jvsboard::BoardProcess::start(&error)) return true;
    ADD_FAILURE() << error;
    return false;
  }
  void write_raw(const std::string& text) {
    ASSERT_TRUE(jvsboard::BoardProcess::write_raw(text)) << "the board no longer reads its input";
  }
};

// The test as the JVS master, on the slave side of the board's pty, set up
// the way the serial backend sets up a port (raw, non-blocking).
class PtyLine {
 public:
  explicit PtyLine(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    termios tio;
    if (tcgetattr(fd_, &tio) == 0) {
      cfmakeraw(&tio);
      tio.c_cc[VMIN] = 0;
      tio.c_cc[VTIME] = 0;
      tcsetattr(fd_, TCSANOW, &tio);
    }
  }
  ~PtyLine() {
    if (fd_ >= 0) close(fd_);
  }
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  void write_bytes(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p = {fd_, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      ADD_FAILURE() << "write to the pty: " << std::strerror(errno);
      return;
    }
  }
  void send(uint8_t node, const Bytes& data) { write_bytes(jvssim::encode_packet(node, data)); }

  // Waits up to `wait` for the first byte to become readable.
  bool wait_readable(milliseconds wait) {
    pollfd p = {fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(wait.count())) > 0 && (p.revents & POLLIN);
  }

  // Reads until one complete packet has come (or kPatience).  A packet cut
  // off by the next sync (a purge in the middle of it) is skipped.
  std::optional<Packet> packet() {
    const auto deadline = SteadyClock::now() + kPatience;
    for (;;) {
      if (auto p = take_packet()) return p;
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0 || !wait_readable(left)) return std::nullopt;
      uint8_t buf[512];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) pending_.insert(pending_.end(), buf, buf + n);
    }
  }

  // The data of the next packet, which must be a clean reply.
  Bytes reply() {
    const auto p = packet();
    if (!p) {
      ADD_FAILURE() << "no reply on the pty";
      return {};
    }
    EXPECT_TRUE(p->checksum_ok);
    EXPECT_EQ(p->node, 0x00);
    return p->data;
  }

  Bytes ask(uint8_t node, const Bytes& data) {
    send(node, data);
    return reply();
  }

 private:
  static constexpr uint8_t kSync = 0xE0;  // never inside a packet: escaped there

  // The first complete packet in what has been read, removed with all before it.
  std::optional<Packet> take_packet() {
    auto start = std::find(pending_.begin(), pending_.end(), kSync);
    while (start != pending_.end()) {
      const auto next = std::find(start + 1, pending_.end(), kSync);
      const auto packets = jvstest::decode(Bytes(start, next));
      if (!packets.empty() && packets[0].complete) {
        pending_.erase(pending_.begin(), next);
        return packets[0];
      }
      if (next == pending_.end()) break;  // the rest has not come yet
      start = next;
    }
    return std::nullopt;
  }

  int fd_ = -1;
  Bytes pending_;
};

// A started board and the test's end of its line.
struct BoardRig {
  explicit BoardRig(const std::vector<std::string>& args = {}) : board(args) {
    started = board.running() && board.start();
    if (started) line = std::make_unique<PtyLine>(board.pty_path());
    if (line && !line->is_open()) {
      ADD_FAILURE() << "cannot open " << board.pty_path();
      started = false;
    }
  }
  BoardProcess board;
  bool started = false;
  std::unique_ptr<PtyLine> line;
};

// ---------------------------------------------------------------- enumeration and sense

// The pump in this process, with a sense sink that notes, each time the line
// is shown, how many bytes had gone into the pty by then.
class WatchingSink : public jvsboard::SenseSink {
 public:
  struct Shown {
    bool set;
    uint64_t bytes_to_pty;
  };
  bool show(bool set) override {
    std::lock_guard<std::mutex> lock(mu_);
    shown_.push_back({set, board_ ? board_->bytes_to_pty() : 0});
    return true;
  }
  // Before the pump starts.
  void watch(const jvsboard::PtyBoard* board) {
    std::lock_guard<std::mutex> lock(mu_);
    board_ = board;
  }
  std::vector<Shown> shown() {
    std::lock_guard<std::mutex> lock(mu_);
    return shown_;
  }

 private:
  std::mutex mu_;
  const jvsboard::PtyBoard* board_ = nullptr;
  std::vector<Shown> shown_;
};

// The line is set by the last address assignment, and shown so before the
// acknowledgement of that assignment enters the pty: only the first
// acknowledgement has gone out by then.
TEST(PtyBoardPump, SenseShownBeforeTheReplyEntersThePty) {
  jvssim::JvsBus bus(2);
  WatchingSink sink;
  std::string error;
  auto board = jvsboard::PtyBoard::open(bus, sink, &error);
  ASSERT_NE(board, nullptr) << error;
  PtyLine line(board->slave_path());
  ASSERT_TRUE(line.is_open());
  sink.watch(board.get());
  ASSERT_TRUE(board->start(&error)) << error;
  line.send(0xFF, kReset);
  line.send(0xFF, {0xF1, 0x01});
  EXPECT_EQ(line.reply(), kAddressAck);
  line.send(0xFF, {0xF1, 0x02});
  EXPECT_EQ(line.reply(), kAddressAck);
  board->stop();

  const uint64_t one_ack = jvssim::encode_packet(0x00, kAddressAck).size();
  const auto shown = sink.shown();
  const auto first_set = std::find_if(shown.begin(), shown.end(), [](const WatchingSink::Shown& s) { return s.set; });
  ASSERT_NE(first_set, shown.end());
  EXPECT_EQ(first_set->bytes_to_pty, one_ack);
  EXPECT_EQ(board->bytes_to_pty(), 2 * one_ack);
  EXPECT_EQ(board->dropped_bytes(), 0u);
}

// The slave side is raw from the start, before anybody sets it up: nothing
// the board sends is echoed back to it or changed on the way.
TEST(JvsBoard, PtyIsRawBeforeAnyoneSetsItUp) {
  BoardProcess board({});
  ASSERT_TRUE(board.running() && board.start());
  const int fd = open(board.pty_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios tio;
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  close(fd);
}

// The master reads the sense line right after each address acknowledgement:
// by the time the acknowledgement's first byte can be read, the sense file
// already shows what that assignment did.
TEST(JvsBoard, SenseFileFollowsEnumerationAheadOfTheReply) {
  BoardRig rig({"--nodes", "2"});
  ASSERT_TRUE(rig.started);
  const std::string& sense = rig.board.sense_path();
  EXPECT_EQ(sense_byte(sense), '1');
  struct stat before;
  ASSERT_EQ(stat(sense.c_str(), &before), 0);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    rig.line->send(0xFF, kReset);
    // Nobody answers a reset: ask the board until it has taken it.
    const auto deadline = SteadyClock::now() + kPatience;
    while (rig.board.command("get address 1") != "ok 0" && SteadyClock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(sense_byte(sense), '1');
    struct Step {
      uint8_t address;
      char sense_at_reply;
    };
    for (const Step& step : {Step{0x01, '1'}, Step{0x02, '0'}}) {
      rig.line->send(0xFF, {0xF1, step.address});
      ASSERT_TRUE(rig.line->wait_readable(kPatience));
      EXPECT_EQ(sense_byte(sense), step.sense_at_reply) << "address " << int{step.address};
      EXPECT_EQ(rig.line->reply(), kAddressAck);
    }
    EXPECT_EQ(rig.board.command("get address 1"), "ok 1");
    EXPECT_EQ(rig.board.command("get address 2"), "ok 2");
  }
  // Written in place: a reader holding the path sees one file all along.
  struct stat after;
  ASSERT_EQ(stat(sense.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, 2);

  // The sense faults reach the file as soon as the command is answered.
  EXPECT_EQ(rig.board.command("sense drop on"), "ok");
  EXPECT_EQ(sense_byte(sense), '1');
  EXPECT_EQ(rig.board.command("sense drop off"), "ok");
  EXPECT_EQ(sense_byte(sense), '0');
  EXPECT_EQ(rig.board.command("sense stuck on"), "ok");
  rig.line->send(0xFF, kReset);
  rig.line->send(0xFF, {0xF1, 0x01});
  EXPECT_EQ(rig.line->reply(), kAddressAck);
  EXPECT_EQ(sense_byte(sense), '0') << "a stuck line stays set over the reset";
  EXPECT_EQ(rig.board.command("sense stuck off"), "ok");
  EXPECT_EQ(sense_byte(sense), '1');
}

// ---------------------------------------------------------------- control commands

TEST(JvsBoard, ControlCommandsChangeWhatTheBoardReports) {
  BoardRig rig({"--nodes", "2", "--card-id", "TESTCARD00000042"});
  ASSERT_TRUE(rig.started);
  PtyLine& m = *rig.line;
  m.send(0xFF, kReset);
  m.send(0xFF, {0xF1, 0x01});
  EXPECT_EQ(m.reply(), kAddressAck);
  m.send(0xFF, {0xF1, 0x02});
  EXPECT_EQ(m.reply(), kAddressAck);
  EXPECT_EQ(rig.board.command("clear"), "ok");

  EXPECT_EQ(rig.board.command("switch 2 0x80000100"), "ok");
  EXPECT_EQ(rig.board.command("coin 2 1 12 0"), "ok");
  EXPECT_EQ(rig.board.command("analog 2 1 0x1234"), "ok");
  EXPECT_EQ(m.ask(0x02, {0x20, 0x01, 0x02, 0x21, 0x01, 0x22, 0x01}),
            (Bytes{0x01, 0x01, 0x80, 0x00, 0x01, 0x01, 0x00, 0x0C, 0x01, 0x12, 0x34}));

  // The card, drawn in by the master, read by the reader.
  EXPECT_EQ(rig.board.command("card steps 1"), "ok");
  EXPECT_EQ(rig.board.command("card insert"), "ok");
  EXPECT_EQ(rig.board.command("get card"), "ok mouth");
  for (int i = 0; i < 2; ++i) m.ask(0x01, {0x32, 0x02, 0x01, 0x00});
  EXPECT_EQ(rig.board.command("get card"), "ok in");
  Bytes id = {0x01, 0x01};
  for (char c : std::string("TESTCARD00000042")) id.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(m.ask(0x01, {0x72}), id);

  // What the master did, as the board reports it.
  m.ask(0x02, {0x30, 0x01, 0x00, 0x05});
  EXPECT_EQ(rig.board.command("get outputs 1"), "ok 256 0 0 0 0 0 0");
  EXPECT_EQ(rig.board.command("get coin 2 1"), "ok 7");
  EXPECT_EQ(rig.board.command("get decreases 2"), "ok 1:5");
  EXPECT_EQ(rig.board.command("get reader 0x72"), "ok 1");
  const std::string stats = rig.board.command("get stats");
  EXPECT_EQ(stats.rfind("ok resets=0 packets=5 bad=0 retransmits=0 to_master=", 0), 0u) << stats;
  EXPECT_EQ(rig.board.command("get frames"), "ok 5");
  const char* frames[] = {"0220010221012201", "0132020100", "0132020100", "0172", "0230010005"};
  for (const char* frame : frames) EXPECT_EQ(rig.board.read_line().value_or("<none>"), frame);

  // A fault on demand, seen on the wire.
  EXPECT_EQ(rig.board.command("fault status3 2 1"), "ok");
  EXPECT_EQ(m.ask(0x02, {0x11}), (Bytes{0x03}));
  EXPECT_EQ(m.ask(0x02, {0x11}), kCommandRevision);
}

TEST(JvsBoard, LateFaultDelaysTheReply) {
  constexpr milliseconds kLate(300);
  BoardRig rig;
  ASSERT_TRUE(rig.started);
  PtyLine& m = *rig.line;
  m.send(0xFF, kReset);
  m.send(0xFF, {0xF1, 0x01});
  EXPECT_EQ(m.reply(), kAddressAck);

  EXPECT_EQ(rig.board.command("fault late 1 300 1"), "ok");
  const auto asked = SteadyClock::now();
  m.send(0x01, {0x11});
  ASSERT_TRUE(m.wait_readable(kPatience));
  EXPECT_GE(SteadyClock::now() - asked, kLate);
  EXPECT_EQ(m.reply(), kCommandRevision);
  // Only one reply was late.
  m.send(0x01, {0x11});
  ASSERT_TRUE(m.wait_readable(kPatience));
  EXPECT_EQ(m.reply(), kCommandRevision);
}

// ---------------------------------------------------------------- the end

TEST(JvsBoard, EndOfInputEndsTheBoardAndHangsUpTheLine) {
  const std::string link = testing::TempDir() + "jvs-board-test-link-" + std::to_string(getpid());
  BoardRig rig({"--link", link});
  ASSERT_TRUE(rig.started);
  char target[256] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), rig.board.pty_path());
  EXPECT_TRUE(path_exists(rig.board.sense_path()));

  rig.board.close_input();
  EXPECT_EQ(rig.board.wait_exit(), std::optional<int>(0));
  pollfd p = {rig.line->fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, static_cast<int>(kPatience.count())), 1);
  EXPECT_TRUE(p.revents & POLLHUP) << "revents " << p.revents;
  EXPECT_FALSE(path_exists(link));
  EXPECT_FALSE(path_exists(rig.board.sense_path()));
  EXPECT_FALSE(path_exists(parent_dir(rig.board.sense_path())));
}

TEST(JvsBoard, QuitAndSignalsEndItCleanly) {
  struct Case {
    const char* what;
    int signal;  // 0: the quit command
  };
  const Case cases[] = {{"quit", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardRig rig;
    ASSERT_TRUE(rig.started);
    if (c.signal == 0) {
      EXPECT_EQ(rig.board.command("quit"), "ok");
    } else {
      rig.board.send_signal(c.signal);
    }
    EXPECT_EQ(rig.board.wait_exit(), std::optional<int>(0));
    EXPECT_FALSE(path_exists(rig.board.sense_path()));
    EXPECT_FALSE(path_exists(parent_dir(rig.board.sense_path())));
  }
}

// A board the driving program lets go of while it runs (a test that ends,
// a simulator that is done) still cleans up: no temp folder and no link is
// left behind, also when nobody read what the board last wrote.
TEST(JvsBoard, ABoardLetGoOfCleansUpAfterItself) {
  struct Case {
    const char* what;
    size_t unread_answers;  // commands whose answers nobody reads
  };
  // Answers that fill the output pipe several times over, asked by fewer
  // bytes than the input pipe holds, so the write itself never waits.
  const Case cases[] = {{"idle", 0}, {"output unread", 6'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string link = testing::TempDir() + "jvs-board-test-letgo-" + std::to_string(getpid());
    std::string folder;
    {
      BoardProcess board({"--link", link});
      ASSERT_TRUE(board.running());
      ASSERT_TRUE(board.start());
      folder = parent_dir(board.sense_path());
      ASSERT_TRUE(path_exists(folder));
      ASSERT_TRUE(path_exists(link));
      std::string lines;
      for (size_t i = 0; i < c.unread_answers; ++i) lines += "get stats\n";
      board.write_raw(lines);
    }
    EXPECT_FALSE(path_exists(folder));
    EXPECT_FALSE(path_exists(link));
  }
}

// --link names one board's pty: a second board asking for a link another
// running board holds is refused and leaves it alone; a link left by a
// board that was killed (pointing nowhere) is taken over.
TEST(JvsBoard, ALinkAnotherBoardHoldsIsRefused) {
  const std::string link = testing::TempDir() + "jvs-board-test-shared-link-" + std::to_string(getpid());
  BoardRig first({"--link", link});
  ASSERT_TRUE(first.started);
  {
    BoardProcess second({"--link", link}, true);
    ASSERT_TRUE(second.running());
    const auto rc = second.wait_exit();
    EXPECT_EQ(rc, std::optional<int>(1));
    if (rc) {
      EXPECT_NE(second.all_errors().find(link), std::string::npos);
    }
  }
  char target[256] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), first.board.pty_path());
  first.board.close_input();
  EXPECT_EQ(first.board.wait_exit(), std::optional<int>(0));
  EXPECT_FALSE(path_exists(link));

  ASSERT_EQ(symlink("/dev/pts/jvs-board-test-gone", link.c_str()), 0);
  BoardRig after_a_kill({"--link", link});
  ASSERT_TRUE(after_a_kill.started);
  std::memset(target, 0, sizeof target);
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), after_a_kill.board.pty_path());
}

// A sense file the caller names stays, showing the line clear once no board
// pulls it.
TEST(JvsBoard, NamedSenseFileIsLeftClear) {
  const std::string sense = testing::TempDir() + "jvs-board-test-sense-" + std::to_string(getpid());
  {
    BoardRig rig({"--nodes", "0", "--sense-file", sense});
    ASSERT_TRUE(rig.started);
    EXPECT_EQ(rig.board.sense_path(), sense);
    EXPECT_EQ(sense_byte(sense), '0') << "an empty chain has nobody without an address";
    EXPECT_EQ(rig.board.command("quit"), "ok");
    EXPECT_EQ(rig.board.wait_exit(), std::optional<int>(0));
  }
  EXPECT_EQ(sense_byte(sense), '1');
  unlink(sense.c_str());
}

// ---------------------------------------------------------------- what the controller may type

TEST(JvsBoard, BadControlLinesAreRefusedAndTheBoardKeepsWorking) {
  BoardRig rig;
  ASSERT_TRUE(rig.started);
  const std::string bad[] = {
      "",
      "hello",
      "switch 9 1",
      "switch 1 0x1FFFFFFFF",
      "coin 1 1 -5",
      "card insert tooshort",
      "fault late 1 999999 1",
      "get reader 0x10",
      std::string("get \0stats", 10),
      "\x01\x02\xff\xfe",
      std::string(5000, 'x'),
      "switch 1 " + std::string(3000, '1'),
  };
  for (const std::string& line : bad) {
    SCOPED_TRACE(line.substr(0, 40));
    const std::string answer = rig.board.command(line);
    EXPECT_EQ(answer.rfind("error ", 0), 0u) << answer;
  }
  // A line is refused whole, however many reads it takes to arrive.
  rig.board.write_raw(std::string(700, 'y'));
  rig.board.write_raw(std::string(700, 'y'));
  EXPECT_EQ(rig.board.command(" get stats"), "error line longer than 1024 bytes");
  // Several lines in one write, each answered in turn.
  rig.board.write_raw("get card\nbogus\nget address 1\n");
  EXPECT_EQ(rig.board.read_line(), std::optional<std::string>("ok none"));
  EXPECT_EQ(rig.board.read_line(), std::optional<std::string>("error unknown command 'bogus'"));
  EXPECT_EQ(rig.board.read_line(), std::optional<std::string>("ok 0"));

  // The bus still works.
  rig.line->send(0xFF, kReset);
  rig.line->send(0xFF, {0xF1, 0x01});
  EXPECT_EQ(rig.line->reply(), kAddressAck);
  EXPECT_EQ(rig.board.command("get address 1"), "ok 1");
}

TEST(JvsBoard, BadCommandLinesExitWithUsage) {
  const std::vector<std::string> bad[] = {
      {"--nodes", "33"}, {"--nodes"}, {"--card-id", "0123"}, {"--bogus"}, {"extra"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0]);
    BoardProcess board(args, true);
    ASSERT_TRUE(board.running());
    EXPECT_EQ(board.wait_exit(), std::optional<int>(2));
    EXPECT_NE(board.all_errors().find("usage:"), std::string::npos);
    EXPECT_EQ(board.rest_of_output(), "");
  }
  BoardProcess help({"--help"}, true);
  ASSERT_TRUE(help.running());
  EXPECT_EQ(help.wait_exit(), std::optional<int>(0));
  EXPECT_NE(help.rest_of_output().find("usage:"), std::string::npos);
}

// ---------------------------------------------------------------- the pty itself

// With nobody reading the slave side, the replies fill the pty and the rest
// is dropped and counted: the board keeps answering, and a master that
// purges its input and asks again gets its answer.
TEST(JvsBoard, RepliesNobodyReadsAreDroppedNotBlocking) {
  // Far more than a pty buffers (some 64 KiB on Linux).
  constexpr size_t kGiveUpAfterBytes = 4 * 1024 * 1024;
  BoardRig rig;
  ASSERT_TRUE(rig.started);
  PtyLine& m = *rig.line;
  m.send(0xFF, kReset);
  m.send(0xFF, {0xF1, 0x01});
  EXPECT_EQ(m.reply(), kAddressAck);
  // The identification and the feature table: some 80 bytes a reply.
  const Bytes request = jvssim::encode_packet(0x01, {0x10, 0x14});
  Bytes burst;
  for (int i = 0; i < 20; ++i) burst.insert(burst.end(), request.begin(), request.end());
  size_t asked_for = 0;
  std::string dropped = "ok 0";
  while (dropped == "ok 0" && asked_for < kGiveUpAfterBytes) {
    m.write_bytes(burst);
    asked_for += 20 * 80;
    dropped = rig.board.command("get dropped");
  }
  EXPECT_NE(dropped, "ok 0");
  EXPECT_EQ(dropped.rfind("ok ", 0), 0u);

  ASSERT_EQ(tcflush(m.fd(), TCIFLUSH), 0);
  // Replies still in the board's queue may follow the flush; ask until the
  // answer to this request is the one that comes.
  const auto deadline = SteadyClock::now() + kPatience;
  bool answered = false;
  while (!answered && SteadyClock::now() < deadline) {
    tcflush(m.fd(), TCIFLUSH);
    m.send(0x01, {0x11});
    const auto p = m.packet();
    answered = p && p->checksum_ok && p->data == kCommandRevision;
  }
  EXPECT_TRUE(answered);
}

// The backend the cabinet ships, opening the board's pty as COM2 and reading
// the sense line from its file, closing and reopening the port on the way.
TEST(JvsBoard, ShippingSerialBackendEnumeratesTheBoard) {
  BoardRig rig({"--wire-time"});
  ASSERT_TRUE(rig.started);
  rig.line.reset();  // the library is the master here
  plat::override_setting("serial.COM2", rig.board.pty_path());
  plat::override_setting("serial.sense", "file");
  plat::override_setting("serial.sense_file", rig.board.sense_path());
  for (int open_count = 0; open_count < 2; ++open_count) {
    SCOPED_TRACE(open_count);
    auto port = plat::open_serial_port("COM2");
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(port->configure(plat::SerialSettings{}));
    jvstest::Master master(std::move(port));
    master.send(0xFF, kReset);
    EXPECT_TRUE(master.drain().empty());
    // Nobody answers a reset: wait until the board has taken it.
    bool sense = true;
    const auto deadline = SteadyClock::now() + kPatience;
    while (master.port().read_sense(&sense) && sense && SteadyClock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_FALSE(sense);
    EXPECT_EQ(master.ask(0xFF, {0xF1, 0x01}), kAddressAck);
    ASSERT_TRUE(master.port().read_sense(&sense));
    EXPECT_TRUE(sense);
    EXPECT_EQ(master.ask(0x01, {0x11}), kCommandRevision);
  }
  plat::override_setting("serial.COM2", std::nullopt);
  plat::override_setting("serial.sense", std::nullopt);
  plat::override_setting("serial.sense_file", std::nullopt);
}

}  // namespace
