// The lobby request classes on the wire, against the simulated service.
//
// The cases (lobby_wire_cases.cpp) run four ways: as written; with their
// records moved to other ids (the fields read are emptied, the status still
// returned); with every exchange failing (0, and the fields untouched, or
// emptied for the polls and the re-parses of a cleared answer); and with
// damaged answers (0, every field still within its width).  The accessor
// rules of single classes follow.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../service_fixture.h"
#include "game/gamecab.h"
#include "lobby_subjects.h"
#include "lobby_wire_cases.h"
#include "vetra/http/certify.h"

namespace {

using lobbytest::Answer;
using lobbytest::Case;
using lobbytest::Kind;
using lobbytest::Rec;
using lobbytest::Subject;

// The simulated service listens on this address and the requests are built with it, so the two
// always meet on the loopback interface.
constexpr const char* kHost = "127.0.0.1";
constexpr const char* kCard = "4410000000000001";

// ----------------------------------------------------------------- fixture

class LobbyClassesTest : public vetratest::ServiceTest {
 protected:
  void SetUp() override { StartService(kHost, 0); }

  // The common cabinet parameters every query begins with.
  std::string CommonPart() {
    // This request is never sent; it only lends its EncodeValue, so the expected store name and
    // address follow the same encoding as the real query. The literal part is already encoded, %3a
    // being the colon of the MAC address.
    CLobbyRequest r(kHost, service().port(), "zeflobby");
    return std::string("game=Durnholt&ver=0014&country=J&mac=00%3a1A%3a2B%3aC3%3aD4%3aE5&ip=192.0.2.17") +
           "&vetra_tenpo_name=" + r.EncodeValue(g_Certify.StoreName()) +
           "&vetra_tenpo_addr=" + r.EncodeValue(g_Certify.StoreAddress());
  }

  // What one performed case leaves behind. The result starts at -1, so an operation that never ran
  // cannot pass for a failed exchange, which returns 0.
  struct Run {
    int result = -1;
    Subject subject;
    std::map<std::string, std::string> before;  // the fields before the calls
    std::vector<svcsim::RecordedRequest> requests;
  };

  // Serves the case's answers (through edit) and runs its operation, with
  // fault applied to every request when given.
  Run Perform(const Case& c, const std::function<std::string(std::string)>& edit = nullptr,
              const std::optional<svcsim::Fault>& fault = std::nullopt) {
    // One service lives through a whole test while the cases loop, so answers and faults of the
    // previous case must go first.
    service().clear_lobby_answers();
    service().clear_faults();
    for (const auto& [cmd, xml] : c.answers) {
      EXPECT_TRUE(service().set_lobby_answer(c.program, cmd, edit ? edit(xml) : xml)) << cmd;
    }
    Run run;
    run.subject = c.op.make(kHost, service().port());
    // The preparation comes before the snapshot, so fields it sets count as the state an operation
    // may or may not change.
    c.op.prepare(*run.subject.request);
    run.before = run.subject.Texts();
    // Clearing here, after construction and preparation, leaves only the requests of the operation
    // itself to be counted.
    service().clear_requests();
    // The fault stays until cleared, so an operation that sends several requests meets it on each
    // of them, not just on the first.
    if (fault) service().inject(*fault, svcsim::kUntilCleared);
    run.result = c.op.call(*run.subject.request);
    service().clear_faults();
    run.requests = service().take_requests();
    return run;
  }

  // Cuts at the first '=', so a value may itself contain one: "status=4" gives "status" and "4".
  // An entry must have an '=': without it npos + 1 wraps to 0 and both halves are the whole text.
  static std::pair<std::string, std::string> Split(const std::string& expectation) {
    const size_t eq = expectation.find('=');
    return {expectation.substr(0, eq), expectation.substr(eq + 1)};
  }

  // The ASSERT leaves only this helper, so after an unknown field name the caller's loop still
  // goes on to the next expectation.
  static void ExpectField(const Subject& s, const std::string& name, const std::string& value) {
    const auto text = s.Text(name);
    ASSERT_TRUE(text.has_value()) << "no field " << name;
    EXPECT_EQ(*text, value) << name;
  }

  static std::set<std::string> ReadNames(const Case& c) {
    std::set<std::string> names;
    for (const auto& r : c.read) names.insert(Split(r).first);
    return names;
  }

  // The field named in a "read" list (possibly unqualified) is this slot.
  static bool Named(const std::set<std::string>& names, const std::string& qualified) {
    // Slots are named "Class::element", and the lists may use either form. For
    // "CLobbyChara::mission01" both that and "mission01" match; the short form matches the element
    // at whichever class level it stands.
    const std::string element = qualified.substr(qualified.find("::") + 2);
    return names.count(qualified) != 0 || names.count(element) != 0;
  }
};

TEST_F(LobbyClassesTest, EveryOperationOnTheWire) {
  const std::string common = CommonPart();
  for (const Case& c : lobbytest::WireCases()) {
    SCOPED_TRACE(c.name);
    Run run = Perform(c);
    EXPECT_EQ(run.result, c.result);
    // Must stop the test here, because the loop below indexes both lists with the same i.
    ASSERT_EQ(run.requests.size(), c.queries.size());
    for (size_t i = 0; i < c.queries.size(); ++i) {
      const auto& req = run.requests[i];
      EXPECT_EQ(req.path, std::string("/zeflobby/") + c.program + ".cgi");
      // An ASSERT too: the next line takes the rest from common.size(), and substr throws when the
      // query is shorter than that.
      ASSERT_EQ(req.query.substr(0, common.size()), common);
      EXPECT_EQ(req.query.substr(common.size()), c.queries[i]);
    }
    for (const auto& e : c.read) ExpectField(run.subject, Split(e).first, Split(e).second);
    for (const auto& e : c.kept) ExpectField(run.subject, Split(e).first, Split(e).second);
    EXPECT_TRUE(run.subject.AllTerminated());
  }
}

TEST_F(LobbyClassesTest, AnAnswerWithoutTheRecordEmptiesWhatTheOperationReads) {
  // Turns id="17" into id="gone-17" in every record. The searched text is five characters long, so
  // the insertion lands just behind the opening quote; moving on by five keeps the search from
  // finding the same id again and looping forever.
  auto elsewhere = [](std::string xml) {
    for (size_t at = 0; (at = xml.find(" id=\"", at)) != std::string::npos; at += 5) xml.insert(at + 5, "gone-");
    return xml;
  };
  for (const Case& c : lobbytest::WireCases()) {
    if (c.read.empty()) continue;
    SCOPED_TRACE(c.name);
    Run run = Perform(c, elsewhere);
    EXPECT_EQ(run.result, c.result) << "the status is still the answer's";
    for (const auto& e : c.read) ExpectField(run.subject, Split(e).first, "");
    // Fields the operation does not read from the answer must keep their values even though the
    // record is missing.
    for (const auto& e : c.kept) ExpectField(run.subject, Split(e).first, Split(e).second);
  }
}

TEST_F(LobbyClassesTest, AFailedExchangeReturnsZero) {
  for (const Case& c : lobbytest::WireCases()) {
    SCOPED_TRACE(c.name);
    Run run = Perform(c, nullptr, svcsim::Fault::status(500));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.subject.request->GetStatus(), 0);
    // Shows that the 0 came from an exchange that was tried and failed, not from an operation that
    // returned before sending anything.
    EXPECT_FALSE(run.requests.empty());
    const std::set<std::string> read = ReadNames(c);
    for (const auto& [name, text] : run.subject.Texts()) {
      // Three rules by kind: a send leaves each field as it was, any other operation empties the
      // fields it reads, and its remaining fields are either unchanged or empty.
      if (c.kind == Kind::Send) {
        EXPECT_EQ(text, run.before.at(name)) << name << " changed";
      } else if (Named(read, name)) {
        EXPECT_EQ(text, "") << name;
      } else if (text != run.before.at(name)) {
        // A poll or re-parse of nothing may only empty a field.
        EXPECT_EQ(text, "") << name;
      }
    }
  }
}

TEST_F(LobbyClassesTest, DamagedAnswersReadNothingAndStayInBounds) {
  const svcsim::Fault faults[] = {svcsim::Fault::not_xml(), svcsim::Fault::no_status(), svcsim::Fault::oversized(70000),
                                  svcsim::Fault::short_body()};
  for (const Case& c : lobbytest::WireCases()) {
    SCOPED_TRACE(c.name);
    for (const auto& fault : faults) {
      // Perform builds a new subject for each fault, so nothing read under one fault can hide the
      // effect of the next.
      Run run = Perform(c, nullptr, fault);
      EXPECT_EQ(run.result, 0) << static_cast<int>(fault.kind);
      EXPECT_TRUE(run.subject.AllTerminated());
      for (const auto& e : c.read) ExpectField(run.subject, Split(e).first, "");
    }
  }
}

// --------------------------------------------------- rules of single classes

// Serves one answer for (program, cmd).
class LobbyRulesTest : public LobbyClassesTest {
 protected:
  template <class T>
  std::unique_ptr<T> Make() {
    return std::make_unique<T>(kHost, service().port(), "zeflobby");
  }
  // An answer the service refuses fails the test, though the ASSERT only leaves this helper and
  // the caller runs on.
  void Serve(const char* program, const char* cmd, const std::string& xml) {
    ASSERT_TRUE(service().set_lobby_answer(program, cmd, xml));
  }
};

TEST_F(LobbyRulesTest, CharacterEntriesMessagesAndSlots) {
  auto fresh = Make<CLobbyChara>();
  // Covers 1 to 12 and one index beyond each end; without an answer all of them read as 0.
  for (int mission = 0; mission <= 13; ++mission) EXPECT_EQ(fresh->GetMission(mission), 0) << mission;
  Serve("LobbyChara", "get",
        Answer("1", {Rec{"17",
                         {"mission01=1", "mission02=01", "mission05=07", "mission12=09", "story01=03", "story10=05",
                          "message01_message=first", "message24_message=last", "slot1_weapon_id=101",
                          "slot8_weapon_id=108", "slot1_color_id=201", "slot8_color_id=208"}}}));
  auto o = Make<CLobbyChara>();
  ASSERT_EQ(o->Get(17), 1);
  // Indices outside 1 to 12 are clamped, so 13 reads mission12 and gives 9. The text has to be two
  // digits: mission02 with "01" gives 1, while mission01 with the single character "1" gives 0.
  const std::pair<int, int> missions[] = {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {5, 7}, {12, 9}, {13, 9}};
  for (const auto& [mission, value] : missions) EXPECT_EQ(o->GetMission(mission), value) << mission;
  const std::pair<int, int> stories[] = {{0, 3}, {1, 3}, {2, 0}, {10, 5}, {11, 5}};
  for (const auto& [story, value] : stories) EXPECT_EQ(o->GetStory(story), value) << story;
  // Messages count from 0 and are not clamped: 0 is message01, 23 is message24, and -1 or 24 give
  // an empty text. Index 1 is empty because the answer holds no message02.
  const std::pair<int, const char*> messages[] = {{0, "first"}, {23, "last"}, {1, ""}, {-1, ""}, {24, ""}};
  for (const auto& [index, text] : messages) EXPECT_STREQ(o->GetMessage(index), text) << index;
  // Slots run from 1 to 8 and are clamped, so 0 reads slot 1 and 9 reads slot 8. Slot 4 is not in
  // the answer and reads as 0.
  const std::pair<int, int> weapons[] = {{0, 101}, {1, 101}, {8, 108}, {9, 108}, {4, 0}};
  for (const auto& [slot, id] : weapons) EXPECT_EQ(o->GetWeaponId(slot), id) << slot;
  const std::pair<int, int> colours[] = {{-3, 201}, {8, 208}, {100, 208}};
  for (const auto& [slot, id] : colours) EXPECT_EQ(o->GetColorId(slot), id) << slot;
}

TEST_F(LobbyRulesTest, CharacterFlagSetters) {
  struct Case {
    std::function<void(CLobbyChara&)> set;
    const char* play;
    const char* clear;
  };
  // Both setters store "1" for exactly 1 and "0" for anything else. Setting the clear flag, to
  // whatever value, also sets the play flag to "1", so the order of calls matters: clear then
  // play(7) ends with play "0", play(0) then clear ends with play "1".
  const Case cases[] = {
      {[](CLobbyChara& o) { o.Set_play_flag(1); }, "1", ""},
      {[](CLobbyChara& o) { o.Set_play_flag(5); }, "0", ""},
      {[](CLobbyChara& o) { o.Set_play_flag(-1); }, "0", ""},
      {[](CLobbyChara& o) { o.Set_clear_flag(1); }, "1", "1"},
      {[](CLobbyChara& o) { o.Set_clear_flag(0); }, "1", "0"},
      {[](CLobbyChara& o) { o.Set_clear_flag(2); }, "1", "0"},
      {[](CLobbyChara& o) {
         o.Set_play_flag(0);
         o.Set_clear_flag(1);
       },
       "1", "1"},
      {[](CLobbyChara& o) {
         o.Set_clear_flag(1);
         o.Set_play_flag(7);
       },
       "0", "1"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto o = Make<CLobbyChara>();
    cases[i].set(*o);
    EXPECT_STREQ(o->Get_play_flag(), cases[i].play) << i;
    EXPECT_STREQ(o->Get_clear_flag(), cases[i].clear) << i;
  }
  auto o = Make<CLobbyChara>();
  // The ids are two characters wide and cut from the right: 123 becomes "12", and the sign of -5
  // takes one of the two places.
  const std::pair<int, const char*> ids[] = {{123, "12"}, {7, "7"}, {-5, "-5"}, {10, "10"}};
  for (const auto& [id, text] : ids) {
    o->Set_mission_id(id);
    o->Set_story_id(id);
    EXPECT_STREQ(o->Get_mission_id(), text);
    EXPECT_STREQ(o->Get_story_id(), text);
  }
}

TEST_F(LobbyRulesTest, EventFlags) {
  struct Case {
    const char* charajob;
    const char* skin;
    const char* flag;
    std::vector<std::pair<std::pair<int, int>, bool>> entries;  // (chara, job) -> allowed
    std::vector<std::pair<int, bool>> skins;
    bool event;
  };
  // The job string holds two characters of five jobs each, at position (chara - 1) * 5 + (job -
  // 1), with both numbers clamped into range. In "1000000001", (2, 5) is the tenth position and
  // allowed, and (2, 7) is clamped onto it. Positions past the end of a short string are not
  // allowed, and any character but '0' allows, as "x0" shows. The event flag counts as set only
  // when its number is above zero.
  const Case cases[] = {
      {"1000000001",
       "10",
       "1",
       {{{1, 1}, true},
        {{1, 2}, false},
        {{2, 5}, true},
        {{2, 4}, false},
        {{2, 7}, true},
        {{0, 0}, true},
        {{3, 1}, false},
        {{9, 9}, true}},
       {{1, true}, {2, false}, {0, true}, {3, false}},
       true},
      {"11", "1", "0", {{{1, 2}, true}, {{1, 3}, false}, {{2, 5}, false}}, {{1, true}, {2, false}}, false},
      {"", "", "-3", {{{1, 1}, false}}, {{1, false}}, false},
      {"x0", "01", "", {{{1, 1}, true}, {{1, 2}, false}}, {{2, true}, {1, false}}, false},
      {"0", "0", "12", {{{1, 1}, false}}, {{1, false}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charajob);
    Serve("LobbyEvent", "get",
          Answer("1", {Rec{"event",
                           {std::string("entry_charajob=") + c.charajob, std::string("entry_skin=") + c.skin,
                            std::string("event_flag=") + c.flag}}}));
    auto o = Make<CLobbyEvent>();
    ASSERT_EQ(o->Get(), 1);
    for (const auto& [at, allowed] : c.entries) {
      EXPECT_EQ(o->GetEntryFlag(at.first, at.second), allowed) << at.first << "/" << at.second;
    }
    for (const auto& [skin, allowed] : c.skins) EXPECT_EQ(o->GetSkinFlag(skin), allowed) << skin;
    EXPECT_EQ(o->GetEventFlag(), c.event);
  }
}

TEST_F(LobbyRulesTest, MatchingSlotsAndStoryStagesAreClamped) {
  Serve("LobbyMatching", "get", Answer("1", {Rec{"555", {"player1_id=17", "player4_id=20", "player8_id=88"}}}));
  auto m = Make<CLobbyMatching>();
  ASSERT_EQ(m->Get(555), 1);
  // Slots outside 1 to 8 are clamped, so -7 gives player1 and 9 gives player8. Slot 5 is missing
  // from the answer and reads as 0.
  const std::pair<int, int> slots[] = {{0, 17}, {1, 17}, {4, 20}, {5, 0}, {8, 88}, {9, 88}, {-7, 17}};
  for (const auto& [slot, id] : slots) EXPECT_EQ(m->GetSlotPlayerId(slot), id) << slot;

  auto s = Make<CLobbyRecordStory>();
  // Stages count from 0 to 4. The first two rows write the same slot, 998 and then 1000, which is
  // why each value is checked right after it is written.
  const std::pair<int, int> stages[] = {{-2, 0}, {0, 0}, {3, 3}, {4, 4}, {9, 4}};
  for (const auto& [stage, slot] : stages) {
    s->SetScore(stage, 1000 + stage);
    s->SetTime(stage, 2000 + stage);
    EXPECT_EQ(s->GetScore(slot), 1000 + stage) << stage;
    EXPECT_EQ(s->GetTime(slot), 2000 + stage) << stage;
    EXPECT_EQ(s->GetScore(stage), 1000 + stage) << stage;
  }
}

TEST_F(LobbyRulesTest, TheDefaultConstructorUsesTheLobbyServerOfTheGame) {
  // The host and port are process-wide, so other tests would see the changed values if they were
  // not saved here and put back below.
  char saved_host[sizeof g_Global.lobby_host];
  std::memcpy(saved_host, g_Global.lobby_host, sizeof saved_host);
  const int saved_port = g_Global.lobby_port;
  std::snprintf(g_Global.lobby_host, sizeof g_Global.lobby_host, "%s", kHost);
  g_Global.lobby_port = service().port();
  Serve("LobbyCard", "check", Answer("1", {Rec{kCard, {"status=4"}}}));
  // Constructed only after the globals are set, because this constructor takes no host or port of
  // its own.
  auto card = std::make_unique<CLobbyCard>();
  EXPECT_STREQ(card->GetDirectory(), "zeflobby");
  EXPECT_EQ(card->Check(kCard), 1);
  EXPECT_EQ(card->GetInt_status(), 4);
  // Restored before the ASSERT below, which could otherwise leave the test with the globals still
  // changed.
  std::memcpy(g_Global.lobby_host, saved_host, sizeof saved_host);
  g_Global.lobby_port = saved_port;
  const auto reqs = service().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/zeflobby/LobbyCard.cgi");
}

}  // namespace
