/*
 * Parses the program's arguments in one pass and words its usage text, without touching files.
 * Each argument is split at '=' if need be, sorted into flags and options with a value, then
 * checked and stored; the first bad one ends the parse through refuse(). A repeated option
 * overwrites the earlier one, and --help does not stop the pass, so a bad argument after it is
 * still refused.
 */
#include "sim/jvs/board/board_options.h"

#include "sim/jvs/board/control_line.h"

namespace jvsboard {
namespace {

// The longest chain the simulated bus holds.
constexpr int kMaxNodes = 32;
// A path given on the command line beyond this is certainly a mistake.
constexpr size_t kMaxPath = 4096;

bool parse_node_count(const std::string& text, int* out) {
  // Two digits at most keep the sum from overflowing: "32" gives 3, then 32, and passes; "33"
  // fails at the range below, "100" here. *out is written only on success.
  if (text.empty() || text.size() > 2) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > kMaxNodes) return false;
  *out = value;
  return true;
}

bool is_path(const std::string& text) {
  // A zero byte would end the path early in system calls that take C strings.
  return !text.empty() && text.size() <= kMaxPath && text.find('\0') == std::string::npos;
}

ParsedOptions refuse(std::string why) {
  ParsedOptions parsed;
  parsed.error = std::move(why);
  return parsed;
}

}  // namespace

ParsedOptions parse_board_options(const std::vector<std::string>& args) {
  BoardOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inline_value;
    const size_t equals = name.find('=');
    // Only the first '=' splits, so --link=a=b has the value a=b. A single-dash argument stays
    // whole, so -h=1 ends as an unknown option.
    if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
      inline_value = name.substr(equals + 1);
      name.resize(equals);
    }
    const bool is_flag = name == "--wire-time" || name == "--sniff" || name == "--help" || name == "-h";
    if (is_flag) {
      // Tests for presence, not content: --sniff= is refused too.
      if (inline_value) return refuse(name + " takes no value");
      if (name == "--wire-time") options.wire_time = true;
      if (name == "--sniff") options.sniff = true;
      if (name == "--help" || name == "-h") options.help = true;
      continue;
    }
    const bool takes_value = name == "--nodes" || name == "--card-id" || name == "--sense-file" || name == "--link";
    if (!takes_value) return refuse("unknown option '" + name + "'");
    std::string value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like: --link --sniff gives a link named
      // --sniff.
      value = args[++i];
    } else {
      return refuse(name + " needs a value");
    }
    if (name == "--nodes") {
      if (!parse_node_count(value, &options.nodes)) {
        return refuse("--nodes takes a count of 0.." + std::to_string(kMaxNodes));
      }
    } else if (name == "--card-id") {
      if (!is_card_id(value)) {
        return refuse("--card-id takes " + std::to_string(kCardIdLength) + " printable characters without spaces");
      }
      options.card_id = value;
    } else if (name == "--sense-file") {
      if (!is_path(value)) return refuse("--sense-file takes a path");
      options.sense_file = value;
    } else {
      if (!is_path(value)) return refuse("--link takes a path");
      options.link = value;
    }
  }
  ParsedOptions parsed;
  parsed.options = std::move(options);
  return parsed;
}

// The node limit, default count and card length are written out in the text and must be changed
// along with the constants; only the default card follows by itself.
std::string board_usage(const std::string& program) {
  return "usage: " + program +
         " [--nodes N] [--card-id ID] [--wire-time] [--sniff]\n"
         "       [--sense-file PATH] [--link PATH]\n"
         "A simulated JVS chain behind a pseudo-terminal.  Prints 'pty PATH', 'sense PATH'\n"
         "and 'ready', then takes one control command a line on standard input.\n"
         "  --nodes N          I/O boards on the chain, 0..32 (default 1)\n"
         "  --card-id ID       the card 'card insert' pushes in: 16 characters\n"
         "                     (default " +
         std::string(kDefaultCardId) +
         ")\n"
         "  --wire-time        replies cross the wire at 115200 baud\n"
         "  --sniff            every frame as a hex line on standard error\n"
         "  --sense-file PATH  the sense line's file (default: a new temp file)\n"
         "  --link PATH        also a symlink PATH to the pty, removed at exit\n"
         "  --help             this text\n";
}

}  // namespace jvsboard
