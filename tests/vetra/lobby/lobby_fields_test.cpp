// The field mechanism of the lobby request classes: the bounded copies and
// integer texts, and one walk over every class's field tables (geometry,
// the first state, the generic read, and each named accessor against the
// protocol's own list of the fields).
#include "vetra/lobby/lobby_fields.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "lobby_subjects.h"
#include "platform/codepage.h"
#include "vetra/lobby/eucjp.h"
#include "vetra/lobby/lobby_xml_reader.h"

namespace {

using lobbytest::Level;
using lobbytest::Subject;

// Turns a UTF-8 literal of this file into CP932 bytes. The widths of the cases below count those
// bytes: a hiragana takes two, a half-width katakana one.
std::string sjis(const char* utf8) { return plat::utf8_to_cp932(utf8); }

// Width is the number of bytes a slot may hold before its closing zero, so a slot of width 16
// takes 17 bytes. Width 0 still writes the zero and gives an empty text.
TEST(LobbyFields, TextCopiesAreCutToTheWidthAndAlwaysEnded) {
  struct Case {
    std::string in;
    int width;
    std::string out;
  };
  // The third kana case: "a" and six kana are 1 + 12 = 13 bytes. A plain cut at 12 would leave the
  // first half of the last kana, so the copy ends after 11 bytes instead and the last byte goes
  // unused.
  const Case cases[] = {
      {"4410000000000001", 16, "4410000000000001"},
      {"44100000000000019", 16, "4410000000000001"},
      {"", 4, ""},
      {"abc", 0, ""},
      // Shift_JIS characters go whole or not at all.
      {sjis("あいうえおかき"), 12, sjis("あいうえおか")},
      {sjis("aあいうえおか"), 12, sjis("aあいうえお")},
      {sjis("ｱｲｳ"), 2, sjis("ｱｲ")},
      {std::string("ab\x82"), 12, "ab"},  // a lead byte without its pair
  };
  for (const auto& c : cases) {
    char field[64];
    // With no zero in the field beforehand, the end that std::string finds below can only be the
    // one CopyText wrote.
    std::memset(field, 'X', sizeof field);
    lobby_fields::CopyText(field, c.width, c.in.c_str());
    EXPECT_EQ(std::string(field), c.out) << c.in << " / " << c.width;
  }
  // A null source counts as an empty text: the old content has to go, not stay as it was.
  char field[8] = "kept";
  lobby_fields::CopyText(field, 7, nullptr);
  EXPECT_STREQ(field, "");
}

// The number is printed in full first and then cut like a text, so the leading digits stay and the
// sign uses up one place: -12345 at width 4 is "-123". INT_MIN needs 11 characters, which is just
// what the fields of width 11 hold.
TEST(LobbyFields, IntegersAreSignedDecimalCutToTheWidth) {
  struct Case {
    long long value;
    int width;
    const char* out;
  };
  const Case cases[] = {
      {0, 4, "0"},
      {17, 11, "17"},
      {-5, 4, "-5"},
      {12345, 4, "1234"},
      {-12345, 4, "-123"},
      {123, 2, "12"},
      {INT_MIN, 11, "-2147483648"},
      {INT_MAX, 11, "2147483647"},
  };
  for (const auto& c : cases) {
    char field[16];
    lobby_fields::SetInt(field, c.width, c.value);
    EXPECT_STREQ(field, c.out) << c.value << " / " << c.width;
  }
}

// The argument list of a request: the lines of the list asked for, in
// their order, values read from the block; one argument too many is left
// out (never written past the list) and said so, and the list stays closed.
TEST(LobbyFields, ArgumentListsTakeTheirLinesInOrderAndStayBounded) {
  struct Block {
    char a[4];
    char b[4][3];
  };
  // Each line gives the list it belongs to, the argument's name and the byte offset of its value.
  // For b2 that is 4 + 1 * 3 = 7, the second entry of b, which holds "q". The "other" line sits
  // between the two "put" lines to show that it is passed over without breaking their order.
  const lobby_fields::Send sends[] = {
      {"put", "first", offsetof(Block, a)},
      {"get", "other", offsetof(Block, a)},
      {"put", "b2", offsetof(Block, b) + 1 * sizeof(Block::b[0])},
  };
  Block block{"xyz", {"p", "q", "r", "s"}};
  lobby_fields::Args args;
  // The pair added by hand comes first and the lines picked by Sends follow it. The result
  // alternates name and value, so three pairs fill places 0 to 5 and the null that closes the list
  // is at 6.
  args.Add("id", "7").Sends(sends, "put", &block);
  const char* const* list = args.get();
  // A hard stop, because the lines below index into the list and would read beyond its end if a
  // pair were missing.
  ASSERT_TRUE(args.complete());
  EXPECT_STREQ(list[0], "id");
  EXPECT_STREQ(list[1], "7");
  EXPECT_STREQ(list[2], "first");
  EXPECT_STREQ(list[3], "xyz");
  EXPECT_STREQ(list[4], "b2");
  EXPECT_STREQ(list[5], "q");
  EXPECT_EQ(list[6], nullptr);

  // Exactly kMaxPairs still counts as complete; the flag turns with the first pair that finds no
  // room.
  lobby_fields::Args full;
  for (size_t i = 0; i < lobby_fields::Args::kMaxPairs; ++i) full.Add("n", "v");
  EXPECT_TRUE(full.complete());
  full.Add("one", "more");
  EXPECT_FALSE(full.complete());
  // The closing null stays at 2 * kMaxPairs, and the last pair is still the "n" put there by the
  // loop, not the rejected "one".
  EXPECT_EQ(full.get()[2 * lobby_fields::Args::kMaxPairs], nullptr);
  EXPECT_STREQ(full.get()[2 * lobby_fields::Args::kMaxPairs - 2], "n");
}

// Leading white space is skipped, one sign is accepted, and reading ends at the first character
// that is no digit. In "- 5" the blank follows the sign directly, so there are no digits and the
// answer is 0.
TEST(LobbyFields, IntegerGettersFollowAtoi) {
  const std::pair<const char*, int> cases[] = {
      {"17", 17},
      {"  -42x", -42},
      {"+8", 8},
      {"", 0},
      {"abc", 0},
      {"0012", 12},
      {"\t\n 5", 5},
      {"- 5", 0},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      // Beyond the int range atoi is undefined; the getters hold the limits.
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(lobby_fields::ToInt(text), value) << text;
  EXPECT_EQ(lobby_fields::ToInt(nullptr), 0);
}

// ------------------------------------------------------------ the walk

// The fields of every record block as the lobby protocol defines them,
// written out here rather than taken from the .def lists that generate the
// classes: name, the element read and sent, width in characters, kind and
// setter, in the order of the block.  A .def line with a wrong width, kind,
// element or setter, or out of its place, fails against these.

enum class Setter { kNone, kGenerated, kOwn };

// Checks one level's named accessors and its table against the statements.
class Walker {
 public:
  // A walker belongs to one level: its place counter starts at 0 and is never set back, so each
  // level needs a new one.
  explicit Walker(const Level& level) : level_(level) {}

  // One field; got is the text getter's answer.
  void Field(const char* name, const char* element, const char* got, int width, lobby_fields::Kind kind,
             Setter setter) {
    const lobby_fields::Field* f = Next(name);
    // Next has already reported the failure; going on would read through a null pointer.
    if (f == nullptr) return;
    EXPECT_EQ(f->count, 1) << Where(name);
    EXPECT_STREQ(f->element, element) << Where(name);
    Check(*f, name, width, kind, setter);
    // Compares the two addresses, not the texts. Many slots hold equal texts here, mostly empty
    // ones, so a getter that answered with a neighbouring slot would pass a comparison of texts.
    EXPECT_EQ(got, f->Slot(level_.block, 0)) << Where(name) << ": the getter is not the table's slot";
  }
  // Numbered entries: format is the printf format of their elements.
  void Entries(const char* name, const char* format, int count, int width, lobby_fields::Kind kind, Setter setter) {
    // Takes no getter answer, so for numbered entries the walk checks the table line alone. Their
    // offsets and the printed element names are covered by CheckGeometry.
    const lobby_fields::Field* f = Next(name);
    if (f == nullptr) return;
    EXPECT_EQ(f->count, count) << Where(name);
    EXPECT_STREQ(f->element, format) << Where(name);
    Check(*f, name, width, kind, setter);
  }
  // Writes a slot directly (the object is the test's own).
  void Write(const char* name, const char* text) {
    // Goes past the setters, so that integer getters can also be tried on fields that have none.
    // The ASSERT leaves only this function; the walk itself goes on with its next statement.
    const lobby_fields::Field* f = Find(name);
    ASSERT_NE(f, nullptr);
    lobby_fields::CopyText(const_cast<char*>(f->Slot(level_.block, 0)), f->width, text);
  }
  // Reads the slot through the table and not through the getter, so a setter that writes to a
  // different place than the table names is noticed.
  void Expect(const char* name, const std::string& text) {
    const lobby_fields::Field* f = Find(name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(f->Slot(level_.block, 0)), text) << Where(name);
  }
  // 300 characters, longer than the widest field stated below (254), so a setter given this text
  // has to cut it.
  const char* Long() const { return long_.c_str(); }
  // Statements made; the table must have exactly as many fields.
  size_t stated() const { return next_; }

 private:
  // The table's field at the place of the next statement, which must be
  // the one named.
  const lobby_fields::Field* Next(const char* name) {
    // Counts the statement even when the field is not found. One field missing from the table, or
    // one too many in it, therefore also shifts the fields after it and they report "out of its
    // place".
    const size_t at = next_++;
    const lobby_fields::Field* f = Find(name);
    EXPECT_NE(f, nullptr) << Where(name) << ": not in the table";
    if (f == nullptr) return nullptr;
    // The distance from the table's first field is the field's index: the third statement must
    // find its field at 2.
    EXPECT_EQ(static_cast<size_t>(f - level_.table->begin()), at) << Where(name) << ": out of its place";
    return f;
  }
  void Check(const lobby_fields::Field& f, const char* name, int width, lobby_fields::Kind kind, Setter setter) {
    EXPECT_EQ(f.width, width) << Where(name);
    EXPECT_EQ(f.kind, kind) << Where(name);
    // The table only knows whether there is a setter. kGenerated and kOwn are the same to it; the
    // difference decides which WALK_SET_ macro tries the setter.
    EXPECT_EQ(f.settable, setter != Setter::kNone) << Where(name);
  }
  // Field names repeat between tables (player_id is in several), so a name means something only
  // within this walker's table.
  const lobby_fields::Field* Find(const char* name) const {
    for (const auto& f : *level_.table) {
      if (std::strcmp(f.name, name) == 0) return &f;
    }
    return nullptr;
  }
  std::string Where(const char* name) const { return std::string(level_.table->owner) + "::" + name; }

  Level level_;
  size_t next_ = 0;
  const std::string long_ = std::string(300, 'w');
};

// The statements.  setter: rw (Set_<name> as for every field), ro (none),
// own (the class's own rule, tested with the class).  The generated setter
// is tried with a value longer than the stated width.
#define TEXT(name, width, setter) TEXT_AS(name, #name, width, setter)
// Expects the request as o and the walker as w in the surrounding function. The stated width is
// held against two sources, the table's line and the size of the member in the block, since either
// could be wrong alone. The setter word is pasted into macro names and picks both the expected
// Setter and the code that tries it.
#define TEXT_AS(name, element, width, setter)                                                   \
  w.Field(#name, element, o.Get_##name(), width, lobby_fields::kText, WALK_SETTER_##setter);    \
  EXPECT_EQ(lobby_fields::WidthOf(o.FieldBlock().name), width) << #name << ": the slot's size"; \
  WALK_SET_##setter##_text(name, width)
#define INT(name, width, setter) INT_AS(name, #name, width, setter)
// The sample " -42x" is five characters long. A field of width 4 keeps " -42", which still reads
// as -42, so the same check fits both widths in use. The slot is emptied again before the setter,
// if there is one to try, gets its turn.
#define INT_AS(name, element, width, setter)                                                    \
  w.Field(#name, element, o.Get_##name(), width, lobby_fields::kInt, WALK_SETTER_##setter);     \
  EXPECT_EQ(lobby_fields::WidthOf(o.FieldBlock().name), width) << #name << ": the slot's size"; \
  w.Write(#name, " -42x");                                                                      \
  EXPECT_EQ(o.GetInt_##name(), -42) << #name;                                                   \
  w.Write(#name, "");                                                                           \
  WALK_SET_##setter##_int(name, width)
// Neither this nor INTS has a setter step: for "own" entries the walk only states that a setter
// exists.
#define TEXTS(name, format, count, width, setter) \
  w.Entries(#name, format, count, width, lobby_fields::kText, WALK_SETTER_##setter)
#define INTS(name, format, count, width, setter) \
  w.Entries(#name, format, count, width, lobby_fields::kInt, WALK_SETTER_##setter)

#define WALK_SETTER_rw Setter::kGenerated
#define WALK_SETTER_ro Setter::kNone
#define WALK_SETTER_own Setter::kOwn
// Nothing to run: a "ro" field has no setter to call, and an "own" setter follows rules these
// general values might not fit.
#define WALK_SET_ro_text(name, width)
#define WALK_SET_ro_int(name, width)
#define WALK_SET_own_text(name, width)
#define WALK_SET_own_int(name, width)
// The long value must fill the width exactly, then null must empty the field, which also leaves it
// as it was before the walk.
#define WALK_SET_rw_text(name, width)       \
  o.Set_##name(w.Long());                   \
  w.Expect(#name, std::string(width, 'w')); \
  o.Set_##name(nullptr);                    \
  w.Expect(#name, "");
// INT_MIN shows the cut: whole at width 11, "-214" at width 4. The 7 that follows must replace it
// completely, with no digits left behind. The slot ends as "0" and not empty, so the check of the
// first state has to come before the walk.
#define WALK_SET_rw_int(name, width)                            \
  o.Set_##name(INT_MIN);                                        \
  w.Expect(#name, std::string("-2147483648").substr(0, width)); \
  o.Set_##name(7);                                              \
  w.Expect(#name, "7");                                         \
  EXPECT_EQ(o.GetInt_##name(), 7) << #name;                     \
  o.Set_##name(0);

using WalkFn = void (*)(CLobbyRequest&, Walker&);

// The five fields every play record begins with.
#define RECORD_HEAD(player_id_setter)   \
  INT(player_id, 11, player_id_setter); \
  INT(tenpo_id, 11, ro);                \
  TEXT(tenpo_name, 32, ro);             \
  TEXT(prefecture_name, 48, ro);        \
  TEXT(play_date, 19, ro)

// The cast goes through for CLobbyCard and for a class derived from it, and throws std::bad_cast
// for an unrelated one. In all these functions the order of the statements is part of the check,
// so a new field has to be added at its place in the block.
void Walk_CLobbyCard(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyCard&>(r);
  TEXT(card_id, 16, rw);
  TEXT(old_card_id, 16, rw);
  INT(status, 4, rw);
  TEXT(create_date, 19, rw);
  INT(create_tenpo_id, 11, rw);
  TEXT(last_play_date, 19, rw);
  INT(last_play_tenpo_id, 11, ro);
  TEXT(modify_date, 19, ro);
  INT(modify_tenpo_id, 11, rw);
  INT(limit_count, 11, rw);
  INT(player_id, 11, rw);
  TEXT(player_name, 12, rw);
  INT(character_id, 4, rw);
  INT(job_id, 4, rw);
  INT(skin_id, 4, rw);
  INT(continue_flag, 4, rw);
}
void Walk_CLobbyPlayer(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyPlayer&>(r);
  INT(player_id, 11, rw);
  TEXT(create_card_id, 16, rw);
  TEXT(player_name, 12, rw);
  INT(character_id, 4, rw);
  INT(job_id, 4, rw);
  INT(skin_id, 4, rw);
  INT(class_id, 4, rw);
  INT(level_id, 4, rw);
  TEXT(create_date, 19, rw);
  TEXT(modify_date, 19, rw);
  TEXT(web_modify_date, 19, rw);
  INT(camp_id, 11, rw);
  INT(wallet_id, 11, rw);
}
void Walk_CLobbyChara(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyChara&>(r);
  // Stands for mission01 to mission12, two characters each. With their zeros the entries take 12 *
  // 3 = 36 bytes of the block.
  TEXTS(mission, "mission%02d", 12, 2, ro);
  TEXTS(story, "story%02d", 10, 2, ro);
  TEXTS(message, "message%02d_message", 24, 64, ro);
  INT(flag_slot, 4, rw);
  INTS(weapon_id, "slot%1d_weapon_id", 8, 11, ro);
  INTS(color_id, "slot%1d_color_id", 8, 11, ro);
  INT(custom_skin_id, 11, ro);
  INT(custom_emblem_id, 11, ro);
  INT(prize_money, 11, rw);
  // From here to the end of the class the setters have rules of their own; the walk tries only the
  // integer getters of these four.
  INT(mission_id, 4, own);
  INT(story_id, 4, own);
  INT(play_flag, 4, own);
  INT(clear_flag, 4, own);
}
void Walk_CLobbyChapter(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyChapter&>(r);
  INT(chapter_id, 11, ro);
  TEXT(chapter_name, 24, ro);
  TEXT(chapter_name_e, 32, ro);
}
void Walk_CLobbyMission(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyMission&>(r);
  INT(mission_id, 11, ro);
  TEXT(mission_name, 32, ro);
  TEXT(mission_name_e, 48, ro);
  INT(useflag, 4, ro);
}
void Walk_CLobbyEntry(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyEntry&>(r);
  INT(player_id, 11, ro);
  INT(nc_player_id, 11, ro);
  INT(tenpo_id, 11, ro);
  INT(entry_time, 11, ro);
  INT(matching_id, 11, ro);
  INT(wait_time, 11, ro);
  INT(check_time, 11, ro);
  INT(wait_timeout, 11, ro);
  INT(character_id, 4, rw);
  INT(job_id, 4, rw);
  INT(skin_id, 4, rw);
  INT(class_id, 4, rw);
  INT(team_id, 11, rw);
  // Stated as text although the other ids here are integers, so no integer getter is asked for.
  TEXT(leader_player_id, 11, ro);
}
void Walk_CLobbyMatching(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyMatching&>(r);
  INT(matching_id, 11, ro);
  INT(matching_time, 11, ro);
  INT(create_player_id, 11, ro);
  INT(red_cnt, 11, ro);
  INT(blue_cnt, 11, ro);
  // The field's name and its elements differ: entry 0 of slot_player_id is read from player1_id,
  // entry 7 from player8_id.
  INTS(slot_player_id, "player%d_id", 8, 11, ro);
  INT(world_id, 11, ro);
  TEXT(ip_addr, 15, ro);
  INT(port, 11, ro);
  TEXT(play_date, 19, ro);
  INT(battle_point, 11, ro);
  INT(damage_point, 11, ro);
  INT(win_num, 11, ro);
  INT(lose_num, 11, ro);
  INT(draw_num, 11, ro);
  INT(winwin_num, 11, ro);
  INT(max_winwin_num, 11, ro);
  INT(defeat_num, 11, ro);
  INT(tag_num, 11, ro);
  INT(mvp_num, 11, ro);
  INT(restart_num, 11, ro);
  INT(comeback_num, 11, ro);
  INT(monthly, 11, ro);
  INT(tenpo_id, 11, ro);
  INT(entry_time, 11, ro);
  TEXT(tenpo_name, 32, ro);
  TEXT(prefecture_name, 48, ro);
  INT(sum_damage_point, 11, ro);
  INT(sum_win_num, 11, ro);
  INT(sum_defeat_num, 11, ro);
  INT(sum_tag_num, 11, ro);
  INT(sum_restart_num, 11, ro);
  INT(history_num, 11, ro);
  INT(custom_skin_id, 11, ro);
  INT(custom_emblem_id, 11, ro);
}
void Walk_CLobbyEvent(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyEvent&>(r);
  INT(event_id, 11, ro);
  TEXT(event_name, 40, ro);
  TEXT(entry_charajob, 10, ro);
  TEXT(entry_skin, 2, ro);
  INT(score_type, 4, ro);
  // The widest field of the walk; texts used to provoke a cut must stay longer than this.
  TEXT(image_url, 254, ro);
  TEXT(register_date, 19, ro);
  INT(register_unixtime, 11, ro);
  TEXT(event_flag, 11, ro);
}
void Walk_CLobbyMapSchedule(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyMapSchedule&>(r);
  INT(map_schedule_id, 11, ro);
  TEXT(map_date, 19, ro);
  INT(map_id, 11, ro);
  TEXT(map_name, 32, ro);
}
void Walk_CLobbyGameserver(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyGameserver&>(r);
  TEXT(max, 4, ro);
  TEXT(min, 4, ro);
}
void Walk_CLobbyWorldserver(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyWorldserver&>(r);
  TEXT(max, 4, ro);
  TEXT(min, 4, ro);
}
void Walk_CLobbyRankingDemo(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyRankingDemo&>(r);
  INT(rank, 11, ro);
  INT(player_id, 11, ro);
  TEXT(player_name, 12, ro);
  INT(character_id, 4, ro);
  INT(skin_id, 4, ro);
  TEXT(skin_name, 8, ro);
  INT(job_id, 4, ro);
  TEXT(job_name, 32, ro);
  TEXT(class_name, 12, ro);
  TEXT(level_name, 8, ro);
  INT(custom_skin_id, 11, ro);
  INT(custom_emblem_id, 11, ro);
  TEXT(tenpo_name, 32, ro);
  TEXT(prefecture_name, 48, ro);
  TEXT(play_date, 19, ro);
  INT(rank_prev, 11, ro);
  TEXT(end_date, 19, ro);
}
void Walk_CLobbyRankingDemoBattle(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyRankingDemoBattle&>(r);
  INT(win_num, 11, ro);
  INT(lose_num, 11, ro);
  INT(battle_point, 11, ro);
  // Width 4 in this class, while CLobbyMatching and CLobbyRecordBattle have 11 for a field of the
  // same name.
  INT(monthly, 4, ro);
  INT(comeback_num, 11, ro);
  INT(defeat_num, 11, ro);
  INT(mvp_num, 11, ro);
  INT(max_winwin_num, 11, ro);
}
void Walk_CLobbyRankingDemoBattleEvent(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyRankingDemoBattleEvent&>(r);
  INT(battle_point, 11, ro);
  INT(defeat_num, 11, ro);
  INT(tag_num, 11, ro);
  INT(mvp_num, 11, ro);
  INT(comeback_num, 11, ro);
  INT(sg, 11, ro);
}
void Walk_CLobbyRankingDemoBattleSingleTotal(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyRankingDemoBattleSingleTotal&>(r);
  INT(high_score, 11, ro);
}
void Walk_CLobbyRankingDemoCampMonthlyBP(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyRankingDemoCampMonthlyBP&>(r);
  INT(camp_id, 11, ro);
  TEXT(owner_name, 12, ro);
  INT(win_num, 11, ro);
  INT(lose_num, 11, ro);
  INT(battle_point, 11, ro);
  INT(comeback_num, 11, ro);
  INT(defeat_num, 11, ro);
  INT(mvp_num, 11, ro);
  INT(sg, 11, ro);
  // Since o has this class's type, Get_rank_prev must answer with this level's slot; the address
  // check in Walker::Field tells the two copies apart. CheckGeometry looks for doubles within one
  // table, so the repeated element is no clash.
  INT(rank_prev, 11, ro);  // a second copy of the common column, same element
}
void Walk_CLobbyRankingDemoMission(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyRankingDemoMission&>(r);
  INT(high_score, 11, ro);
  INT(clear_time, 11, ro);
}
void Walk_CLobbyRankingDemoMissionTotal(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyRankingDemoMissionTotal&>(r);
  INT(clear_mission, 4, ro);
}
void Walk_CLobbyRankingDemoStory(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyRankingDemoStory&>(r);
  INT(high_score, 11, ro);
  INT(clear_time, 11, ro);
}
void Walk_CLobbyRankingDemoStoryTotal(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyRankingDemoStoryTotal&>(r);
  INT(clear_chapter, 4, ro);
}
void Walk_CLobbyRecordBattle(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyRecordBattle&>(r);
  // Takes places 0 to 4 of the table, which puts battle_point at 5.
  RECORD_HEAD(rw);
  INT(battle_point, 11, rw);
  INT(damage_point, 11, rw);
  INT(win_num, 11, ro);
  INT(lose_num, 11, ro);
  INT(draw_num, 11, ro);
  INT(winwin_num, 11, ro);
  INT(max_winwin_num, 11, ro);
  INT(defeat_num, 11, rw);
  INT(tag_num, 11, rw);
  INT(mvp_num, 11, ro);
  INT(restart_num, 11, rw);
  INT(comeback_num, 11, ro);
  INT(monthly, 11, ro);
  INT(gold_num, 11, ro);
  INT(silver_num, 11, ro);
  INT(bronze_num, 11, ro);
  INT(battle_result, 4, rw);
  INT(mvp_flag, 4, rw);
  INT(comeback_flag, 4, rw);
}
void Walk_CLobbyRecordBattleEvent(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyRecordBattleEvent&>(r);
  RECORD_HEAD(rw);
  INT(battle_point, 11, rw);
  INT(defeat_num, 11, rw);
  INT(tag_num, 11, rw);
  INT(mvp_num, 11, ro);
  INT(comeback_num, 11, ro);
  INT(sg, 11, rw);
  INT(mvp_flag, 4, rw);
  INT(comeback_flag, 4, rw);
  INT(event_id, 11, rw);
}
void Walk_CLobbyRecordBattleHistory(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyRecordBattleHistory&>(r);
  RECORD_HEAD(rw);
  INT(damage_point, 11, rw);
  INT(win_num, 11, ro);
  INT(defeat_num, 11, rw);
  INT(tag_num, 11, rw);
  INT(restart_num, 11, rw);
  // Width 11 here but 4 in CLobbyRecordBattle: equal names in two record classes do not mean equal
  // slots.
  INT(battle_result, 11, rw);
  INT(matching_id, 11, rw);
  INT(rank, 11, rw);
  INT(sum_damage_point, 11, ro);
  INT(sum_win_num, 11, ro);
  INT(sum_defeat_num, 11, ro);
  INT(sum_tag_num, 11, ro);
  INT(sum_restart_num, 11, ro);
  INT(history_num, 11, ro);
}
void Walk_CLobbyRecordBattleSingle(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyRecordBattleSingle&>(r);
  RECORD_HEAD(rw);
  INT(map_id, 11, rw);
  INT(level_id, 11, rw);
  INT(high_score, 11, rw);
}
void Walk_CLobbyRecordMission(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyRecordMission&>(r);
  RECORD_HEAD(rw);
  INT(high_score, 11, rw);
  INT(clear_time, 11, rw);
  INT(clear_numS, 11, ro);
  INT(clear_numM, 11, ro);
  INT(play_numS, 11, ro);
  INT(play_numM, 11, ro);
  INT(top_num, 11, ro);
  INT(defeat_num, 11, rw);
  INT(death_num, 11, rw);
  INT(clear_flag, 4, rw);
  INT(top_flag, 4, rw);
  INT(sm_flag, 4, rw);
  INT(mission_id, 4, rw);
}
void Walk_CLobbyRecordStory(CLobbyRequest& r, Walker& w) {
  auto& o = dynamic_cast<CLobbyRecordStory&>(r);
  RECORD_HEAD(rw);
  INT(high_score, 11, rw);
  INT(clear_time, 11, rw);
  // Elements score1 to score5, and time1 to time5 on the next line.
  INTS(score, "score%d", 5, 11, own);
  INTS(time, "time%d", 5, 11, own);
  // The element is called "continue", a C++ keyword that cannot name a member, so the accessor's
  // name and the element are stated separately.
  INT_AS(continue_num, "continue", 11, rw);
  INT(story_id, 4, rw);
}

// Finds the walk for a table by the table's address, the same pointer a Level carries. A new class
// needs both its function and its line here; without the line the test stops at that class's
// level.
const std::map<const lobby_fields::Table*, WalkFn>& Walks() {
#define WALK_ENTRY(Class) \
  { &Class::kFields, &Walk_##Class }
  static const std::map<const lobby_fields::Table*, WalkFn> walks = {
      WALK_ENTRY(CLobbyCard),
      WALK_ENTRY(CLobbyPlayer),
      WALK_ENTRY(CLobbyChara),
      WALK_ENTRY(CLobbyChapter),
      WALK_ENTRY(CLobbyMission),
      WALK_ENTRY(CLobbyEntry),
      WALK_ENTRY(CLobbyMatching),
      WALK_ENTRY(CLobbyEvent),
      WALK_ENTRY(CLobbyMapSchedule),
      WALK_ENTRY(CLobbyGameserver),
      WALK_ENTRY(CLobbyWorldserver),
      WALK_ENTRY(CLobbyRankingDemo),
      WALK_ENTRY(CLobbyRankingDemoBattle),
      WALK_ENTRY(CLobbyRankingDemoBattleEvent),
      WALK_ENTRY(CLobbyRankingDemoBattleSingleTotal),
      WALK_ENTRY(CLobbyRankingDemoCampMonthlyBP),
      WALK_ENTRY(CLobbyRankingDemoMission),
      WALK_ENTRY(CLobbyRankingDemoMissionTotal),
      WALK_ENTRY(CLobbyRankingDemoStory),
      WALK_ENTRY(CLobbyRankingDemoStoryTotal),
      WALK_ENTRY(CLobbyRecordBattle),
      WALK_ENTRY(CLobbyRecordBattleEvent),
      WALK_ENTRY(CLobbyRecordBattleHistory),
      WALK_ENTRY(CLobbyRecordBattleSingle),
      WALK_ENTRY(CLobbyRecordMission),
      WALK_ENTRY(CLobbyRecordStory),
  };
#undef WALK_ENTRY
  return walks;
}

// A distinct two-character code per element, then padding far beyond any
// width: a slot shows which element it was read from, cut to its width.
std::string ValueFor(int n) {
  // Two digits in base 62: 0 gives "00", 61 gives "0z", 62 gives "10", so the codes differ for the
  // first 62 * 62 = 3844 elements. Two characters are also the narrowest width stated above, so
  // the code survives the cut in each field, and letters and digits need no escaping in XML.
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string v = {digits[(n / 62) % 62], digits[n % 62]};
  return v + std::string(300, '7');
}

// The slots a table's geometry gives must lie inside the block, one after
// another without overlap; names and elements are unique.
void CheckGeometry(const lobby_fields::Table& t) {
  // Ordered by offset, so the overlap check below does not depend on the order of the table's
  // lines.
  std::map<size_t, size_t> spans;  // offset -> end
  std::set<std::string> names;
  std::set<std::string> elements;
  char element[64];
  for (const auto& f : t) {
    SCOPED_TRACE(std::string(t.owner) + "::" + f.name);
    EXPECT_GT(f.width, 0);
    EXPECT_GE(f.count, 1);
    // Each entry takes its width and one byte for the closing zero: eight entries of width 11
    // cover 8 * 12 = 96 bytes.
    const size_t end = f.offset + static_cast<size_t>(f.count) * (static_cast<size_t>(f.width) + 1);
    EXPECT_LE(end, t.block_size);
    spans[f.offset] = end;
    EXPECT_TRUE(names.insert(f.name).second) << "twice";
    for (int i = 0; i < f.count; ++i) {
      // The set keeps a string of its own, so the buffer can be written again for the next entry.
      EXPECT_TRUE(elements.insert(lobby_fields::ElementName(f, i, element, sizeof element)).second) << element;
      // The name of an entry is its format printed with the entry's number.
      char printed[64];
      if (f.count == 1) {
        std::snprintf(printed, sizeof printed, "%s", f.element);
      } else {
        // Entries are counted from 0 in the code and from 1 in the protocol: i = 0 with
        // "slot%1d_weapon_id" is slot1_weapon_id.
        std::snprintf(printed, sizeof printed, f.element, i + 1);
      }
      EXPECT_STREQ(element, printed);
    }
  }
  size_t last_end = 0;
  for (const auto& [offset, end] : spans) {
    // A gap between two fields is accepted; a start before the end of the field in front is not.
    EXPECT_GE(offset, last_end) << t.owner << ": fields overlap";
    last_end = end;
  }
}

// Reads a table into a block of its own from an answer that holds every
// element of the table with a distinct over-long value.
void CheckGenericRead(const lobby_fields::Table& t) {
  // The answer also carries the elements of fields that are not read. If such a field still shows
  // its old text afterwards, that is because the reader left it alone, not because there was
  // nothing to read.
  std::string xml = "<lobby><status>3</status><record id=\"walk\">";
  std::map<std::string, std::string> values;
  char element[64];
  int n = 0;
  for (const auto& f : t) {
    for (int i = 0; i < f.count; ++i) {
      const std::string name = lobby_fields::ElementName(f, i, element, sizeof element);
      values[name] = ValueFor(n++);
      xml += "<" + name + ">" + values[name] + "</" + name + ">";
    }
  }
  xml += "</record></lobby>";
  CLobbyXmlReader reader;
  reader.LoadAnswer(xml.c_str());

  // The block begins without a single zero byte, and every slot then gets "unread" cut to its
  // width ("unre" at width 4), so a slot that was skipped can be told from one that was emptied.
  std::vector<char> block(t.block_size, '\x55');
  for (const auto& f : t) {
    for (int i = 0; i < f.count; ++i) lobby_fields::CopyText(f.Slot(block.data(), i), f.width, "unread");
  }
  lobby_fields::ReadRecord(reader, "walk", t, block.data(), lobby_fields::kAll);
  for (const auto& f : t) {
    for (int i = 0; i < f.count; ++i) {
      const std::string name = lobby_fields::ElementName(f, i, element, sizeof element);
      // The second element of a table has the code "01", so at width 4 its field must hold "0177".
      // A field with no bit set in reads keeps the marker.
      const std::string expected = f.reads != 0 ? values[name].substr(0, static_cast<size_t>(f.width))
                                                : std::string("unread").substr(0, f.width);
      EXPECT_EQ(std::string(f.Slot(block.data(), i)), expected) << t.owner << "::" << name;
    }
  }
  // A record that is not there empties every field read, and only those.
  lobby_fields::ReadRecord(reader, "elsewhere", t, block.data(), lobby_fields::kAll);
  // The fields read still held their values from the first pass, so an empty text here means that
  // this call cleared them.
  for (const auto& f : t) {
    for (int i = 0; i < f.count; ++i) {
      EXPECT_EQ(std::string(f.Slot(block.data(), i)), f.reads != 0 ? "" : std::string("unread").substr(0, f.width))
          << t.owner << "::" << f.name;
    }
  }
}

// The order within a class matters: the first state is checked on the fresh object, because the
// walks then write into its fields.
TEST(LobbyFields, EveryClassAndEveryFieldTable) {
  std::set<const lobby_fields::Table*> tables;
  for (const auto& cls : lobbytest::AllClasses()) {
    SCOPED_TRACE(cls.name);
    Subject s = cls.make("127.0.0.1", 9);
    // Without levels the loop below would run zero times and the class would pass unchecked.
    ASSERT_FALSE(s.levels.empty());
    ASSERT_TRUE(s.AllTerminated());
    // The first state: empty fields, but the character's mission and story
    // entries, which begin as "00".
    for (const auto& [name, text] : s.Texts()) {
      // Matches the whole name with two digits at the end, so CLobbyChara::mission01 is expected
      // as "00" while CLobbyChara::mission_id must be empty like the rest.
      const bool entry = std::regex_match(name, std::regex("CLobbyChara::(mission|story)[0-9][0-9]"));
      EXPECT_EQ(text, entry ? "00" : "") << name;
    }
    for (const Level& level : s.levels) {
      const auto walk = Walks().find(level.table);
      // Has to stop the test here, as the end iterator must not be followed below.
      ASSERT_NE(walk, Walks().end()) << level.table->owner << " has no accessor walk";
      Walker w(level);
      // Gets the whole request, not the level; the walk casts it to the class that owns the table.
      walk->second(*s.request, w);
      // Catches fields at the end of the table that no statement names; surplus fields further up
      // already show as shifted places.
      EXPECT_EQ(w.stated(), level.table->size) << level.table->owner << ": fields the protocol does not have";
      // True only the first time a table turns up. Geometry and the generic read depend on the
      // table alone and run once, while the accessors are walked again in each class that has the
      // level.
      if (tables.insert(level.table).second) {
        CheckGeometry(*level.table);
        CheckGenericRead(*level.table);
      }
    }
    // Looked at again after the over-long values: a setter that wrote beyond its width would have
    // overwritten a closing zero.
    EXPECT_TRUE(s.AllTerminated());
  }
  // Every list was walked.
  EXPECT_EQ(tables.size(), Walks().size());
}

}  // namespace
