#include "cabinet_board.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "sim/jvs/board/board_process.h"
#include "sim/jvs/jvs_bus.h"

namespace cabsim {

namespace {

constexpr int kMainBoard = 1;

class InProcessBoard : public CabinetBoard {
 public:
  explicit InProcessBoard(jvssim::JvsBus& bus) : bus_(bus) {}
  void set_switch_word(uint32_t word) override { bus_.set_switch_word(kMainBoard, word); }
  void set_switch_word(int node, uint32_t word) override { bus_.set_switch_word(node, word); }
  void set_coin(int slot, uint16_t count) override { bus_.set_coin(kMainBoard, slot, count, 0); }
  void set_analog(int channel, uint16_t value) override { bus_.set_analog(kMainBoard, channel, value); }
  uint16_t output_word() override { return bus_.output_word(kMainBoard); }
  std::array<uint16_t, 6> analog_outputs() override { return bus_.analog_outputs(kMainBoard); }
  uint16_t coin_count(int slot) override { return bus_.coin_count(kMainBoard, slot); }
  void insert_card(const std::string& id) override {
    jvssim::Card card;
    card.id = id;
    bus_.insert_card(card);
  }
  bool card_at_mouth() override { return bus_.card_position() == jvssim::CardPosition::Mouth; }
  void take_card() override { bus_.take_card(); }

 private:
  jvssim::JvsBus& bus_;
};

// Every change is one control line; an answer other than "ok" is shown, as
// the board's own words, and the run goes on (the steps that depend on it
// then fail visibly).
class ProcessBoard : public CabinetBoard {
 public:
  explicit ProcessBoard(jvsboard::BoardProcess& board) : board_(board) {}
  void set_switch_word(uint32_t word) override { run("switch 1 " + std::to_string(word)); }
  void set_switch_word(int node, uint32_t word) override {
    run("switch " + std::to_string(node) + " " + std::to_string(word));
  }
  void set_coin(int slot, uint16_t count) override {
    run("coin 1 " + std::to_string(slot) + " " + std::to_string(count));
  }
  void set_analog(int channel, uint16_t value) override {
    run("analog 1 " + std::to_string(channel) + " " + std::to_string(value));
  }
  uint16_t output_word() override { return static_cast<uint16_t>(numbers("get outputs 1", 1)[0]); }
  std::array<uint16_t, 6> analog_outputs() override {
    const auto v = numbers("get outputs 1", 7);
    std::array<uint16_t, 6> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint16_t>(v[i + 1]);
    return out;
  }
  uint16_t coin_count(int slot) override {
    return static_cast<uint16_t>(numbers("get coin 1 " + std::to_string(slot), 1)[0]);
  }
  void insert_card(const std::string& id) override { run("card insert " + id); }
  bool card_at_mouth() override { return board_.command("get card") == "ok mouth"; }
  void take_card() override { run("card take"); }

 private:
  void run(const std::string& line) {
    const std::string answer = board_.command(line);
    if (answer != "ok") std::printf("  jvs-board: \"%s\" -> %s\n", line.c_str(), answer.c_str());
  }
  // The first n numbers of an "ok ..." answer; zeros where it has fewer.
  std::vector<long> numbers(const std::string& line, size_t n) {
    std::vector<long> values(n, 0);
    const std::string answer = board_.command(line);
    // rfind() from position 0 can match only at the start, so this is a prefix test. The n zeros
    // returned on a refusal keep the callers' fixed indexes valid.
    if (answer.rfind("ok", 0) != 0) {
      std::printf("  jvs-board: \"%s\" -> %s\n", line.c_str(), answer.c_str());
      return values;
    }
    std::istringstream in(answer.substr(2));
    // Reading stops at the first thing that is not a number. With n = 7, an answer of "ok 12 5"
    // gives 12, 5 and five zeros.
    for (size_t i = 0; i < n && (in >> values[i]); ++i) {
    }
    return values;
  }

  jvsboard::BoardProcess& board_;
};

}  // namespace

std::unique_ptr<CabinetBoard> board_in_process(jvssim::JvsBus& bus) { return std::make_unique<InProcessBoard>(bus); }

std::unique_ptr<CabinetBoard> board_of_process(jvsboard::BoardProcess& board) {
  return std::make_unique<ProcessBoard>(board);
}

}  // namespace cabsim
