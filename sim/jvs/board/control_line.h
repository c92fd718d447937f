// The control language of jvs-board: one command per line on its standard
// input, e.g. "coin 1 2 5", "fault late 1 300 2", "get outputs 1".
//
// Reading a line is pure: parse_control_line turns its text into a
// ControlCommand or says why it cannot (the text of the "error" answer).
// ControlLineSplitter cuts the byte stream into lines and refuses the ones
// that are too long.  Carrying a command out is BoardController's job.
//
// Numbers are decimal ("-1" only where a negative value is allowed) or hex
// with a 0x prefix; nothing else (no sign on hex, no trailing characters),
// and every value is checked against its range before a command exists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jvsboard {

// The longest control line taken, newline not counted.
constexpr size_t kMaxControlLine = 1024;
// Chain positions a command may name (what the simulated chain can hold);
// the board refuses a position beyond its own chain when it runs the command.
constexpr int kMaxNodePosition = 32;
// A card identifier is exactly this many characters, printable, no spaces.
constexpr size_t kCardIdLength = 16;

enum class Verb {
  Switch,          // switch N WORD
  Coin,            // coin N SLOT COUNT [COND]
  Analog,          // analog N CH VALUE
  Screen,          // screen N X Y
  CardInsert,      // card insert [ID]
  CardTake,        // card take
  CardJam,         // card jam on|off
  CardAutoTake,    // card autotake on|off
  CardSteps,       // card steps N
  ReaderBusy,      // reader busy N
  ReaderErrors,    // reader errors N
  ReaderStatus,    // reader status S
  ReaderHang,      // reader hang on|off
  FaultChecksum,   // fault checksum N COUNT
  FaultStatus3,    // fault status3 N COUNT
  FaultSilent,     // fault silent N on|off
  FaultForeign,    // fault foreign N COUNT
  FaultLate,       // fault late N MS COUNT
  FaultBadReport,  // fault badreport N CMD
  SenseDrop,       // sense drop on|off
  SenseStuck,      // sense stuck on|off
  GetAddress,      // get address N
  GetOutputs,      // get outputs N
  GetCard,         // get card
  GetCoin,         // get coin N SLOT
  GetDecreases,    // get decreases N
  GetStats,        // get stats
  GetFrames,       // get frames
  GetReader,       // get reader CMD
  GetDropped,      // get dropped
  Clear,           // clear
  Quit,            // quit
};

struct ControlCommand {
  Verb verb = Verb::Quit;
  int node = 0;  // chain position 1..kMaxNodePosition, for the commands that name one
  // The numbers that follow the node, in the order the command takes them
  // (an optional one left out holds its default).
  std::array<int64_t, 3> values{};
  bool on = false;      // the on|off word
  std::string card_id;  // card insert: empty for the board's own card
};

// Exactly one of the two is set.
struct ParsedLine {
  std::optional<ControlCommand> command;
  std::string error;  // why the line is refused: the text after "error "
};

// Words are separated by spaces or tabs; a trailing carriage return is
// ignored.  Controller text quoted back in an error is held to a few dozen
// printable characters, so an answer is always one short line.
ParsedLine parse_control_line(std::string_view line);

// Whether text can name a card: kCardIdLength characters, each printable
// ASCII and no space.
bool is_card_id(std::string_view text);

// The error text for a line longer than kMaxControlLine.
std::string line_too_long_error();

// Cuts standard input into lines.  A line longer than kMaxControlLine is not
// kept: it comes out once, marked too long, when its newline (or the end of
// input) arrives, and what it held in between is dropped.
class ControlLineSplitter {
 public:
  struct Line {
    std::string text;  // without the newline; empty when too_long
    bool too_long = false;
  };

  // Appends the lines that bytes completes to out.
  void feed(const char* bytes, size_t n, std::vector<Line>& out);
  // End of input: a last line without its newline, if any.
  void finish(std::vector<Line>& out);

 private:
  std::string pending_;
  bool overlong_ = false;
};

}  // namespace jvsboard
