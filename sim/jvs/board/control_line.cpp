/*
 * Turns one line of control text into a checked ControlCommand, or into the reason it is refused,
 * and cuts a byte stream into such lines. A table pairs the leading words of each command with its
 * verb and a list of argument specs, and a single routine walks that list, so a new command mostly
 * needs a new row. Parsing keeps no state between lines; the splitter does, because a line may
 * arrive over several feeds.
 */
#include "sim/jvs/board/control_line.h"

#include <limits>

namespace jvsboard {
namespace {

// Upper bounds of the counts and times a controller can ask for: large enough
// for any test, small enough that nothing downstream overflows.
constexpr int64_t kMaxCount = 1'000'000;
constexpr int64_t kMaxLateMs = 60'000;
constexpr int64_t kMaxCardSteps = 10'000;
// JVS values on the wire.
constexpr int64_t kMaxSwitchWord = 0xFFFFFFFF;
constexpr int64_t kMaxCoinCount = 0x3FFF;  // 14 bits; the top two carry the condition
constexpr int64_t kMaxCoinCondition = 3;
constexpr int64_t kMaxWord16 = 0xFFFF;
constexpr int64_t kMaxCommandCode = 0xFF;
constexpr int64_t kFirstReaderCommand = 0x6D;
constexpr int64_t kLastReaderCommand = 0x72;
constexpr int64_t kMaxReaderStatus = 0xFF;
// The one negative lower bound in the table, and so the one value for which parse_number's '-'
// leads to an accepted command.
constexpr int64_t kReaderStatusNormal = -1;
// How much of a controller's word an error quotes back.
constexpr size_t kMaxQuoted = 40;

enum class Arg {
  Node,    // a chain position
  Number,  // into values[], in order
  OnOff,   // into on
  CardId,  // into card_id
};

// min and max are consulted for Node and Number alone; the other kinds check their word by its
// text.
struct ArgSpec {
  Arg kind;
  const char* name;  // as the usage and the errors call it
  int64_t min = 0;
  int64_t max = 0;
  bool optional = false;  // only the last argument; a number then defaults to min
};

// A row may hold at most three Number arguments, because parse_arguments fills
// ControlCommand::values without a bounds check. "coin" already uses all three: SLOT, COUNT and
// COND.
struct CommandSpec {
  std::vector<std::string_view> words;
  Verb verb;
  std::vector<ArgSpec> args;
};

const ArgSpec kNode{Arg::Node, "N", 1, kMaxNodePosition};
const ArgSpec kOnOff{Arg::OnOff, "on|off"};
const ArgSpec kCount{Arg::Number, "COUNT", 0, kMaxCount};

// Built on the first call and shared afterwards. The first row whose words match wins; no row's
// words are a prefix of another's, so the order is free. Should that change, the longer row has to
// come first.
const std::vector<CommandSpec>& grammar() {
  static const std::vector<CommandSpec> table = {
      {{"switch"}, Verb::Switch, {kNode, {Arg::Number, "WORD", 0, kMaxSwitchWord}}},
      {{"coin"},
       Verb::Coin,
       {kNode,
        {Arg::Number, "SLOT", 1, 2},
        {Arg::Number, "COUNT", 0, kMaxCoinCount},
        {Arg::Number, "COND", 0, kMaxCoinCondition, true}}},
      {{"analog"}, Verb::Analog, {kNode, {Arg::Number, "CH", 1, 8}, {Arg::Number, "VALUE", 0, kMaxWord16}}},
      {{"screen"}, Verb::Screen, {kNode, {Arg::Number, "X", 0, kMaxWord16}, {Arg::Number, "Y", 0, kMaxWord16}}},
      {{"card", "insert"}, Verb::CardInsert, {{Arg::CardId, "ID", 0, 0, true}}},
      {{"card", "take"}, Verb::CardTake, {}},
      {{"card", "jam"}, Verb::CardJam, {kOnOff}},
      {{"card", "autotake"}, Verb::CardAutoTake, {kOnOff}},
      {{"card", "steps"}, Verb::CardSteps, {{Arg::Number, "N", 1, kMaxCardSteps}}},
      {{"reader", "busy"}, Verb::ReaderBusy, {{Arg::Number, "N", 0, kMaxCount}}},
      {{"reader", "errors"}, Verb::ReaderErrors, {{Arg::Number, "N", 0, kMaxCount}}},
      {{"reader", "status"}, Verb::ReaderStatus, {{Arg::Number, "S", kReaderStatusNormal, kMaxReaderStatus}}},
      {{"reader", "hang"}, Verb::ReaderHang, {kOnOff}},
      {{"fault", "checksum"}, Verb::FaultChecksum, {kNode, kCount}},
      {{"fault", "status3"}, Verb::FaultStatus3, {kNode, kCount}},
      {{"fault", "silent"}, Verb::FaultSilent, {kNode, kOnOff}},
      {{"fault", "foreign"}, Verb::FaultForeign, {kNode, kCount}},
      {{"fault", "late"}, Verb::FaultLate, {kNode, {Arg::Number, "MS", 0, kMaxLateMs}, kCount}},
      {{"fault", "badreport"}, Verb::FaultBadReport, {kNode, {Arg::Number, "CMD", 0, kMaxCommandCode}}},
      {{"sense", "drop"}, Verb::SenseDrop, {kOnOff}},
      {{"sense", "stuck"}, Verb::SenseStuck, {kOnOff}},
      {{"get", "address"}, Verb::GetAddress, {kNode}},
      {{"get", "outputs"}, Verb::GetOutputs, {kNode}},
      {{"get", "card"}, Verb::GetCard, {}},
      {{"get", "coin"}, Verb::GetCoin, {kNode, {Arg::Number, "SLOT", 1, 2}}},
      {{"get", "decreases"}, Verb::GetDecreases, {kNode}},
      {{"get", "stats"}, Verb::GetStats, {}},
      {{"get", "frames"}, Verb::GetFrames, {}},
      {{"get", "reader"}, Verb::GetReader, {{Arg::Number, "CMD", kFirstReaderCommand, kLastReaderCommand}}},
      {{"get", "dropped"}, Verb::GetDropped, {}},
      {{"clear"}, Verb::Clear, {}},
      {{"quit"}, Verb::Quit, {}},
  };
  return table;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The words are views into line, so they are valid only as long as the caller's text.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    // Trailing blanks leave start at the end of the line; without this test they would add an
    // empty word.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// A controller's word fit to quote in a one-line answer.
std::string quoted(std::string_view word) {
  std::string out = "'";
  // At most 40 bytes are copied, so with the dots and both quotes the result stays within 45
  // characters.
  for (size_t i = 0; i < word.size() && i < kMaxQuoted; ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  if (word.size() > kMaxQuoted) out += "...";
  out += "'";
  return out;
}

// Decimal, or hex after 0x; a leading '-' only on decimal.
std::optional<int64_t> parse_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    if (negative) return std::nullopt;
    base = 16;
    text.remove_prefix(2);
  }
  // Catches an empty word as well as a bare "-" or "0x", whose prefixes have been removed by now.
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Tested before multiplying, since signed overflow is undefined. In decimal,
    // 922337203685477580 may still take a final 7, which gives the int64_t maximum, but a final 8
    // lowers the limit to 922337203685477579 and the word is refused.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  // value is at most the int64_t maximum, so negating it cannot overflow.
  return negative ? -value : value;
}

ParsedLine refuse(std::string why) {
  ParsedLine parsed;
  parsed.error = std::move(why);
  return parsed;
}

// The argument words after a command's own words.
ParsedLine parse_arguments(const CommandSpec& spec, const std::vector<std::string_view>& args) {
  ControlCommand command;
  command.verb = spec.verb;
  // Counts Number arguments only, so the node takes no slot: "fault late 1 300 2" gives node 1 and
  // values {300, 2, 0}.
  size_t next_value = 0;
  size_t i = 0;
  for (const ArgSpec& a : spec.args) {
    // Out of words: "coin 1 2 5" still yields a command, with values {2, 5, 0}, while "coin 1 2"
    // stops at "missing COUNT". An omitted card ID leaves card_id empty.
    if (i == args.size()) {
      if (!a.optional) return refuse(std::string("missing ") + a.name);
      if (a.kind == Arg::Number) command.values[next_value++] = a.min;
      continue;
    }
    const std::string_view word = args[i++];
    switch (a.kind) {
      case Arg::Node:
      case Arg::Number: {
        const auto value = parse_number(word);
        if (!value) return refuse(std::string(a.name) + " is not a number: " + quoted(word));
        // Checked on the full 64-bit value, before the node is narrowed to int below.
        if (*value < a.min || *value > a.max) {
          return refuse(std::string(a.name) + " out of range " + std::to_string(a.min) + ".." + std::to_string(a.max) +
                        ": " + quoted(word));
        }
        if (a.kind == Arg::Node) {
          command.node = static_cast<int>(*value);
        } else {
          command.values[next_value++] = *value;
        }
        break;
      }
      case Arg::OnOff:
        if (word == "on") {
          command.on = true;
        } else if (word == "off") {
          command.on = false;
        } else {
          return refuse(std::string("expected on or off: ") + quoted(word));
        }
        break;
      case Arg::CardId:
        if (!is_card_id(word)) {
          return refuse("card id must be " + std::to_string(kCardIdLength) + " printable characters: " + quoted(word));
        }
        command.card_id = std::string(word);
        break;
    }
  }
  // Surplus words refuse the whole line: "card take now" answers "unexpected 'now'".
  if (i < args.size()) return refuse("unexpected " + quoted(args[i]));
  ParsedLine parsed;
  parsed.command = std::move(command);
  return parsed;
}

}  // namespace

ParsedLine parse_control_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::vector<std::string_view> words = split_words(line);
  if (words.empty()) return refuse("empty line");
  for (const CommandSpec& spec : grammar()) {
    // Keeps words[k] in range below. A lone "card" skips the two-word rows and ends up as an
    // unknown command.
    if (words.size() < spec.words.size()) continue;
    bool match = true;
    for (size_t k = 0; k < spec.words.size() && match; ++k) match = words[k] == spec.words[k];
    if (!match) continue;
    // A matching row settles the result: if its arguments are bad, that error is returned and no
    // later row is tried.
    return parse_arguments(
        spec, std::vector<std::string_view>(words.begin() + static_cast<long>(spec.words.size()), words.end()));
  }
  std::string what = quoted(words[0]);
  // Joined before quoting, so the length limit covers both words together and "get foo" is
  // reported as 'get foo'.
  if (words.size() > 1) what = quoted(std::string(words[0]) + " " + std::string(words[1]));
  return refuse("unknown command " + what);
}

bool is_card_id(std::string_view text) {
  if (text.size() != kCardIdLength) return false;
  for (char c : text) {
    // Bytes from 0x80 up fail whether char is signed or not: as negative values they fall under
    // the first test, otherwise under the second.
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

std::string line_too_long_error() { return "line longer than " + std::to_string(kMaxControlLine) + " bytes"; }

// Bytes after the last newline stay in pending_ for the next call, so a command split across two
// reads comes out whole. out is only appended to; emptying it is up to the caller.
void ControlLineSplitter::feed(const char* bytes, size_t n, std::vector<Line>& out) {
  for (size_t i = 0; i < n; ++i) {
    const char c = bytes[i];
    if (c == '\n') {
      Line line;
      line.too_long = overlong_;
      // line.text is new and empty, so the swap hands over the bytes without copying them.
      if (!overlong_) line.text.swap(pending_);
      pending_.clear();
      overlong_ = false;
      out.push_back(std::move(line));
      continue;
    }
    if (overlong_) continue;
    // Reached only by a byte beyond the limit: 1024 bytes and then a newline still make a valid
    // line. A carriage return counts here, as it is removed only in parsing.
    if (pending_.size() == kMaxControlLine) {
      overlong_ = true;
      pending_.clear();
      continue;
    }
    pending_.push_back(c);
  }
}

void ControlLineSplitter::finish(std::vector<Line>& out) {
  // Input that ended in a newline leaves nothing pending, so no extra empty line is reported.
  if (pending_.empty() && !overlong_) return;
  Line line;
  line.too_long = overlong_;
  if (!overlong_) line.text.swap(pending_);
  pending_.clear();
  overlong_ = false;
  out.push_back(std::move(line));
}

}  // namespace jvsboard
