// The command line of jvs-board.  Pure, so its table of good and bad
// arguments is tested without starting the program.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace jvsboard {

// The card `card insert` pushes into the slot when it names no identifier.
constexpr const char* kDefaultCardId = "4410000000000001";

struct BoardOptions {
  int nodes = 1;                         // I/O boards on the chain, 0..32
  std::string card_id = kDefaultCardId;  // exactly 16 printable characters
  bool wire_time = false;                // replies cross the wire at 115200 baud
  bool sniff = false;                    // frames as hex lines on stderr
  std::string sense_file;                // empty: a new file in a fresh temp dir
  std::string link;                      // empty: no symlink to the pty
  bool help = false;
  bool version = false;
};

// Exactly one of options and error is set; error is one line saying what is
// wrong, naming the option.  Each option takes its value as the next
// argument or after '=' (--nodes 2, --nodes=2); a flag takes none; a long
// option may be shortened while it stays unambiguous (getopt_long).
struct ParsedOptions {
  std::optional<BoardOptions> options;
  std::string error;
};

// args: the arguments after the program name.  Uses getopt_long's global
// state: not from two threads at once.
ParsedOptions parse_board_options(const std::vector<std::string>& args);

// The usage text, several lines ending in a newline.
std::string board_usage(const std::string& program);

}  // namespace jvsboard
