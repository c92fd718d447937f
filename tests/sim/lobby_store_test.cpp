// The lobby with state behind the simulated operator service, driven over
// HTTP with the cabinet's query shapes: the card road (check, registration,
// reads), records stored and read back, card statuses and uses, rankings,
// events and schedules, battle matching, persistence in a file, refused
// requests, faults of the service, and requests from several threads.
#include "sim/service/lobby_store.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <pugixml.hpp>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/service/operator_service.h"

namespace {

using svcsim::LobbyStore;
using svcsim::OperatorService;
using Args = std::vector<std::pair<std::string, std::string>>;

// 2024-05-10 12:00:00 in Japan.
constexpr std::int64_t kNow = 1715310000;
// kNow as the lobby writes it: 03:00 UTC plus nine hours, with no zone in the text. Records dated
// by the fixture's clock must carry exactly this string.
const char kNowText[] = "2024-05-10 12:00:00";

// EUC-JP bytes as the cabinet sends them.
const std::string kTokyo = "\xC5\xEC\xB5\xFE";                  // 東京
// Four characters of two bytes each, all bytes above 0x7F, so every one of them travels as %xx.
const std::string kStore = "\xA5\xBB\xA5\xF3\xA5\xBF\xA1\xBC";  // センター
// In EUC-JP 0x8E introduces a half-width katakana, so this too is two bytes, though of another
// kind than those in kTokyo.
const std::string kHalfWidthKa = "\x8E\xB6";                    // ｶ
// Indexed by job_id - 1. These are UTF-8 in the source, so they need converting before they are
// compared with an answer, which is in EUC-JP.
const char* const kJobNames[] = {"レンジャー", "スナイパー", "ソルジャー", "エンジニア", "メディック"};
// Indexed by class_id - 1: class 1 is "Class-E" and class 10 "Master-SSS".
const char* const kClassNames[] = {"Class-E",  "Class-D",   "Class-C",  "Class-B",   "Class-A",
                                   "Class-AA", "Class-AAA", "Master-S", "Master-SS", "Master-SSS"};

// The cabinet's value encoding: letters, digits and $-_.!*'(), as they
// are, a space as '+', every other byte as %xx in lower case.
std::string encode(const std::string& bytes) {
  static const char keep[] = "$-_.!*'(),";
  std::string out;
  // The bytes are taken as unsigned because plain char may be signed: 0xC5 would then widen to a
  // negative number and no longer print as %c5.
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        (c != 0 && std::string(keep).find(static_cast<char>(c)) != std::string::npos)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      // A literal plus is not in the kept set and goes out as %2b, so a '+' in the result can only
      // mean a space.
      out += '+';
    } else {
      // Room for the percent sign, two digits and the terminating zero.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02x", c);
      out += hex;
    }
  }
  return out;
}

// A lobby answer read back: the status and each record by id.
struct Answer {
  int status = -1;  // -1: no answer, or no status element
  // In the order of the document, with repeats kept. The map below sorts its keys as text, "10"
  // before "2", so checks of order have to use this list.
  std::vector<std::string> ids;
  // Record id, then field name, then the field's text.
  std::map<std::string, std::map<std::string, std::string>> records;

  // Looks in the map, which only gets an entry when a record has at least one field; an empty
  // record shows up in `ids` alone.
  bool has(const std::string& id) const { return records.count(id) > 0; }
  // A missing record or field gives a marker such as "<no record 13>" instead of an exception, so
  // a failed comparison prints what was absent and the test goes on.
  std::string at(const std::string& id, const std::string& name) const {
    const auto r = records.find(id);
    if (r == records.end()) return "<no record " + id + ">";
    const auto v = r->second.find(name);
    return v == r->second.end() ? "<no " + name + ">" : v->second;
  }
};

// Turns a body into an Answer. An empty body, which get_raw() returns for any failed request, does
// not parse and leaves the status at -1. A refusal by the lobby is different: it parses and has
// status 0.
Answer read_answer(const std::string& body) {
  Answer a;
  pugi::xml_document doc;
  // Bytes as they are: the text is EUC-JP, compared byte for byte.
  if (!doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8)) return a;
  const pugi::xml_node root = doc.document_element();
  const pugi::xml_node status = root.child("status");
  // A missing status element keeps the -1; status text that is not a number reads as 0.
  if (status) a.status = std::atoi(status.text().get());
  for (pugi::xml_node r : root.children("record")) {
    const std::string id = r.attribute("id").value();
    a.ids.push_back(id);
    // Two records with the same id would be merged here, the later value of a field winning.
    for (pugi::xml_node v : r.children()) a.records[id][v.name()] = v.text().get();
  }
  return a;
}

// Each test gets a service and a store of its own. Requests go through real HTTP to the service,
// which hands them to the attached store; the tests also call the store directly to seed it, force
// states and take snapshots.
class LobbyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test starts on a store that
    // did not open.
    ASSERT_TRUE(store.ok()) << store.error();
    // Time stands still at kNow, so dates can be compared exactly. It also means that anything
    // ordered by time ties, and the store's second criterion decides.
    store.set_clock([] { return kNow; });
    store.attach(service);
    // Port 0 lets the system pick a free one; get_raw() asks the service which it was.
    ASSERT_TRUE(service.start("127.0.0.1", 0));
  }

  // The parameters sent with each cabinet request. The store name and address are more than
  // decoration: they come back as tenpo_name and prefecture_name in the records a request writes.
  std::string common() const {
    return "game=Durnholt&ver=0014&country=J&mac=" + encode("00:1A:2B:3C:4D:5E") + "&ip=" + encode("10.0.0.7") +
           "&vetra_tenpo_name=" + encode(kStore) + "&vetra_tenpo_addr=" + encode(kTokyo);
  }

  // Takes a target that is already encoded, so that a test can send broken escapes or oversized
  // values which call() would tidy up.
  std::string get_raw(const std::string& target) {
    // A client per request keeps nothing between calls, so several threads can use this at once,
    // and a restarted service is simply connected to anew.
    httplib::Client client("127.0.0.1", service.port());
    client.set_connection_timeout(10);
    client.set_read_timeout(30);
    const auto res = client.Get(target);
    // No connection or an error page: no answer at all.
    return res && res->status == 200 ? res->body : std::string();
  }

  // Sends one lobby command and reads its answer. Only the argument values are encoded; program,
  // command and argument names go out as they are.
  Answer call(const std::string& program, const std::string& cmd, const Args& args = {}) {
    std::string target = "/zeflobby/" + program + ".cgi?" + common() + "&cmd=" + cmd;
    for (const auto& kv : args) target += "&" + kv.first + "=" + encode(kv.second);
    return read_answer(get_raw(target));
  }

  // Registers a card and returns its player id.
  int register_card(const std::string& card, const std::string& name = kTokyo) {
    // Fixed character 2, job 3 and skin 1; tests that care about these register the card
    // themselves.
    const Answer e =
        call("LobbyCard", "entry",
             {{"card_id", card}, {"player_name", name}, {"character_id", "2"}, {"job_id", "3"}, {"skin_id", "1"}});
    EXPECT_EQ(e.status, 1) << card;
    // The player id is fetched with a second request. If the card has no record, the marker text
    // from at() converts to 0, which is no valid player id.
    const Answer c = call("LobbyCard", "get", {{"card_id", card}});
    return std::atoi(c.at(card, "player_id").c_str());
  }

  OperatorService service;
  LobbyStore store;
};

// Follows one card from unknown to registered, then reads the player behind it and a first battle
// record, and ends with a second registration that must be refused.
TEST_F(LobbyStoreTest, ANewCardIsUnknownThenRegisteredThenKnown) {
  const std::string card = "4410000000000001";
  const Answer before = call("LobbyCard", "check", {{"card_id", card}});
  EXPECT_EQ(before.status, 1);  // answered: the card has status 0, not registered
  EXPECT_EQ(before.at(card, "status"), "0");
  EXPECT_EQ(before.at(card, "player_id"), "0");

  // The name mixes two-byte kanji with a half-width katakana, six bytes in all, and has to come
  // back unchanged.
  const Answer entry = call("LobbyCard", "entry",
                            {{"card_id", card},
                             {"player_name", kTokyo + kHalfWidthKa},
                             {"character_id", "2"},
                             {"job_id", "4"},
                             {"skin_id", "2"}});
  EXPECT_EQ(entry.status, 1);

  const Answer after = call("LobbyCard", "check", {{"card_id", card}});
  EXPECT_EQ(after.status, 1);
  EXPECT_EQ(after.at(card, "status"), "1");
  EXPECT_EQ(after.at(card, "limit_count"), std::to_string(svcsim::kDefaultCardUses));
  // The date comes from the store's clock, which the fixture has fixed at kNow.
  EXPECT_EQ(after.at(card, "create_date"), kNowText);
  // The cabinet's shop has been recorded as well, so the card refers to a shop id other than 0.
  EXPECT_NE(after.at(card, "create_tenpo_id"), "0");
  const std::string player = after.at(card, "player_id");
  // The id is the key for everything below, so going on without one would be pointless.
  ASSERT_NE(player, "0");

  // From here on the records are keyed by player id and no longer by card id.
  const Answer chara = call("LobbyChara", "get", {{"player_id", player}});
  EXPECT_EQ(chara.status, 1);
  EXPECT_EQ(chara.at(player, "player_name"), kTokyo + kHalfWidthKa);
  EXPECT_EQ(chara.at(player, "create_card_id"), card);
  EXPECT_EQ(chara.at(player, "character_id"), "2");
  EXPECT_EQ(chara.at(player, "job_id"), "4");
  EXPECT_EQ(chara.at(player, "skin_id"), "2");
  // A mission or story not yet played reads "00". Once played it reads its own number in two
  // digits, such as "11" in mission11.
  EXPECT_EQ(chara.at(player, "mission12"), "00");
  EXPECT_EQ(chara.at(player, "story10"), "00");
  EXPECT_EQ(chara.at(player, "message24_message"), "");
  EXPECT_EQ(chara.at(player, "slot8_color_id"), "0");

  // The store the records name is the cabinet's, in its own bytes.
  EXPECT_EQ(call("LobbyRecordBattle", "put",
                 {{"player_id", player},
                  {"battle_point", "10"},
                  {"damage_point", "0"},
                  {"defeat_num", "0"},
                  {"tag_num", "0"},
                  {"restart_num", "0"},
                  {"battle_result", "0"},
                  {"mvp_flag", "0"},
                  {"comeback_flag", "0"}})
                .status,
            1);
  // prefecture_name holds the address parameter of the request, and both texts must match byte for
  // byte in EUC-JP.
  const Answer battle = call("LobbyRecordBattle", "get", {{"player_id", player}});
  EXPECT_EQ(battle.at(player, "tenpo_name"), kStore);
  EXPECT_EQ(battle.at(player, "prefecture_name"), kTokyo);

  // A registered card cannot be registered again.
  EXPECT_EQ(call("LobbyCard", "entry",
                 {{"card_id", card}, {"player_name", "X"}, {"character_id", "1"}, {"job_id", "1"}, {"skin_id", "1"}})
                .status,
            0);
}

// Each case: a put, then the get that reads it back, and what it must hold.
TEST_F(LobbyStoreTest, APutIsReadBackByItsGet) {
  // A case pairs the command that writes with the one that reads, as the names differ between
  // them: an event's `money` is read as `sg`, and a single battle is found under map and level,
  // "12:2".
  struct Case {
    const char* name;
    std::string program, put_cmd;
    Args put;  // "P" stands for the player id
    std::string get_cmd;
    Args get;
    std::string record;  // "P": the player id
    // Only the fields listed are compared. Flags turn into counters on the way: battle_result 3
    // gives win_num 1, and sm_flag 1 puts a mission play into the M counters while the S ones stay
    // 0.
    std::map<std::string, std::string> expect;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"player", "LobbyPlayer", "put", {{"player_id", "P"}, {"class_id", "4"}, {"level_id", "17"}},
       "get", {{"player_id", "P"}}, "P", {{"class_id", "4"}, {"level_id", "17"}, {"player_name", kTokyo}}},
      {"character after a mission clear", "LobbyChara", "put",
       {{"player_id", "P"}, {"class_id", "2"}, {"level_id", "3"}, {"mission_id", "11"}, {"story_id", ""},
        {"play_flag", "1"}, {"clear_flag", "1"}, {"flag_slot", "4"}, {"money", "250"}},
       "get", {{"player_id", "P"}}, "P",
       {{"mission11", "11"}, {"mission10", "00"}, {"story01", "00"}, {"flag_slot", "4"}, {"prize_money", "250"},
        {"class_id", "2"}, {"level_id", "3"}}},
      {"character after a story play", "LobbyChara", "put",
       {{"player_id", "P"}, {"class_id", "1"}, {"level_id", "1"}, {"mission_id", ""}, {"story_id", "10"},
        {"play_flag", "1"}, {"clear_flag", "0"}, {"flag_slot", "2"}, {"money", ""}},
       "get", {{"player_id", "P"}}, "P", {{"story10", "10"}, {"mission01", "00"}, {"prize_money", "0"}}},
      {"battle", "LobbyRecordBattle", "put",
       {{"player_id", "P"}, {"battle_point", "120"}, {"damage_point", "800"}, {"defeat_num", "5"}, {"tag_num", "2"},
        {"restart_num", "1"}, {"battle_result", "3"}, {"mvp_flag", "1"}, {"comeback_flag", "0"}},
       "get", {{"player_id", "P"}}, "P",
       {{"battle_point", "120"}, {"damage_point", "800"}, {"win_num", "1"}, {"lose_num", "0"}, {"defeat_num", "5"},
        {"tag_num", "2"}, {"restart_num", "1"}, {"mvp_num", "1"}, {"comeback_num", "0"}, {"monthly", "120"},
        {"play_date", kNowText}, {"tenpo_name", kStore}}},
      {"versus battle", "LobbyRecordBattleVs", "put",
       {{"player_id", "P"}, {"battle_point", "30"}, {"damage_point", "1"}, {"defeat_num", "0"}, {"tag_num", "0"},
        {"restart_num", "0"}, {"battle_result", "1"}, {"mvp_flag", "0"}, {"comeback_flag", "1"}},
       "get", {{"player_id", "P"}}, "P",
       {{"battle_point", "30"}, {"lose_num", "1"}, {"win_num", "0"}, {"comeback_num", "1"}}},
      {"event battle: money read as sg", "LobbyRecordBattleEvent", "put",
       {{"player_id", "P"}, {"battle_point", "40"}, {"defeat_num", "3"}, {"tag_num", "1"}, {"mvp_flag", "1"},
        {"comeback_flag", "1"}, {"money", "700"}, {"event_id", "5"}},
       "get", {{"player_id", "P"}, {"event_id", "5"}}, "P",
       {{"battle_point", "40"}, {"defeat_num", "3"}, {"tag_num", "1"}, {"mvp_num", "1"}, {"comeback_num", "1"},
        {"sg", "700"}, {"event_id", "5"}}},
      {"history sum", "LobbyRecordBattleHistory", "put",
       {{"player_id", "P"}, {"damage_point", "300"}, {"defeat_num", "4"}, {"tag_num", "2"}, {"restart_num", "1"},
        {"battle_result", "3"}, {"matching_id", "77"}, {"rank", "2"}},
       "getSum", {{"player_id", "P"}}, "P",
       {{"sum_damage_point", "300"}, {"sum_win_num", "1"}, {"sum_defeat_num", "4"}, {"sum_restart_num", "1"},
        {"history_num", "1"}, {"matching_id", "77"}, {"rank", "2"}, {"play_date", kNowText}}},
      {"single battle, keyed map:level", "LobbyRecordBattleSingle", "put",
       {{"player_id", "P"}, {"map_id", "12"}, {"level_id", "2"}, {"high_score", "9100"}},
       "getAll", {{"player_id", "P"}, {"map_id", "12"}}, "12:2",
       {{"high_score", "9100"}, {"map_id", "12"}, {"level_id", "2"}, {"tenpo_name", kStore}}},
      {"mission, multi play", "LobbyRecordMission", "put",
       {{"player_id", "P"}, {"high_score", "5000"}, {"clear_time", "6150"}, {"defeat_num", "20"}, {"death_num", "1"},
        {"clear_flag", "1"}, {"top_flag", "1"}, {"sm_flag", "1"}, {"mission_id", "4"}},
       "getAll", {{"player_id", "P"}}, "4",
       {{"high_score", "5000"}, {"clear_time", "6150"}, {"clear_numM", "1"}, {"clear_numS", "0"}, {"play_numM", "1"},
        {"play_numS", "0"}, {"top_num", "1"}, {"defeat_num", "20"}, {"death_num", "1"}}},
      {"story, stages interleaved", "LobbyRecordStory", "put",
       {{"story_id", "3"}, {"player_id", "P"}, {"high_score", "777"}, {"clear_time", "3233"}, {"score1", "11"},
        {"time1", "1234"}, {"score2", "22"}, {"time2", "1000"}, {"score3", "33"}, {"time3", "999"}, {"score4", "0"},
        {"time4", "0"}, {"score5", "0"}, {"time5", "0"}, {"continue", "2"}},
       "getAll", {{"player_id", "P"}}, "3",
       {{"high_score", "777"}, {"clear_time", "3233"}, {"score1", "11"}, {"time1", "1234"}, {"score3", "33"},
        {"time3", "999"}, {"continue", "2"}}},
  };
  // clang-format on
  svcsim::EventSeed event;
  // The event must exist first, since a battle put for an unknown event is refused.
  event.event_id = 5;
  ASSERT_TRUE(store.set_event(event));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new card for each case keeps totals from adding up across cases. Counting from 10 keeps
    // the suffix at two digits and the card id at sixteen characters.
    const std::string player = std::to_string(register_card("44200000000001" + std::to_string(10 + n++)));
    // Works on a copy of the arguments, so the table stays as written. Only a value that is
    // exactly "P" is replaced.
    const auto with_player = [&](Args args) {
      for (auto& kv : args) {
        if (kv.second == "P") kv.second = player;
      }
      return args;
    };
    EXPECT_EQ(call(c.program, c.put_cmd, with_player(c.put)).status, 1);
    const Answer got = call(c.program, c.get_cmd, with_player(c.get));
    EXPECT_EQ(got.status, 1);
    // Records of a single player are keyed by the player id, the others by what they list, such as
    // the mission number.
    const std::string record = c.record == "P" ? player : c.record;
    for (const auto& kv : c.expect) EXPECT_EQ(got.at(record, kv.first), kv.second) << kv.first;
  }
}

// A win extends the streak, while a draw or a loss ends it. For 3, 2, 3, 3, 3, 1 the streak runs
// 1, 0, 1, 2, 3, 0: it ends at 0 with a best of 3, not 4, because the draw cut off the first win.
TEST_F(LobbyStoreTest, BattleResultsCountWinsLossesAndStreaks) {
  struct Case {
    std::vector<int> results;  // 3 won, 2 draw, 1 lost
    // Expected values are text, just as the answer carries them.
    const char* win;
    const char* lose;
    const char* draw;
    const char* streak;
    const char* best;
  };
  const Case cases[] = {
      {{3, 3, 3}, "3", "0", "0", "3", "3"},
      {{3, 3, 1, 3}, "3", "1", "0", "1", "2"},
      {{3, 2, 3, 3, 3, 1}, "4", "1", "1", "0", "3"},
      {{1, 1, 0}, "0", "2", "0", "0", "0"},  // 0: no battle (a registration's starting points)
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string player = std::to_string(register_card("44110000000000" + std::to_string(10 + n++)));
    SCOPED_TRACE(player);
    for (int r : c.results) {
      // Each result is a request of its own, in order, because the streak depends on the sequence.
      ASSERT_EQ(call("LobbyRecordBattle", "put",
                     {{"player_id", player},
                      {"battle_point", "10"},
                      {"damage_point", "0"},
                      {"defeat_num", "0"},
                      {"tag_num", "0"},
                      {"restart_num", "0"},
                      {"battle_result", std::to_string(r)},
                      {"mvp_flag", "0"},
                      {"comeback_flag", "0"}})
                    .status,
                1);
    }
    const Answer a = call("LobbyRecordBattle", "get", {{"player_id", player}});
    EXPECT_EQ(a.at(player, "win_num"), c.win);
    EXPECT_EQ(a.at(player, "lose_num"), c.lose);
    EXPECT_EQ(a.at(player, "draw_num"), c.draw);
    EXPECT_EQ(a.at(player, "winwin_num"), c.streak);
    EXPECT_EQ(a.at(player, "max_winwin_num"), c.best);
    // Points are added whatever the result, even for 0: the last case ends at 30 although only two
    // battles count as lost.
    EXPECT_EQ(a.at(player, "battle_point"), std::to_string(10 * c.results.size()));
  }
}

// Forces each status in turn on one registered card and looks at both the check and the counting
// of a play.
TEST_F(LobbyStoreTest, ForcedCardStatusesAreAnswered) {
  const std::string card = "4421000000000009";
  register_card(card);
  for (int status = 0; status <= 6; ++status) {
    SCOPED_TRACE(status);
    ASSERT_TRUE(store.force_card_status(card, status));
    const Answer a = call("LobbyCard", "check", {{"card_id", card}});
    // Two statuses are in play: the answer's says that the check was understood, the record's says
    // what state the card is in. A card that cannot be played still gets a 1 here.
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(a.at(card, "status"), std::to_string(status));
    // Only a playable card has its plays counted.
    const bool playable = status == svcsim::kCardActive || status == svcsim::kCardVersionUp;
    // continue_flag 1 uses up no play, so the count of uses cannot affect later rounds of this
    // loop.
    EXPECT_EQ(call("LobbyCard", "put", {{"card_id", card}, {"continue_flag", "1"}}).status, playable ? 1 : 0);
  }
  // A status forced on a card never seen makes the card.
  ASSERT_TRUE(store.force_card_status("4410999999999999", svcsim::kCardLost));
  EXPECT_EQ(call("LobbyCard", "check", {{"card_id", "4410999999999999"}}).at("4410999999999999", "status"), "5");
  // Statuses run from 0 to 6; the values on either side are rejected.
  EXPECT_FALSE(store.force_card_status(card, 7));
  EXPECT_FALSE(store.force_card_status(card, -1));
}

// A put with continue_flag 0 takes one use and one with 1 takes none. From 2 the count goes 1, 1,
// 0 and then stays at 0 instead of turning negative.
TEST_F(LobbyStoreTest, UsesCountDownOnPlaysThatCount) {
  const std::string card = "4410000000000077";
  register_card(card);
  ASSERT_TRUE(store.set_card_uses(card, 2));
  // The flag sent, and the uses left that the next get must show.
  struct Step {
    const char* continue_flag;
    const char* uses_after;
  };
  const Step steps[] = {{"0", "1"}, {"1", "1"}, {"0", "0"}, {"0", "0"}};
  for (const Step& s : steps) {
    // Even the put that finds no uses left is accepted: the count alone does not make the lobby
    // refuse a play.
    EXPECT_EQ(call("LobbyCard", "put", {{"card_id", card}, {"continue_flag", s.continue_flag}}).status, 1);
    const Answer a = call("LobbyCard", "get", {{"card_id", card}});
    EXPECT_EQ(a.at(card, "limit_count"), s.uses_after);
    EXPECT_EQ(a.at(card, "last_play_date"), kNowText);
  }
  EXPECT_FALSE(store.set_card_uses("4410000000000078", 5));  // no such card
}

// A successful move gives the new card the player, a reference to the old card and a full count of
// uses, and leaves the old card at status 6. From any status that does not allow the command,
// nothing may change.
TEST_F(LobbyStoreTest, RenewAndVersionUpMoveTheAccount) {
  // `moves` tells whether the command is allowed from old_status.
  struct Case {
    const char* cmd;
    int old_status;
    bool moves;
  };
  const Case cases[] = {
      {"renew", svcsim::kCardActive, true},    {"renew", svcsim::kCardExpired, true},
      {"verup", svcsim::kCardVersionUp, true}, {"verup", svcsim::kCardSuspended, false},
      {"renew", svcsim::kCardLost, false},     {"renew", svcsim::kCardRetired, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " from status " + std::to_string(c.old_status));
    // Both ids use the same n; it is advanced only in the next statement, so old and new card of a
    // case share their last digits.
    const std::string old_card = "44100000000001" + std::to_string(10 + n);
    const std::string new_card = "44200000000002" + std::to_string(10 + n++);
    const int player = register_card(old_card);
    // With the old card at 0, a full count on the new one can only come from the move itself.
    ASSERT_TRUE(store.set_card_uses(old_card, 0));
    ASSERT_TRUE(store.force_card_status(old_card, c.old_status));
    // Taken after the old card is prepared, so that the later comparison covers the refused
    // command and nothing before it.
    const std::string before = store.snapshot();
    EXPECT_EQ(call("LobbyCard", c.cmd, {{"card_id", new_card}, {"old_card_id", old_card}}).status, c.moves ? 1 : 0);
    const Answer fresh = call("LobbyCard", "check", {{"card_id", new_card}});
    if (c.moves) {
      EXPECT_EQ(fresh.at(new_card, "status"), "1");
      EXPECT_EQ(fresh.at(new_card, "player_id"), std::to_string(player));
      EXPECT_EQ(fresh.at(new_card, "old_card_id"), old_card);
      EXPECT_EQ(fresh.at(new_card, "limit_count"), std::to_string(svcsim::kDefaultCardUses));
      EXPECT_EQ(call("LobbyCard", "check", {{"card_id", old_card}}).at(old_card, "status"), "6");
    } else {
      EXPECT_EQ(fresh.at(new_card, "status"), "0");
      // The check of the new card has run by now as well, so this also shows that asking about an
      // unknown card does not create it.
      EXPECT_EQ(store.snapshot(), before);
    }
  }
  // The new card must be free, and differ from the old.
  const std::string a = "4411000000000001", b = "4411000000000002";
  register_card(a);
  register_card(b);
  // Card b is already registered to another player, so nothing may be moved onto it.
  EXPECT_EQ(call("LobbyCard", "renew", {{"card_id", b}, {"old_card_id", a}}).status, 0);
  // Old and new card are the same, which is refused too.
  EXPECT_EQ(call("LobbyCard", "renew", {{"card_id", a}, {"old_card_id", a}}).status, 0);
}

// Seeds twelve players directly in the store and compares every ranked row with the seed it should
// come from.
TEST_F(LobbyStoreTest, BattleRankingOfTwelvePlayers) {
  // Points in a jumbled order; two players tie on points and differ in wins.
  const int points[12] = {500, 1200, 90, 3000, 1200, 40, 2500, 780, 60, 1999, 310, 5};
  // Players 1 and 4 both have 1200 points, with 2 and 9 wins, so player 4 must be ranked first of
  // the two.
  const int wins[12] = {1, 2, 3, 4, 9, 6, 7, 8, 9, 10, 11, 12};
  std::vector<std::pair<int, std::string>> seeded;  // (player id, name)
  for (int i = 0; i < 12; ++i) {
    svcsim::PlayerSeed seed;
    seed.name = "PL" + std::to_string(i);
    // The cycles give job ids 1 to 5 and class ids 1 to 10, all within the name tables. Player 10
    // wraps round to class 1.
    seed.job_id = 1 + i % 5;
    seed.class_id = 1 + i % 10;
    seed.level_id = 10 + i;
    const int id = store.add_player(seed);
    ASSERT_GT(id, 0);
    svcsim::BattleTotals t;
    t.battle_point = points[i];
    t.win_num = wins[i];
    // Integer division: 1999 becomes 199, and the last player's 5 becomes 0, which keeps that
    // player out of the monthly ranking.
    t.monthly = points[i] / 10;
    ASSERT_TRUE(store.set_battle_totals(id, t));
    seeded.emplace_back(id, seed.name);
  }
  // Expected: by points, ties by wins (index 4 before index 1).
  const int order[12] = {3, 6, 9, 4, 1, 7, 0, 10, 2, 8, 5, 11};
  const Answer a = call("LobbyRankingDemoBattle", "getAll");
  ASSERT_EQ(a.status, 1);
  std::vector<std::string> ids;
  // The answer carries an extra record, ranking_calc_tbl, with the date of the calculation; it is
  // no rank and is left out of the count.
  for (const std::string& id : a.ids) {
    if (id != "ranking_calc_tbl") ids.push_back(id);
  }
  // Fatal on a mismatch, because the loop below indexes twelve entries.
  ASSERT_EQ(ids.size(), 12u);
  for (int r = 1; r <= 12; ++r) {
    const std::string id = std::to_string(r);
    SCOPED_TRACE(id);
    // Checks the order of the rows in the document, which looking them up by id would not reveal.
    EXPECT_EQ(ids[r - 1], id);
    // From rank back to the seeded player: rank 1 is index 3, the one with 3000 points.
    const int i = order[r - 1];
    EXPECT_EQ(a.at(id, "rank"), id);
    EXPECT_EQ(a.at(id, "player_id"), std::to_string(seeded[i].first));
    EXPECT_EQ(a.at(id, "player_name"), seeded[i].second);
    EXPECT_EQ(a.at(id, "battle_point"), std::to_string(points[i]));
    EXPECT_EQ(a.at(id, "win_num"), std::to_string(wins[i]));
    EXPECT_EQ(a.at(id, "monthly"), std::to_string(points[i] / 10));
    EXPECT_EQ(a.at(id, "class_name"), kClassNames[i % 10]);
    EXPECT_EQ(a.at(id, "level_name"), std::to_string(10 + i));
    EXPECT_EQ(a.at(id, "job_id"), std::to_string(1 + i % 5));
    EXPECT_EQ(a.at(id, "job_name"), svcsim::utf8_to_eucjp(kJobNames[i % 5]).value());  // EUC-JP on the wire
  }
  EXPECT_EQ(a.at("ranking_calc_tbl", "end_date"), kNowText);

  // get picks one rank; a rank past the end gives no row.
  const Answer fifth = call("LobbyRankingDemoBattle", "get", {{"rank", "5"}});
  EXPECT_EQ(fifth.status, 1);
  // One row under its own rank, not renumbered to 1, and the calculation record after it.
  EXPECT_EQ(fifth.ids, (std::vector<std::string>{"5", "ranking_calc_tbl"}));
  EXPECT_EQ(fifth.at("5", "player_id"), std::to_string(seeded[order[4]].first));
  EXPECT_FALSE(call("LobbyRankingDemoBattle", "get", {{"rank", "13"}}).has("13"));

  // The monthly ranking orders by the month's points.
  const Answer monthly = call("LobbyRankingDemoBattleMonthly", "getAll");
  // 3000 / 10 = 300 is the best month as well. The ties and order further down are not examined
  // here.
  EXPECT_EQ(monthly.at("1", "player_id"), std::to_string(seeded[3].first));
  EXPECT_TRUE(monthly.has("11"));
  EXPECT_FALSE(monthly.has("12")) << "5 points make 0 this month: not ranked";
}

// Here the rankings are built from records put over HTTP, not from seeded totals, so it covers the
// way from a play to its rank.
TEST_F(LobbyStoreTest, RankingsFollowTheRecordsPut) {
  const std::string a = std::to_string(register_card("4410000000000101"));
  const std::string b = std::to_string(register_card("4410000000000102"));
  svcsim::EventSeed event;
  event.event_id = 3;
  // Set ahead of the puts, because an event battle needs an event that exists.
  ASSERT_TRUE(store.set_event(event));
  // The program and arguments of one put; the order in the table is the order of sending.
  struct Put {
    std::string program;
    Args args;
  };
  // clang-format off
  const std::vector<Put> puts = {
      {"LobbyRecordMission", {{"player_id", a}, {"high_score", "900"}, {"clear_time", "5000"}, {"defeat_num", "0"},
                              {"death_num", "0"}, {"clear_flag", "1"}, {"top_flag", "0"}, {"sm_flag", "0"},
                              {"mission_id", "2"}}},
      {"LobbyRecordMission", {{"player_id", b}, {"high_score", "900"}, {"clear_time", "4000"}, {"defeat_num", "0"},
                              {"death_num", "0"}, {"clear_flag", "1"}, {"top_flag", "0"}, {"sm_flag", "0"},
                              {"mission_id", "2"}}},
      {"LobbyRecordBattleSingle", {{"player_id", a}, {"map_id", "1"}, {"level_id", "0"}, {"high_score", "100"}}},
      {"LobbyRecordBattleSingle", {{"player_id", a}, {"map_id", "2"}, {"level_id", "1"}, {"high_score", "150"}}},
      {"LobbyRecordBattleSingle", {{"player_id", b}, {"map_id", "1"}, {"level_id", "0"}, {"high_score", "200"}}},
      {"LobbyRecordBattleEvent", {{"player_id", a}, {"battle_point", "70"}, {"defeat_num", "1"}, {"tag_num", "0"},
                                  {"mvp_flag", "0"}, {"comeback_flag", "0"}, {"money", "10"}, {"event_id", "3"}}},
      {"LobbyRecordBattleEvent", {{"player_id", b}, {"battle_point", "20"}, {"defeat_num", "1"}, {"tag_num", "0"},
                                  {"mvp_flag", "0"}, {"comeback_flag", "0"}, {"money", "10"}, {"event_id", "3"}}},
  };
  // clang-format on
  for (const Put& p : puts) ASSERT_EQ(call(p.program, "put", p.args).status, 1) << p.program;

  // Who must hold the first two ranks, and one column of the top row to show what the ranking is
  // based on. For single battles player a has 100 + 150 = 250 from two maps, which beats b's 200
  // from one.
  struct Case {
    std::string program;
    Args args;
    std::string first, second;  // player ids at rank 1 and 2
    std::string column, first_value;
  };
  const std::vector<Case> cases = {
      {"LobbyRankingDemoMission", {{"mission_id", "2"}}, b, a, "clear_time", "4000"},  // same score: faster first
      {"LobbyRankingDemoMissionTotal", {}, b, a, "clear_mission", "1"},
      {"LobbyRankingDemoBattleSingleTotal", {}, a, b, "high_score", "250"},  // summed over maps and levels
      {"LobbyRankingDemoBattleEvent", {{"event_id", "3"}}, a, b, "sg", "10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const Answer r = call(c.program, "getAll", c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.at("1", "player_id"), c.first);
    EXPECT_EQ(r.at("2", "player_id"), c.second);
    // Only the two players with records appear; empty ranks are not filled up.
    EXPECT_FALSE(r.has("3"));
    EXPECT_EQ(r.at("1", c.column), c.first_value);
  }
  // The single-total ranking's get names its argument rank_id.
  EXPECT_EQ(call("LobbyRankingDemoBattleSingleTotal", "get", {{"rank_id", "2"}}).at("2", "player_id"), b);
  // The usual argument name is refused here, as the required one is then missing.
  EXPECT_EQ(call("LobbyRankingDemoBattleSingleTotal", "get", {{"rank", "2"}}).status, 0);
}

// Checks which record ids each list command returns and in what order, since the ids are what the
// cabinet looks records up by.
TEST_F(LobbyStoreTest, ListsAreKeyedAsTheCabinetReadsThem) {
  const std::string player = std::to_string(register_card("4410000000000201"));
  // Two battles more than the twenty that a history list holds. Battle i has damage i and matching
  // id 100 + i, with odd ones won, so a row or a sum tells which battles it covers.
  for (int i = 0; i < 22; ++i) {
    ASSERT_EQ(call("LobbyRecordBattleHistory", "put",
                   {{"player_id", player},
                    {"damage_point", std::to_string(i)},
                    {"defeat_num", "1"},
                    {"tag_num", "0"},
                    {"restart_num", "0"},
                    {"battle_result", i % 2 ? "3" : "1"},
                    {"matching_id", std::to_string(100 + i)},
                    {"rank", "4"}})
                  .status,
              1);
  }
  // `ids` is the complete list expected, in document order.
  struct Case {
    std::string program;
    std::string cmd;
    Args args;
    std::vector<std::string> ids;
  };
  std::vector<std::string> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back(std::to_string(i));
  const std::vector<Case> cases = {
      {"LobbyRecordBattleHistory", "getAll", {{"player_id", player}}, twenty},
      {"LobbyRecordMission", "getAll", {{"player_id", player}}, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {"LobbyRecordStory", "getAll", {{"player_id", player}}, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {"LobbyRecordMission", "get", {{"player_id", player}, {"mission_id", "7"}}, {"7"}},
      {"LobbyRecordStory", "get", {{"player_id", player}, {"story_id", "10"}}, {"10"}},
      {"LobbyRecordBattleHistory", "get", {{"player_id", player}, {"history_id", "3"}}, {"3"}},
      {"LobbyChapter", "getAll", {}, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {"LobbyMission", "get", {{"mission_id", "4"}}, {"4"}},
      {"LobbyGameserver", "ver", {}, {"ver"}},
      {"LobbyWorldserver", "ver", {}, {"ver"}},
      {"LobbyEvent", "get", {}, {"event"}},
      {"LobbyMapSchedule", "get", {}, {"map"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.cmd);
    const Answer a = call(c.program, c.cmd, c.args);
    EXPECT_EQ(a.status, 1);
    // Comparing whole lists also catches extra records. The mission and story lists come back
    // full, 1 to 9 and 1 to 10, although this player has played none of them.
    EXPECT_EQ(a.ids, c.ids);
  }
  // The newest battle first; the sums cover the newest twenty.
  const Answer h = call("LobbyRecordBattleHistory", "getAll", {{"player_id", player}});
  EXPECT_EQ(h.at("1", "matching_id"), "121");
  // Battles 0 and 1 have dropped out, so the oldest row left is battle 2. All battles carry the
  // same date on the fixed clock, so "newest" cannot rest on the date alone.
  EXPECT_EQ(h.at("20", "matching_id"), "102");
  // The count covers the battles listed, 20, and not the 22 that were put.
  EXPECT_EQ(h.at("1", "history_num"), "20");
  // Damage 2 + 3 + ... + 21 = 23 * 20 / 2 = 230.
  EXPECT_EQ(h.at("1", "sum_damage_point"), std::to_string((2 + 21) * 20 / 2));
  // The odd numbers from 3 to 21 are ten wins.
  EXPECT_EQ(h.at("1", "sum_win_num"), "10");
  EXPECT_EQ(h.at("1", "sum_defeat_num"), "20");
}

// What the cabinet reads about events, maps and server versions is what was last set in the store,
// dated by the store's clock.
TEST_F(LobbyStoreTest, EventScheduleAndVersionComeFromTheStore) {
  Answer e = call("LobbyEvent", "get");
  // With no event set there is still an event record; its flag is what says that none is running.
  EXPECT_EQ(e.at("event", "event_flag"), "0");

  svcsim::EventSeed event;
  event.event_id = 12;
  event.name = kTokyo;
  event.entry_charajob = "1000000001";
  event.entry_skin = "10";
  event.score_type = 2;
  event.image_url = "http://127.0.0.2/news/event.jpeg";
  // One hour before the fixed clock. The answer gives it twice, as this number and as a date in
  // Japan time, 11:00:00.
  event.register_unixtime = kNow - 3600;
  ASSERT_TRUE(store.set_event(event));
  e = call("LobbyEvent", "get");
  EXPECT_EQ(e.at("event", "event_id"), "12");
  EXPECT_EQ(e.at("event", "event_name"), kTokyo);
  EXPECT_EQ(e.at("event", "entry_charajob"), "1000000001");
  EXPECT_EQ(e.at("event", "entry_skin"), "10");
  EXPECT_EQ(e.at("event", "score_type"), "2");
  EXPECT_EQ(e.at("event", "image_url"), event.image_url);
  EXPECT_EQ(e.at("event", "register_unixtime"), std::to_string(kNow - 3600));
  EXPECT_EQ(e.at("event", "register_date"), "2024-05-10 11:00:00");
  EXPECT_EQ(e.at("event", "event_flag"), "1");
  // Ending an event clears the flag in the answer.
  ASSERT_TRUE(store.end_event(12));
  EXPECT_EQ(call("LobbyEvent", "get").at("event", "event_flag"), "0");

  // The newest schedule entry that has begun is current.
  ASSERT_TRUE(store.set_map_schedule({2, "2024-05-01 00:00:00", 7, kTokyo}));
  // This entry begins after the fixed clock's 10 May, so map 7 stays current although this entry
  // is newer.
  ASSERT_TRUE(store.set_map_schedule({3, "2024-06-01 00:00:00", 9, "later"}));
  const Answer m = call("LobbyMapSchedule", "get");
  EXPECT_EQ(m.at("map", "map_id"), "7");
  EXPECT_EQ(m.at("map", "map_name"), kTokyo);
  EXPECT_EQ(m.at("map", "map_schedule_id"), "2");

  ASSERT_TRUE(store.set_game_server_version("0015", "0013"));
  const Answer v = call("LobbyGameserver", "ver");
  EXPECT_EQ(v.at("ver", "max"), "0015");
  EXPECT_EQ(v.at("ver", "min"), "0013");
  // A version of five characters is refused.
  EXPECT_FALSE(store.set_game_server_version("00150", "0013"));
}

// Takes two registered players and a guest through the queue into one matching, then checks the
// seats, the battle server and the ways out again.
TEST_F(LobbyStoreTest, EntriesFormAMatching) {
  // The first two values come back to each entrant as check_time and wait_timeout.
  ASSERT_TRUE(store.set_matching_rules(2, 40, 2));
  // The id, address and port come back in the matching as world_id, ip_addr and port.
  ASSERT_TRUE(store.set_battle_server(4, "127.0.0.9", 27016));
  const std::string a = std::to_string(register_card("4410000000000301"));
  const std::string b = std::to_string(register_card("4410000000000302"));
  const Answer ea = call("LobbyEntry", "entry", {{"player_id", a}, {"class_id", "3"}, {"team_id", "0"}});
  EXPECT_EQ(ea.status, 1);
  EXPECT_EQ(ea.at(a, "check_time"), "2");
  EXPECT_EQ(ea.at(a, "wait_timeout"), "40");
  // An id of 0 means that no matching has been made yet, so the cabinet has to go on polling.
  EXPECT_EQ(ea.at(a, "matching_id"), "0");
  // Alone in the queue: no matching yet.
  EXPECT_EQ(call("LobbyEntry", "matching", {{"player_id", a}}).at(a, "matching_id"), "0");
  // A guest enters under player id 0 and gets an id of its own.
  const Answer guest = call("LobbyEntry", "entry",
                            {{"player_id", "0"},
                             {"class_id", "1"},
                             {"team_id", "0"},
                             {"character_id", "1"},
                             {"job_id", "2"},
                             {"skin_id", "1"}});
  EXPECT_EQ(guest.status, 1);
  // The answer is filed under the 0 the guest sent; the id to use from now on is the field inside
  // that record.
  const std::string guest_id = guest.at("0", "player_id");
  EXPECT_NE(guest_id, "0");
  // The third entrant. Nobody has polled since the guest came in, so all three are still waiting
  // together.
  EXPECT_EQ(call("LobbyEntry", "entry", {{"player_id", b}, {"class_id", "3"}, {"team_id", "0"}}).status, 1);

  // This poll forms the matching, with a as its first player.
  const Answer polled = call("LobbyEntry", "matching", {{"player_id", a}});
  const std::string matching = polled.at(a, "matching_id");
  ASSERT_NE(matching, "0");
  // A later poll by another member must find the same matching and not start a second one.
  EXPECT_EQ(call("LobbyEntry", "matching", {{"player_id", b}}).at(b, "matching_id"), matching);

  const Answer m = call("LobbyMatching", "get", {{"matching_id", matching}, {"vs_mode", "0"}});
  EXPECT_EQ(m.status, 1);
  // The player who polled, then the others by entry time (all equal on
  // this clock) and player id, dealt to red and blue in turn.
  EXPECT_EQ(m.at(matching, "red_cnt"), "2");
  EXPECT_EQ(m.at(matching, "blue_cnt"), "1");
  EXPECT_EQ(m.at(matching, "player1_id"), a);
  // Blue's seats start at player5. The deal is a to red, b to blue, guest to red: b comes before
  // the guest, who entered earlier, because the entry times tie and b's id is lower.
  EXPECT_EQ(m.at(matching, "player5_id"), b);
  EXPECT_EQ(m.at(matching, "player2_id"), guest_id);
  // An empty seat holds 0.
  EXPECT_EQ(m.at(matching, "player3_id"), "0");
  EXPECT_EQ(m.at(matching, "ip_addr"), "127.0.0.9");
  EXPECT_EQ(m.at(matching, "port"), "27016");
  EXPECT_EQ(m.at(matching, "world_id"), "4");
  // Besides the matching itself there is a record for each registered member, keyed by the name of
  // the seat and not by the player id.
  EXPECT_EQ(m.at("player1_id", "player_name"), kTokyo);
  EXPECT_EQ(m.at("player5_id", "player_id"), b);
  EXPECT_EQ(m.at("player5_id", "history_num"), "0");
  EXPECT_FALSE(m.has("player2_id"));  // a guest has no records: the cabinet shows a stand-in

  EXPECT_EQ(
      call("LobbyEntry", "release", {{"player_id", a}, {"matching_id", matching}, {"leader_player_id", "0"}}).status,
      1);
  // Once released, a player is no longer in the queue, and polling is refused instead of answered
  // with 0.
  EXPECT_EQ(call("LobbyEntry", "matching", {{"player_id", a}}).status, 0);
  // The versus queue is a queue of its own.
  EXPECT_EQ(call("LobbyEntryVs", "matching", {{"player_id", b}}).status, 0);
  EXPECT_EQ(call("LobbyMatching", "del", {{"matching_id", matching}}).status, 1);
  // A deleted matching can no longer be read.
  EXPECT_EQ(call("LobbyMatching", "get", {{"matching_id", matching}, {"vs_mode", "0"}}).status, 0);
}

// Writes through one store object, destroys it, and reads the data back through a second one
// opened on the same file.
TEST_F(LobbyStoreTest, AFileBackedStoreKeepsItsDataAcrossObjects) {
  // An array and not a pointer to a literal, because mkstemp writes the chosen name over the X's.
  char path[] = "/tmp/lobby_store_testXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the name is wanted. The file stays behind empty, and the store has to accept that as a
  // new one.
  close(fd);
  const std::string card = "4410000000000401";
  std::string player;
  {
    LobbyStore first(path);
    ASSERT_TRUE(first.ok()) << first.error();
    first.set_clock([] { return kNow; });
    // Takes the fixture's store off the service, so call() and register_card() now reach this one.
    first.attach(service);
    player = std::to_string(register_card(card));
    ASSERT_EQ(call("LobbyRecordMission", "put",
                   {{"player_id", player},
                    {"high_score", "321"},
                    {"clear_time", "100"},
                    {"defeat_num", "0"},
                    {"death_num", "0"},
                    {"clear_flag", "1"},
                    {"top_flag", "0"},
                    {"sm_flag", "0"},
                    {"mission_id", "1"}})
                  .status,
              1);
    // Detach before the block ends: the store is destroyed there, and the service must not be left
    // with a handler that leads to it.
    service.set_lobby_handler(nullptr);
  }
  {
    LobbyStore second(path);
    ASSERT_TRUE(second.ok()) << second.error();
    // No clock is set this time, so nothing below may compare a date written by this object.
    second.attach(service);
    const Answer c = call("LobbyCard", "check", {{"card_id", card}});
    EXPECT_EQ(c.at(card, "status"), "1");
    EXPECT_EQ(c.at(card, "player_id"), player);
    EXPECT_EQ(call("LobbyChara", "get", {{"player_id", player}}).at(player, "player_name"), kTokyo);
    EXPECT_EQ(call("LobbyRecordMission", "get", {{"player_id", player}, {"mission_id", "1"}}).at("1", "high_score"),
              "321");
    // The catalogues are not filled twice.
    EXPECT_EQ(call("LobbyChapter", "getAll").ids.size(), 10u);
    service.set_lobby_handler(nullptr);
  }
  std::remove(path);
  // A path that cannot be opened is reported through ok() and does not throw.
  EXPECT_FALSE(LobbyStore("/nonexistent-dir/lobby.db").ok());
}

// Sends many broken requests and checks after each one that it was refused, that it returned no
// records and that the stored data is as before.
TEST_F(LobbyStoreTest, MalformedRequestsAreRefusedAndChangeNothing) {
  const std::string card = "4410000000000501";
  const std::string player = std::to_string(register_card(card));
  const std::string big(3000, 'A');  // well past every field, within a request line
  // The stem of a registration for a card that is still free, so a refusal comes from what a
  // target adds or omits and not from the card being taken.
  const std::string entry = "/zeflobby/LobbyCard.cgi?" + common() + "&cmd=entry&card_id=4410000000000502";
  // Leaves out battle_point and battle_result; the targets add them, one good and one bad, or omit
  // one.
  const std::string battle = "/zeflobby/LobbyRecordBattle.cgi?" + common() + "&cmd=put&player_id=" + player +
                             "&damage_point=0&defeat_num=0&tag_num=0&restart_num=0&mvp_flag=0&comeback_flag=0";
  // Leaves out the mission, story and money fields in the same way. Missions end at 12 and stories
  // start at 1, so 13 and 0 fall just outside.
  const std::string chara = "/zeflobby/LobbyChara.cgi?" + common() + "&cmd=put&player_id=" + player +
                            "&class_id=1&level_id=1&play_flag=1&clear_flag=0&flag_slot=2";
  const std::vector<std::string> targets = {
      // missing arguments
      "/zeflobby/LobbyCard.cgi?" + common() + "&cmd=check",
      entry + "&player_name=A&character_id=1&job_id=1",
      battle + "&battle_result=3",
      "/zeflobby/LobbyRecordBattle.cgi?" + common() + "&cmd=get",
      "/zeflobby/LobbyRankingDemoBattleEvent.cgi?" + common() + "&cmd=getAll",
      // SQL in values
      "/zeflobby/LobbyCard.cgi?" + common() + "&cmd=check&card_id=" + encode("'; DROP TABLE cards; --"),
      "/zeflobby/LobbyCard.cgi?" + common() + "&cmd=put&continue_flag=0&card_id=" + encode(card + "' OR '1'='1"),
      "/zeflobby/LobbyChara.cgi?" + common() + "&cmd=get&player_id=" + encode("1; DROP TABLE players"),
      battle + "&battle_result=3&battle_point=" + encode("1, battle_point = 99999"),
      // out of range, too long, not a number
      battle + "&battle_point=1&battle_result=7",
      battle + "&battle_point=99999999999&battle_result=3",
      battle + "&battle_point=0x10&battle_result=3",
      battle + "&battle_point=&battle_result=3",
      chara + "&mission_id=13&money=1",
      chara + "&story_id=0&money=1",
      chara + "&money=12abc",
      entry + "&player_name=" + big + "&character_id=1&job_id=1&skin_id=1",
      "/zeflobby/LobbyCard.cgi?" + common() + "&cmd=check&card_id=44100000000005011",
      // bytes that are not EUC-JP text, in a value and in the store's name
      entry + "&player_name=%ff%fe&character_id=1&job_id=1&skin_id=1",
      entry + "&player_name=A%0aB&character_id=1&job_id=1&skin_id=1",
      entry + "&player_name=%c5&character_id=1&job_id=1&skin_id=1",
      "/zeflobby/LobbyCard.cgi?cmd=check&card_id=" + card + "&vetra_tenpo_name=" + big.substr(0, 300),
      "/zeflobby/LobbyCard.cgi?cmd=check&card_id=" + card + "&vetra_tenpo_addr=%01",
      // unknown player, unknown event, a story put for a chapter that is not there
      "/zeflobby/LobbyRecordBattle.cgi?" + common() + "&cmd=put&player_id=999&damage_point=0&defeat_num=0" +
          "&tag_num=0&restart_num=0&mvp_flag=0&comeback_flag=0&battle_point=1&battle_result=3",
      "/zeflobby/LobbyRecordBattleEvent.cgi?" + common() + "&cmd=put&player_id=" + player +
          "&battle_point=1&defeat_num=0&tag_num=0&mvp_flag=0&comeback_flag=0&money=0&event_id=99",
      "/zeflobby/LobbyRecordStory.cgi?" + common() + "&cmd=put&story_id=11&player_id=" + player +
          "&high_score=1&clear_time=1&score1=0&time1=0&score2=0&time2=0&score3=0&time3=0&score4=0&time4=0" +
          "&score5=0&time5=0&continue=0",
  };
  const std::string before = store.snapshot();
  // Makes sure that the snapshot really holds the card's row. If it were empty, every comparison
  // below would pass and prove nothing.
  ASSERT_NE(before.find("cards|" + card), std::string::npos);
  for (const std::string& t : targets) {
    // Cut short, as some targets carry thousands of characters.
    SCOPED_TRACE(t.substr(0, 200));
    const Answer a = read_answer(get_raw(t));
    // Exactly 0: the lobby itself answered and refused. A -1 would mean that the request got no
    // proper answer at all.
    EXPECT_EQ(a.status, 0);
    EXPECT_TRUE(a.ids.empty());
    // Compared after each request, so that a change is pinned on the target that caused it.
    EXPECT_EQ(store.snapshot(), before);
  }
  // A request line longer than the HTTP server takes never reaches the lobby.
  EXPECT_EQ(get_raw(entry + "&player_name=" + std::string(10000, 'A') + "&character_id=1&job_id=1&skin_id=1"), "");
  EXPECT_EQ(store.snapshot(), before);
  // Quotes, semicolons and XML's own characters are ordinary text in a
  // name: stored and read back.
  const std::string quoted = "');DROP<&>\"--";
  // This text has to survive the URL encoding, the database and the XML of the answer on its way
  // back to the test.
  const int other = register_card("4410000000000503", quoted);
  ASSERT_GT(other, 0);
  EXPECT_EQ(call("LobbyPlayer", "get", {{"player_id", std::to_string(other)}}).at(std::to_string(other), "player_name"),
            quoted);
  EXPECT_EQ(call("LobbyCard", "check", {{"card_id", card}}).at(card, "status"), "1");
}

// The store takes only the commands it knows. Others, even for a program it serves, go on to the
// answers registered with the service, and a request that finds none of those either gets status
// 0.
TEST_F(LobbyStoreTest, OtherProgramsFallThroughToTheRegisteredAnswers) {
  ASSERT_TRUE(service.set_lobby_answer("LobbyCard", "frob", "<lobby><status>7</status></lobby>"));
  ASSERT_TRUE(service.set_lobby_answer("LobbyNews", "get", "<lobby><status>8</status></lobby>"));
  EXPECT_EQ(call("LobbyCard", "frob").status, 7);
  EXPECT_EQ(call("LobbyNews", "get").status, 8);
  EXPECT_EQ(call("LobbyUnknown", "get").status, 0);
  // nullopt means "not mine", which lets the service look further. A refusal is an answer with
  // status 0 and would end the search.
  EXPECT_EQ(store.answer(svcsim::RecordedRequest{"GET", "/zeflobby/LobbyNews.cgi", "cmd=get", "", ""}), std::nullopt);
}

// The same put is sent three times, through an error page, a refused connection and a working
// service. Only the last may count, so the total ends at 50 and not at 100 or 150.
TEST_F(LobbyStoreTest, TheServiceGoingDownMidFlowLosesNothingStored) {
  const std::string card = "4410000000000601";
  const std::string player = std::to_string(register_card(card));
  const Args put = {{"player_id", player},  {"battle_point", "50"}, {"damage_point", "0"},
                    {"defeat_num", "0"},    {"tag_num", "0"},       {"restart_num", "0"},
                    {"battle_result", "3"}, {"mvp_flag", "0"},      {"comeback_flag", "0"}};
  // An error page: the put never reaches the lobby.
  service.inject(svcsim::Fault::status(500));
  // -1 shows that the answer came from the fault and not from the lobby.
  EXPECT_EQ(call("LobbyRecordBattle", "put", put).status, -1);
  // Down: refused connections.
  service.inject(svcsim::Fault::refuse());
  EXPECT_EQ(call("LobbyRecordBattle", "put", put).status, -1);
  // The refusal lasts until the service is restarted. The store is a separate object, so its
  // records do not depend on the service staying up.
  ASSERT_TRUE(service.restart());
  // Still at 0, so neither failed put left anything behind.
  EXPECT_EQ(call("LobbyRecordBattle", "get", {{"player_id", player}}).at(player, "battle_point"), "0");
  EXPECT_EQ(call("LobbyRecordBattle", "put", put).status, 1);
  EXPECT_EQ(call("LobbyRecordBattle", "get", {{"player_id", player}}).at(player, "battle_point"), "50");
  EXPECT_EQ(call("LobbyCard", "check", {{"card_id", card}}).at(card, "status"), "1");
}

// Four threads each send eight winning battles for the same player. An update lost between reading
// and writing a total would leave some sum short of 32.
TEST_F(LobbyStoreTest, PutsFromSeveralThreadsAllCount) {
  const std::string player = std::to_string(register_card("4410000000000701"));
  constexpr int kThreads = 4;
  constexpr int kPuts = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Capturing by reference is fine as the threads are joined before the captured variables go
    // out of scope.
    threads.emplace_back([&] {
      for (int i = 0; i < kPuts; ++i) {
        EXPECT_EQ(call("LobbyRecordBattle", "put",
                       {{"player_id", player},
                        {"battle_point", "1"},
                        {"damage_point", "2"},
                        {"defeat_num", "0"},
                        {"tag_num", "0"},
                        {"restart_num", "0"},
                        {"battle_result", "3"},
                        {"mvp_flag", "0"},
                        {"comeback_flag", "0"}})
                      .status,
                  1);
        // Mixes reads into the writes. The player has no battle history here, and the sum is still
        // answered with status 1.
        EXPECT_EQ(call("LobbyRecordBattleHistory", "getSum", {{"player_id", player}}).status, 1);
      }
    });
  }
  // All puts must be finished before the totals are read.
  for (std::thread& t : threads) t.join();
  const Answer a = call("LobbyRecordBattle", "get", {{"player_id", player}});
  EXPECT_EQ(a.at(player, "battle_point"), std::to_string(kThreads * kPuts));
  EXPECT_EQ(a.at(player, "damage_point"), std::to_string(2 * kThreads * kPuts));
  EXPECT_EQ(a.at(player, "win_num"), std::to_string(kThreads * kPuts));
  // With nothing but wins the best streak equals the number of puts, 32. It builds on the value
  // before it, so it shows that the puts were applied one after another.
  EXPECT_EQ(a.at(player, "max_winwin_num"), std::to_string(kThreads * kPuts));
}

}  // namespace
