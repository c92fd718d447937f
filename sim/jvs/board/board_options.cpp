/*
 * Turns jvs-board's arguments into a BoardOptions, or into one line saying why they are refused,
 * by running getopt_long over a private copy of the words. Values are checked as they are met and
 * the first bad one ends the parse, so a caller gets a complete set of options or none. Help and
 * version do not end the parse: a bad option after --help is still refused.
 */
#include "sim/jvs/board/board_options.h"

#include <getopt.h>

#include "apps/common/option_error.h"
#include "sim/jvs/board/control_line.h"

namespace jvsboard {
namespace {

// The longest chain the simulated bus holds.
constexpr int kMaxNodes = 32;
// A path given on the command line beyond this is certainly a mistake.
constexpr size_t kMaxPath = 4096;

// The two-digit limit comes before the arithmetic, so value stays at 99 or less and cannot
// overflow: "32" gives 3, then 32; "33" is refused by the range and "032" by its length. *out is
// written only on success.
bool parse_node_count(const std::string& text, int* out) {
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
  // Values from 256 up lie beyond any character, so a long option cannot be mistaken for 'h' or
  // for getopt_long's own '?' and ':' results.
  enum : int { kNodes = 256, kCardId, kWireTime, kSniff, kSenseFile, kLink, kVersion };
  static const option kOptions[] = {
      {"nodes", required_argument, nullptr, kNodes},
      {"card-id", required_argument, nullptr, kCardId},
      {"wire-time", no_argument, nullptr, kWireTime},
      {"sniff", no_argument, nullptr, kSniff},
      {"sense-file", required_argument, nullptr, kSenseFile},
      {"link", required_argument, nullptr, kLink},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  // getopt_long permutes the words it is given: a copy of them, behind a
  // program name.
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.emplace_back("jvs-board");
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings' own storage, so words must be complete by now: growing it later
  // could move the strings and leave these pointers dangling.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  optind = 0;  // glibc: start afresh, whatever an earlier parse left
  opterr = 0;
  // The leading colon makes a missing value come back as ':' instead of '?', so the default case
  // can pass on which of the two it was.
  for (int c; (c = getopt_long(argc, argv.data(), ":h", kOptions, nullptr)) != -1;) {
    const std::string value = optarg != nullptr ? optarg : "";
    switch (c) {
      case kNodes:
        if (!parse_node_count(value, &options.nodes)) {
          return refuse("--nodes takes a count of 0.." + std::to_string(kMaxNodes));
        }
        break;
      case kCardId:
        if (!is_card_id(value)) {
          return refuse("--card-id takes " + std::to_string(kCardIdLength) + " printable characters without spaces");
        }
        options.card_id = value;
        break;
      case kWireTime: options.wire_time = true; break;
      case kSniff: options.sniff = true; break;
      case kSenseFile:
        if (!is_path(value)) return refuse("--sense-file takes a path");
        options.sense_file = value;
        break;
      case kLink:
        if (!is_path(value)) return refuse("--link takes a path");
        options.link = value;
        break;
      case 'h': options.help = true; break;
      case kVersion: options.version = true; break;
      default: return refuse(zefcli::getopt_error(c, optopt, argv[static_cast<size_t>(optind) - 1]));
    }
  }
  // getopt_long normally moves plain words behind the options, so for "x --sniff" the flag is
  // taken first, then "x" is found at optind and refused.
  if (optind < argc) return refuse(std::string("unexpected argument '") + argv[static_cast<size_t>(optind)] + "'");
  ParsedOptions parsed;
  parsed.options = std::move(options);
  return parsed;
}

// The default card comes from kDefaultCardId, but the 0..32 and the 16 characters are plain text
// here and must be kept in step with kMaxNodes and kCardIdLength by hand.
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
         "  -h, --help         display this help and exit\n"
         "  --version          output version information and exit\n"
         "It reads no settings file and no environment variables.\n"
         "Exit status: 0 when stopped (quit, end of standard input, SIGTERM, SIGINT),\n"
         "1 when the pty or the sense file cannot be made, 2 for a bad command line.\n";
}

}  // namespace jvsboard
