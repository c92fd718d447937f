// The reply-section parser: what each section stores and how far it moves.
#include "vekman/reply_parser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A negative `used` means parsing has to stop; otherwise it is the number of reply bytes the
// section took, the report byte included.
struct Parsed {
  int used;
  int latch;
  vek::NodeRecord rec;
};

// Takes `rec` by value, so a caller's record keeps its old contents, and starts `latch` at 0, so
// an error from one case cannot leak into the next.
Parsed parse(const Bytes& cmd, const Bytes& reply, vek::NodeRecord rec = {}) {
  int latch = 0;
  const int used = vek::parse_reply_section(rec, latch, cmd.data(), cmd.size(), reply.data(), reply.size());
  return {used, latch, rec};
}

TEST(ReplyParser, EachSectionStoresItsDataAndReportsItsLength) {
  {
    // One report byte plus four data bytes gives 5; the first data byte lands in the top bits, so
    // 80 10 03 40 becomes 0x80100340.
    const auto p = parse({0x20, 0x01, 0x03}, {0x01, 0x80, 0x10, 0x03, 0x40});
    EXPECT_EQ(p.used, 5);
    EXPECT_EQ(p.rec.switch_word, 0x80100340u);
  }
  {
    const auto p = parse({0x21, 0x02}, {0x01, 0x40, 0x05, 0x00, 0x07});
    EXPECT_EQ(p.used, 5);
    EXPECT_EQ(p.rec.coin[0], 0x4005);
    EXPECT_EQ(p.rec.coin[1], 0x0007);
  }
  {
    // One slot asked: one value, three bytes; slot 2 untouched.
    vek::NodeRecord before;
    before.coin[1] = 0x1234;
    const auto p = parse({0x21, 0x01}, {0x01, 0x00, 0x09}, before);
    EXPECT_EQ(p.used, 3);
    EXPECT_EQ(p.rec.coin[0], 9);
    EXPECT_EQ(p.rec.coin[1], 0x1234);
  }
  {
    Bytes reply = {0x01};
    // Channel `ch` sends 0x10 * ch as its high byte and 0xE0 as its low byte, so channel 7 reads
    // 0x70E0; 1 + 8 * 2 bytes makes 17.
    for (int ch = 0; ch < 8; ++ch) reply.insert(reply.end(), {static_cast<uint8_t>(0x10 * ch), 0xE0});
    const auto p = parse({0x22, 0x08}, reply);
    EXPECT_EQ(p.used, 17);
    EXPECT_EQ(p.rec.analog[0], 0x00E0);
    EXPECT_EQ(p.rec.analog[7], 0x70E0);
  }
  {
    const auto p = parse({0x25, 0x01}, {0x01, 0x01, 0x02, 0x03, 0x04});
    EXPECT_EQ(p.used, 5);
    EXPECT_EQ(p.rec.screen_x, 0x0102);
    EXPECT_EQ(p.rec.screen_y, 0x0304);
  }
  {
    vek::NodeRecord pending;
    pending.coin_dec[0] = 3;
    pending.coin_dec[1] = 4;
    // The slot number in the command counts from 1: slot 2 is `coin_dec[1]`, which drops from 4 to
    // 0 on a good report while slot 1 keeps its 3.
    const auto p = parse({0x30, 0x02, 0x00, 0x04}, {0x01}, pending);
    EXPECT_EQ(p.used, 1);
    EXPECT_EQ(p.rec.coin_dec[0], 3);
    EXPECT_EQ(p.rec.coin_dec[1], 0);
  }
  // These commands are answered by the report byte alone, so the trailing 0xAA must be left for
  // the next section.
  for (const Bytes& out :
       {Bytes{0x32, 0x02, 0x00, 0x40}, Bytes(14, 0x33), Bytes{0x6E}, Bytes{0x6F, 0x00}, Bytes{0x71, 1, 2, 3, 4}}) {
    EXPECT_EQ(parse(out, {0x01, 0xAA}).used, 1) << int(out[0]);
  }
  {
    const auto p = parse({0x6D}, {0x01, 0xFF});
    EXPECT_EQ(p.used, 2);
    EXPECT_EQ(p.rec.card.status, 0xFF);
  }
  {
    const auto p = parse({0x70}, {0x01, 0xDE, 0xAD, 0xBE, 0xEF});
    EXPECT_EQ(p.used, 5);
    EXPECT_EQ(p.rec.card.serial[3], 0xEF);
  }
  {
    Bytes reply = {0x01};
    for (char c : std::string("4410123456789012")) reply.push_back(static_cast<uint8_t>(c));
    const auto p = parse({0x72}, reply);
    EXPECT_EQ(p.used, 17);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.rec.card.card_id), 16), "4410123456789012");
  }
}

TEST(ReplyParser, ABadReportLatchesTheErrorAndCountsOneByte) {
  for (const Bytes& cmd : {Bytes{0x20, 0x01, 0x03}, Bytes{0x21, 0x02}, Bytes{0x22, 0x08}, Bytes{0x25, 0x01},
                           Bytes{0x30, 0x01, 0x00, 0x01}, Bytes{0x32, 0x02, 0, 0}, Bytes{0x6D}, Bytes{0x72}}) {
    vek::NodeRecord before;
    // A non-zero marker: the 0xFF bytes after the bad report must not replace it.
    before.switch_word = 0x11;
    const auto p = parse(cmd, {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, before);
    EXPECT_EQ(p.used, 1) << int(cmd[0]);
    EXPECT_EQ(p.latch, vek::kReplyErrorLatched) << int(cmd[0]);
    EXPECT_EQ(p.rec.switch_word, 0x11u);
  }
}

TEST(ReplyParser, StopsAtUnknownCommandsAndShortReplies) {
  EXPECT_LT(parse({0x40}, {0x01, 0x00}).used, 0);
  EXPECT_LT(parse({0x6A}, {0x01, 0x00}).used, 0);
  EXPECT_LT(parse({0x20, 0x01, 0x03}, {}).used, 0);
  // A section cut short by the end of the reply is not read past the end.
  const auto p = parse({0x22, 0x08}, {0x01, 0x12, 0x34});
  EXPECT_LT(p.used, 0);
  // Stays 0 although the first channel's two bytes did arrive.
  EXPECT_EQ(p.rec.analog[0], 0);
  // Sixteen bytes are one short of the 17 needed for the report and the card id.
  EXPECT_LT(parse({0x72}, Bytes(16, 0x01)).used, 0);
  // A coin request naming 255 slots needs 511 bytes; a reply never has them.
  EXPECT_LT(parse({0x21, 0xFF}, Bytes(254, 0x01)).used, 0);
}

}  // namespace
