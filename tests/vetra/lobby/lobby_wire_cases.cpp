// The operations of every lobby request class, as data (see
// lobby_wire_cases.h).  Queries are written from "&cmd=" on; the common
// cabinet parameters before them are checked by the runner.
#include "lobby_wire_cases.h"

#include "platform/codepage.h"

namespace lobbytest {

namespace {

// Describes lobby operations as data for a runner: what to set on an object, which call to make,
// which canned answers the service gives per command, and which queries, return value and field
// texts must result. Five builder functions append their cases to one vector, and WireCases calls
// them in turn. Texts are written in UTF-8, while the objects hold CP932 and the wire carries
// EUC-JP. Many answers hold overlong values, extra elements or records with other ids, so that
// cutting to width, fields left alone and the choice of record are checked together.
constexpr const char* kCard = "4410000000000001";
// Status 1 and no records. A case answered with this can check only the queries and the return
// value, since there is nothing to read into fields.
const std::string kOk = Answer("1");

// The setters take CP932. Callers pass c_str() of the temporary returned here, so the pointer is
// good only until that setter call ends.
std::string sjis(const char* utf8) { return plat::utf8_to_cp932(utf8); }

// The list comes in by value, so the caller's stays as it was and one base list can serve several
// cases.
std::vector<std::string> with(std::vector<std::string> v, std::initializer_list<std::string> more) {
  v.insert(v.end(), more);
  return v;
}

// Records "1".."n", each made by fn(i).
std::vector<Rec> Numbered(int n, const std::function<std::vector<std::string>(int)>& fn) {
  // Ids count from 1 and are plain decimal text without padding, since that is how the Select
  // cases look a position up. The number also goes to fn, so a record's values can show which
  // position was read.
  std::vector<Rec> out;
  for (int i = 1; i <= n; ++i) out.push_back(Rec{std::to_string(i), fn(i)});
  return out;
}

// clang-format off

// ---------------------------------------------------------- card, player

void CardCases(std::vector<Case>& c) {
  // limit_count is longer than its field on purpose: of 15 digits only the first 11 are expected
  // back.
  const Rec card{kCard, {"card_id=4410000000000001", "old_card_id=4420000000000002", "status=2",
                         "create_date=2008-04-01 10:00:00", "create_tenpo_id=1024",
                         "last_play_date=2008-05-01 21:30:00", "last_play_tenpo_id=1025",
                         "modify_date=2008-05-02 09:00:00", "modify_tenpo_id=1026",
                         "limit_count=123456789012345", "player_id=17",
                         "player_name=別人", "character_id=3"}};  // the last two are not read
  // The basic shape of a case: the first lambda sets fields, the second makes the call whose
  // result Returns checks, and Sends lists the queries in the order they go out.
  c.push_back(Wire("card put")
      .Does(op<CLobbyCard>([](auto& o) { o.Set_card_id(kCard); o.Set_continue_flag(1); },
                           [](auto& o) { return o.Put(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyCard")
      .Answers({{"put", kOk}})
      .Sends({"&cmd=put&card_id=4410000000000001&continue_flag=1"})
      .Returns(1));
  // The 17-digit number loses its last digit and becomes kCard again. For the flag the minus sign
  // counts towards the width of four, so -12345 goes out as "-123".
  c.push_back(Wire("card put cuts what is set to the widths")
      .Does(op<CLobbyCard>([](auto& o) { o.Set_card_id("44100000000000019"); o.Set_continue_flag(-12345); },
                           [](auto& o) { return o.Put(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyCard")
      .Answers({{"put", kOk}})
      .Sends({"&cmd=put&card_id=4410000000000001&continue_flag=-123"})
      .Returns(1));
  // The answer's status is 2, and 2 is what the call returns; it is not folded into success or
  // failure.
  c.push_back(Wire("card renew returns the status as it came")
      .Does(op<CLobbyCard>([](auto& o) { o.Set_card_id(kCard); o.Set_old_card_id("4420000000000002"); },
                           [](auto& o) { return o.Renew(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyCard")
      .Answers({{"renew", Answer("2")}})
      .Sends({"&cmd=renew&card_id=4410000000000001&old_card_id=4420000000000002"})
      .Returns(2));
  // The name is set as CP932 and leaves as EUC-JP bytes, two per character: %bb%b3 for the first
  // and %c5%c4 for the second.
  c.push_back(Wire("card entry sends the name as EUC-JP")
      .Does(op<CLobbyCard>([](auto& o) { o.Set_card_id(kCard); o.Set_player_name(sjis("山田").c_str());
                                         o.Set_character_id(2); o.Set_job_id(3); o.Set_skin_id(1); },
                           [](auto& o) { return o.Entry(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyCard")
      .Answers({{"entry", kOk}})
      .Sends({"&cmd=entry&card_id=4410000000000001&player_name=%bb%b3%c5%c4&character_id=2&job_id=3&skin_id=1"})
      .Returns(1));
  // Sends the same two card numbers as a renew and differs only in the command, so the two are
  // easy to mix up.
  c.push_back(Wire("card verup")
      .Does(op<CLobbyCard>([](auto& o) { o.Set_card_id(kCard); o.Set_old_card_id("4420000000000002"); },
                           [](auto& o) { return o.Verup(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyCard")
      .Answers({{"verup", kOk}})
      .Sends({"&cmd=verup&card_id=4410000000000001&old_card_id=4420000000000002"})
      .Returns(1));
  // The first record belongs to another card, so taking the first one instead of looking up the id
  // would fail here. The name set beforehand must survive although the record carries a different
  // one, and character_id must stay empty although the record has a 3.
  c.push_back(Wire("card get reads the record of the card")
      .Does(op<CLobbyCard>([](auto& o) { o.Set_player_name(sjis("山田").c_str()); },
                           [](auto& o) { return o.Get(kCard); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyCard")
      .Answers({{"get", Answer("1", {Rec{"4410000000000009", {"card_id=4410000000000009", "status=6"}}, card})}})
      .Sends({"&cmd=get&card_id=4410000000000001"})
      .Returns(1)
      .Reads({"card_id=4410000000000001", "old_card_id=4420000000000002", "status=2", "create_date=2008-04-01 10:00:00",
              "create_tenpo_id=1024", "last_play_date=2008-05-01 21:30:00", "last_play_tenpo_id=1025",
              "modify_date=2008-05-02 09:00:00", "modify_tenpo_id=1026", "limit_count=12345678901", "player_id=17"})
      .Keeps({"player_name=山田", "character_id="}));
  // The argument comes from the object's own card_id, the field that the answer then replaces. The
  // query and the record lookup must both use the old number, while the field ends up with the
  // 4411 one from inside the record.
  c.push_back(Wire("card check of the card the object holds")
      .Does(op<CLobbyCard>([](auto& o) { o.Set_card_id(kCard); }, [](auto& o) { return o.Check(o.Get_card_id()); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyCard")
      .Answers({{"check", Answer("1", {Rec{kCard, {"card_id=4411000000000005", "status=1", "player_id=17"}}})}})
      .Sends({"&cmd=check&card_id=4410000000000001"})
      .Returns(1)
      .Reads({"card_id=4411000000000005", "status=1", "player_id=17"}));

  // A put sends only these three fields of the player, not the name or the card.
  c.push_back(Wire("player put")
      .Does(op<CLobbyPlayer>([](auto& o) { o.Set_player_id(17); o.Set_class_id(3); o.Set_level_id(12); },
                             [](auto& o) { return o.Put(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyPlayer")
      .Answers({{"put", kOk}})
      .Sends({"&cmd=put&player_id=17&class_id=3&level_id=12"})
      .Returns(1));
  // Serves as both the answer and the expected fields, so each value here must fit its field
  // uncut.
  const std::vector<std::string> player = {
      "player_id=17", "create_card_id=4410000000000001", "player_name=山田太郎", "character_id=1", "job_id=2",
      "skin_id=1", "class_id=3", "level_id=12", "create_date=2008-04-01 10:00:00", "modify_date=2008-05-01 21:30:00",
      "web_modify_date=2008-05-03 12:00:00", "camp_id=4", "wallet_id=99"};
  c.push_back(Wire("player get")
      .Does(op<CLobbyPlayer>(nullptr, [](auto& o) { return o.Get(17); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyPlayer")
      .Answers({{"get", Answer("1", {Rec{"17", player}})}})
      .Sends({"&cmd=get&player_id=17"})
      .Returns(1)
      .Reads(player));
}

void CharacterAndCatalogueCases(std::vector<Case>& c) {
  // Two different limits show here: the mission number is cut as text to two characters, while a
  // play flag of 5 is replaced by 0. Fields that were not set still go out, with an empty value,
  // and prize_money travels under the name money.
  c.push_back(Wire("character put: a mission number of 123 goes as 12, a play flag of 5 as 0")
      .Does(op<CLobbyChara>([](auto& o) { o.Set_player_id(17); o.Set_class_id(3); o.Set_level_id(12);
                                          o.Set_mission_id(123); o.Set_play_flag(5); o.Set_flag_slot(4);
                                          o.Set_prize_money(1500); },
                            [](auto& o) { return o.Put(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyChara")
      .Answers({{"put", kOk}})
      .Sends({"&cmd=put&player_id=17&class_id=3&level_id=12&mission_id=12&story_id=&play_flag=0&clear_flag="
              "&flag_slot=4&money=1500"})
      .Returns(1));
  // Only the clear flag is set, yet play_flag=1 goes out beside it. The unset fields around them
  // stay empty, so the flag comes from the clear and not from a default.
  c.push_back(Wire("character put: a clear sends the play flag too")
      .Does(op<CLobbyChara>([](auto& o) { o.Set_player_id(17); o.Set_story_id(3); o.Set_clear_flag(1); },
                            [](auto& o) { return o.Put(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyChara")
      .Answers({{"put", kOk}})
      .Sends({"&cmd=put&player_id=17&class_id=&level_id=&mission_id=&story_id=3&play_flag=1&clear_flag=1"
              "&flag_slot=&money="})
      .Returns(1));
  // Numbered fields are sampled at both ends, such as mission01 and mission12, message01 and
  // message24, to catch an index that is off by one. mission02 is missing from the answer and
  // reads as empty. wallet_id and mission_id are in the answer but this call leaves them alone,
  // although the player get further up does read wallet_id.
  c.push_back(Wire("character get")
      .Does(op<CLobbyChara>(nullptr, [](auto& o) { return o.Get(17); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyChara")
      .Answers({{"get", Answer("1", {Rec{"17", {"player_id=17", "player_name=山田太郎", "class_id=3", "wallet_id=99",
                                                "mission01=01", "mission12=11", "story03=01",
                                                "message01_message=こんにちは", "message24_message=bye",
                                                "slot1_weapon_id=101", "slot8_color_id=808", "flag_slot=4",
                                                "custom_skin_id=5", "custom_emblem_id=6", "prize_money=1500",
                                                "mission_id=7"}}})}})
      .Sends({"&cmd=get&player_id=17"})
      .Returns(1)
      .Reads({"player_id=17", "player_name=山田太郎", "class_id=3", "mission01=01", "mission02=", "mission12=11",
              "story03=01", "message01_message=こんにちは", "message24_message=bye", "slot1_weapon_id=101",
              "slot8_color_id=808", "flag_slot=4", "custom_skin_id=5", "custom_emblem_id=6", "prize_money=1500"})
      .Keeps({"wallet_id=", "mission_id="}));
  // Reading a record overwrites a field whose element is missing. The 500 set beforehand is gone
  // after the get, so the put that follows on the same object sends "money=" with nothing in it.
  c.push_back(Wire("character answer without prize_money: the next put sends an empty money")
      .Does(op<CLobbyChara>([](auto& o) { o.Set_player_id(17); o.Set_prize_money(500); },
                            [](auto& o) { o.Get(17); return o.Put(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyChara")
      .Answers({{"get", Answer("1", {Rec{"17", {"player_id=17"}}})}, {"put", kOk}})
      .Sends({"&cmd=get&player_id=17",
              "&cmd=put&player_id=17&class_id=&level_id=&mission_id=&story_id=&play_flag=&clear_flag="
              "&flag_slot=&money="})
      .Returns(1)
      .Reads({"player_id=17", "prize_money="}));

  // GetAll keeps the whole answer in the object and Select picks the record with id "2" out of it.
  // One query in Sends shows that the select does not ask the service again. The value checked is
  // the one Select returns.
  c.push_back(Wire("chapters: getAll, then select 2")
      .Does(op<CLobbyChapter>(nullptr, [](auto& o) { o.GetAll(); return o.Select(2); }))
      .FailureLeaves(Kind::Held)
      .Program("LobbyChapter")
      .Answers({{"getAll",
                 Answer("1", {Rec{"1", {"chapter_id=1", "chapter_name=序章", "chapter_name_e=Prologue"}},
                              Rec{"2", {"chapter_id=2", "chapter_name=第一章", "chapter_name_e=Chapter One"}}})}})
      .Sends({"&cmd=getAll"})
      .Returns(1)
      .Reads({"chapter_id=2", "chapter_name=第一章", "chapter_name_e=Chapter One"}));
  // The record has no English name, and the field is expected to be empty rather than reported as
  // a failure.
  c.push_back(Wire("chapter get")
      .Does(op<CLobbyChapter>(nullptr, [](auto& o) { return o.Get(5); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyChapter")
      .Answers({{"get", Answer("1", {Rec{"5", {"chapter_id=5", "chapter_name=終章"}}})}})
      .Sends({"&cmd=get&chapter_id=5"})
      .Returns(1)
      .Reads({"chapter_id=5", "chapter_name=終章", "chapter_name_e="}));
  // The second record holds nothing but its id, so reading the wrong one would leave the names
  // empty.
  c.push_back(Wire("missions: getAll, then select 1")
      .Does(op<CLobbyMission>(nullptr, [](auto& o) { o.GetAll(); return o.Select(1); }))
      .FailureLeaves(Kind::Held)
      .Program("LobbyMission")
      .Answers({{"getAll", Answer("1", {Rec{"1", {"mission_id=1", "mission_name=港の防衛", "mission_name_e=Harbour",
                                                  "useflag=1"}},
                                        Rec{"2", {"mission_id=2"}}})}})
      .Sends({"&cmd=getAll"})
      .Returns(1)
      .Reads({"mission_id=1", "mission_name=港の防衛", "mission_name_e=Harbour", "useflag=1"}));
  // The record is found under the mission number that was asked for, 7.
  c.push_back(Wire("mission get")
      .Does(op<CLobbyMission>(nullptr, [](auto& o) { return o.Get(7); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyMission")
      .Answers({{"get", Answer("1", {Rec{"7", {"mission_id=7", "useflag=0"}}})}})
      .Sends({"&cmd=get&mission_id=7"})
      .Returns(1)
      .Reads({"mission_id=7", "useflag=0"}));
}

// ------------------------------------------- entry, matching, announcements

void EntryCases(std::vector<Case>& c) {
  // These are the fields an entry answer fills in; character, job, skin and team are not among
  // them.
  const std::vector<std::string> entry = {
      "player_id=1001", "nc_player_id=5001", "tenpo_id=1024", "entry_time=1210000000", "matching_id=0",
      "class_id=2", "wait_time=30", "check_time=5", "wait_timeout=60", "leader_player_id=1001"};
  // Player 0 stands for nobody, so the character data has to travel with the request. The record
  // is looked up under the 0 that was asked for, though its player_id element says 1001, and the
  // field takes the 1001. The extra character_id=9 must not replace the 1 that was set.
  c.push_back(Wire("entry without an account sends character, job and skin")
      .Does(op<CLobbyEntry>([](auto& o) { o.Set_class_id(2); o.Set_team_id(1); o.Set_character_id(1); o.Set_job_id(4);
                                          o.Set_skin_id(2); },
                            [](auto& o) { return o.Entry(0); }))
      .FailureLeaves(Kind::Poll)
      .Program("LobbyEntry")
      .Answers({{"entry", Answer("1", {Rec{"0", with(entry, {"character_id=9"})}})}})
      .Sends({"&cmd=entry&player_id=0&class_id=2&team_id=1&character_id=1&job_id=4&skin_id=2"})
      .Returns(1)
      .Reads(entry)
      .Keeps({"character_id=1", "job_id=4", "skin_id=2", "team_id=1"}));
  // With a real player number the character that was set stays at home: it is missing from the
  // query and unchanged afterwards. matching_id is absent from the answer and so reads as empty,
  // which is how an entry without a match yet looks.
  c.push_back(Wire("entry of a player with an account")
      .Does(op<CLobbyEntry>([](auto& o) { o.Set_class_id(2); o.Set_team_id(1); o.Set_character_id(1); },
                            [](auto& o) { return o.Entry(17); }))
      .FailureLeaves(Kind::Poll)
      .Program("LobbyEntry")
      .Answers({{"entry", Answer("1", {Rec{"17", {"player_id=17", "class_id=2", "check_time=5", "wait_timeout=60"}}})}})
      .Sends({"&cmd=entry&player_id=17&class_id=2&team_id=1"})
      .Returns(1)
      .Reads({"player_id=17", "class_id=2", "check_time=5", "wait_timeout=60", "matching_id="})
      .Keeps({"character_id=1", "team_id=1"}));
  // Versus mode changes the program that is called, not the parameters. class_id and team_id were
  // not set and go out empty.
  c.push_back(Wire("versus entry")
      .Does(op<CLobbyEntry>([](auto& o) { o.SetVersusOn(); }, [](auto& o) { return o.Entry(17); }))
      .FailureLeaves(Kind::Poll)
      .Program("LobbyEntryVs")
      .Answers({{"entry", Answer("1", {Rec{"17", {"player_id=17"}}})}})
      .Sends({"&cmd=entry&player_id=17&class_id=&team_id="})
      .Returns(1)
      .Reads({"player_id=17"}));
  // The poll asks by player number and reads matching_id from the record; a release on the same
  // object can then use it.
  c.push_back(Wire("matching poll")
      .Does(op<CLobbyEntry>(nullptr, [](auto& o) { return o.Matching(17); }))
      .FailureLeaves(Kind::Poll)
      .Program("LobbyEntry")
      .Answers({{"matching", Answer("1", {Rec{"17", {"player_id=17", "matching_id=555"}}})}})
      .Sends({"&cmd=matching&player_id=17"})
      .Returns(1)
      .Reads({"player_id=17", "matching_id=555"}));
  // Release takes no arguments: the three ids it sends are the ones the poll left in the object,
  // so the order of the two calls matters. It returns 0 although the service answered with status
  // 1, and it leaves the ids in place.
  c.push_back(Wire("release after a formed matching returns 0")
      .Does(op<CLobbyEntry>(nullptr, [](auto& o) { o.Matching(17); return o.Release(); }))
      .FailureLeaves(Kind::Poll)
      .Program("LobbyEntry")
      .Answers({{"matching", Answer("1", {Rec{"17", {"player_id=17", "matching_id=555", "leader_player_id=1001"}}})},
                {"release", kOk}})
      .Sends({"&cmd=matching&player_id=17", "&cmd=release&player_id=17&matching_id=555&leader_player_id=1001"})
      .Returns(0)
      .Reads({"player_id=17", "matching_id=555", "leader_player_id=1001"}));
  // Without a poll beforehand there are no ids to send, yet all three parameters still go out,
  // empty. This case uses SetVersus(1) where the versus entry uses SetVersusOn(), and both lead to
  // the same program.
  c.push_back(Wire("versus release")
      .Does(op<CLobbyEntry>([](auto& o) { o.SetVersus(1); }, [](auto& o) { return o.Release(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyEntryVs")
      .Answers({{"release", kOk}})
      .Sends({"&cmd=release&player_id=&matching_id=&leader_player_id="})
      .Returns(0));

  // The main record of a matching, filed under the matching number. It leaves out players 3 and 4,
  // and carries a play_date that the plain get must not take.
  const Rec matching{"555", {"matching_id=555", "matching_time=1210000100", "create_player_id=17", "red_cnt=2",
                             "blue_cnt=2", "player1_id=17", "player2_id=18", "player5_id=31", "player6_id=32",
                             "world_id=3", "ip_addr=192.0.2.50", "port=27015", "play_date=2008-05-01 21:30:00"}};
  // Player records are filed under the name of the slot, "player1_id", and not under the player's
  // number 17. A lookup by number would find nothing.
  const Rec player1{"player1_id", {"player_id=17", "player_name=山田太郎", "class_id=3", "wallet_id=99",
                                   "mission01=01", "custom_skin_id=5", "custom_emblem_id=6",
                                   "play_date=2008-05-01 21:30:00", "battle_point=1200", "win_num=10",
                                   "tenpo_name=ゲームセンター駅前", "prefecture_name=東京都", "history_num=30"}};
  const Rec player8{"player8_id", {"player_id=88", "battle_point=800"}};
  // vs_mode goes out even when versus is off, as 0. player3_id is not in the record and reads as
  // empty. play_date is a field of the selected player, so it stays empty until SelectPlayer fills
  // it.
  c.push_back(Wire("matching get")
      .Does(op<CLobbyMatching>(nullptr, [](auto& o) { return o.Get(555); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyMatching")
      .Answers({{"get", Answer("1", {matching})}})
      .Sends({"&cmd=get&matching_id=555&vs_mode=0"})
      .Returns(1)
      .Reads({"matching_id=555", "matching_time=1210000100", "create_player_id=17", "red_cnt=2", "blue_cnt=2",
              "player1_id=17", "player2_id=18", "player3_id=", "player5_id=31", "player6_id=32", "world_id=3",
              "ip_addr=192.0.2.50", "port=27015"})
      .Keeps({"play_date="}));
  // Unlike an entry, a versus matching keeps the same program and says so only through vs_mode=1.
  c.push_back(Wire("versus matching get")
      .Does(op<CLobbyMatching>([](auto& o) { o.SetVersus(1); }, [](auto& o) { return o.Get(555); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyMatching")
      .Answers({{"get", Answer("1", {matching})}})
      .Sends({"&cmd=get&matching_id=555&vs_mode=1"})
      .Returns(1)
      .Reads({"matching_id=555"}));
  // A delete has no vs_mode parameter, but it reads the returned record into the fields just as a
  // get does.
  c.push_back(Wire("matching del")
      .Does(op<CLobbyMatching>(nullptr, [](auto& o) { return o.Del(555); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyMatching")
      .Answers({{"del", Answer("1", {matching})}})
      .Sends({"&cmd=del&matching_id=555"})
      .Returns(1)
      .Reads({"matching_id=555", "red_cnt=2"}));
  // A slot below the range is raised to 1, so the record "player1_id" is read. The matching's own
  // fields stay filled from the get. Two levels of the class chain have custom_skin_id and
  // custom_emblem_id, so the names carry their owner: a bare name would check only the nearest
  // level and miss an unfilled base copy.
  c.push_back(Wire("matching: slot 0 selects the player of slot 1, both parts")
      .Does(op<CLobbyMatching>(nullptr, [](auto& o) { o.Get(555); return o.SelectPlayer(0); }))
      .FailureLeaves(Kind::Held)
      .Program("LobbyMatching")
      .Answers({{"get", Answer("1", {matching, player1, player8})}})
      .Sends({"&cmd=get&matching_id=555&vs_mode=0"})
      .Returns(1)
      .Reads({"matching_id=555", "player_id=17", "player_name=山田太郎", "class_id=3", "mission01=01",
              "CLobbyChara::custom_skin_id=5", "CLobbyMatching::custom_skin_id=5", "CLobbyChara::custom_emblem_id=6",
              "CLobbyMatching::custom_emblem_id=6", "play_date=2008-05-01 21:30:00", "battle_point=1200", "win_num=10",
              "tenpo_name=ゲームセンター駅前", "prefecture_name=東京都", "history_num=30"})
      .Keeps({"wallet_id="}));
  // A slot above the range is lowered to 8. The record for player 8 differs from player 1 in both
  // values, so a fall back to the wrong end would show.
  c.push_back(Wire("matching: slot 9 selects the player of slot 8")
      .Does(op<CLobbyMatching>(nullptr, [](auto& o) { o.Get(555); return o.SelectPlayer(9); }))
      .FailureLeaves(Kind::Held)
      .Program("LobbyMatching")
      .Answers({{"get", Answer("1", {matching, player1, player8})}})
      .Sends({"&cmd=get&matching_id=555&vs_mode=0"})
      .Returns(1)
      .Reads({"player_id=88", "battle_point=800"}));

  // 28 characters of prefix, 280 of "u" and 4 of suffix make 312. The field keeps the first 254,
  // that is the prefix and 226 times "u", so the ".jpg" is lost.
  const std::string url = "http://img.example.jp/event/" + std::string(280, 'u') + ".jpg";
  // There is no number to ask for, so the record is found under the fixed id "event".
  c.push_back(Wire("event get")
      .Does(op<CLobbyEvent>(nullptr, [](auto& o) { return o.Get(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyEvent")
      .Answers({{"get", Answer("1", {Rec{"event", {"event_id=12", "event_name=春の大会", "entry_charajob=1000000001",
                                                   "entry_skin=10", "score_type=1", "image_url=" + url,
                                                   "register_date=2008-04-20 00:00:00", "register_unixtime=1208617200",
                                                   "event_flag=1"}}})}})
      .Sends({"&cmd=get"})
      .Returns(1)
      .Reads({"event_id=12", "event_name=春の大会", "entry_charajob=1000000001", "entry_skin=10", "score_type=1",
              "image_url=" + url.substr(0, 254), "register_date=2008-04-20 00:00:00", "register_unixtime=1208617200",
              "event_flag=1"}));
  // Again a fixed id, here "map", and not the schedule number 7 or the map number 12 inside the
  // record.
  c.push_back(Wire("map schedule get")
      .Does(op<CLobbyMapSchedule>(nullptr, [](auto& o) { return o.Get(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyMapSchedule")
      .Answers({{"get", Answer("1", {Rec{"map", {"map_schedule_id=7", "map_date=2008-05-01 00:00:00", "map_id=12",
                                                 "map_name=港湾地区"}}})}})
      .Sends({"&cmd=get"})
      .Returns(1)
      .Reads({"map_schedule_id=7", "map_date=2008-05-01 00:00:00", "map_id=12", "map_name=港湾地区"}));
  // Versions are text: "00145" is cut after four characters to "0014", and leading zeros are kept.
  // Treating it as a number would give 145.
  c.push_back(Wire("game server versions")
      .Does(op<CLobbyGameserver>(nullptr, [](auto& o) { return o.Ver(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyGameserver")
      .Answers({{"ver", Answer("1", {Rec{"ver", {"max=00145", "min=0012"}}})}})
      .Sends({"&cmd=ver"})
      .Returns(1)
      .Reads({"max=0014", "min=0012"}));
  // Repeats the version check for the other server class with different values, so an answer or
  // program mixed up between the two would fail.
  c.push_back(Wire("world server's game server versions")
      .Does(op<CLobbyWorldserver>(nullptr, [](auto& o) { return o.Ver(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyWorldserver")
      .Answers({{"ver", Answer("1", {Rec{"ver", {"max=00156", "min=0013"}}})}})
      .Sends({"&cmd=ver"})
      .Returns(1)
      .Reads({"max=0015", "min=0013"}));
}

// ---------------------------------------------------------------- rankings

void RankingCases(std::vector<Case>& c) {
  // The closing date of a ranking comes in a record of its own beside the rows, so reading a row
  // is not enough to fill end_date.
  const Rec calc{"ranking_calc_tbl", {"end_date=2008-05-01 00:00:00"}};
  const std::string date = "end_date=2008-05-01 00:00:00";
  // The columns that the ranking classes share. Cases add the columns of their own class to this
  // list.
  const std::vector<std::string> row = {
      "rank=2", "player_id=18", "player_name=二番手", "character_id=1", "skin_id=2", "skin_name=赤", "job_id=3",
      "job_name=Sniper", "class_name=A", "level_name=Lv5", "custom_skin_id=5", "custom_emblem_id=6",
      "tenpo_name=駅前", "prefecture_name=大阪府", "play_date=2008-04-30 20:00:00", "rank_prev=4"};
  // GetAll fetches the answer and Select(2) reads the row filed under "2", with one query in
  // total. The expected fields come from the row and from the date record, and monthly is cut from
  // five characters to four. The first row is nearly empty, so selecting it by mistake would fail.
  c.push_back(Wire("battle ranking: getAll, then row 2")
      .Does(op<CLobbyRankingDemoBattle>(nullptr, [](auto& o) { o.GetAll(); return o.Select(2); }))
      .FailureLeaves(Kind::Held)
      .Program("LobbyRankingDemoBattle")
      .Answers({{"getAll", Answer("1", {calc, Rec{"1", {"rank=1"}},
                                        Rec{"2", with(row, {"win_num=10", "lose_num=3", "battle_point=1200",
                                                            "monthly=12345", "comeback_num=2", "defeat_num=40",
                                                            "mvp_num=5", "max_winwin_num=7"})}})}})
      .Sends({"&cmd=getAll"})
      .Returns(1)
      .Reads(with(row, {date, "win_num=10", "lose_num=3", "battle_point=1200", "monthly=1234", "comeback_num=2",
                        "defeat_num=40", "mvp_num=5", "max_winwin_num=7"})));
  // A single row is asked for by its rank, and the same number is the id under which it is found.
  // The date record is read here as well.
  c.push_back(Wire("battle ranking get")
      .Does(op<CLobbyRankingDemoBattle>(nullptr, [](auto& o) { return o.Get(3); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRankingDemoBattle")
      .Answers({{"get", Answer("1", {calc, Rec{"3", {"rank=3", "win_num=8"}}})}})
      .Sends({"&cmd=get&rank=3"})
      .Returns(1)
      .Reads({"rank=3", "win_num=8", date}));
  // Has no field table of its own in the test's class chain: the values land in those of the
  // battle ranking, and only the program name differs.
  c.push_back(Wire("monthly battle ranking")
      .Does(op<CLobbyRankingDemoBattleMonthly>(nullptr, [](auto& o) { o.GetAll(); return o.Select(1); }))
      .FailureLeaves(Kind::Held)
      .Program("LobbyRankingDemoBattleMonthly")
      .Answers({{"getAll", Answer("1", {calc, Rec{"1", {"rank=1", "battle_point=900"}}})}})
      .Sends({"&cmd=getAll"})
      .Returns(1)
      .Reads({"rank=1", "battle_point=900", date}));
  // The event number goes to the service with getAll, while the row is then chosen by position
  // from what came back.
  c.push_back(Wire("event ranking")
      .Does(op<CLobbyRankingDemoBattleEvent>(nullptr, [](auto& o) { o.GetAll(3); return o.Select(1); }))
      .FailureLeaves(Kind::Held)
      .Program("LobbyRankingDemoBattleEvent")
      .Answers({{"getAll", Answer("1", {calc, Rec{"1", {"rank=1", "tag_num=4", "sg=500"}}})}})
      .Sends({"&cmd=getAll&event_id=3"})
      .Returns(1)
      .Reads({"rank=1", "tag_num=4", "sg=500", date}));
  // The arguments are rank first, then event. The row is filed under the rank, 5, and not under
  // the event, 3. The answer has no date record, so no date is expected.
  c.push_back(Wire("event ranking get")
      .Does(op<CLobbyRankingDemoBattleEvent>(nullptr, [](auto& o) { return o.Get(5, 3); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRankingDemoBattleEvent")
      .Answers({{"get", Answer("1", {Rec{"5", {"rank=5", "sg=20"}}})}})
      .Sends({"&cmd=get&rank=5&event_id=3"})
      .Returns(1)
      .Reads({"rank=5", "sg=20"}));
  // The parameter is called rank_id here, where the battle ranking sends rank. The element read
  // back is still plain rank.
  c.push_back(Wire("single battle total ranking get sends rank_id")
      .Does(op<CLobbyRankingDemoBattleSingleTotal>(nullptr, [](auto& o) { return o.Get(4); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRankingDemoBattleSingleTotal")
      .Answers({{"get", Answer("1", {Rec{"4", {"rank=4", "high_score=98765"}}})}})
      .Sends({"&cmd=get&rank_id=4"})
      .Returns(1)
      .Reads({"rank=4", "high_score=98765"}));
  // Of the two calls only getAll goes out; the score comes from the stored row.
  c.push_back(Wire("single battle total ranking")
      .Does(op<CLobbyRankingDemoBattleSingleTotal>(nullptr, [](auto& o) { o.GetAll(); return o.Select(1); }))
      .FailureLeaves(Kind::Held)
      .Program("LobbyRankingDemoBattleSingleTotal")
      .Answers({{"getAll", Answer("1", {calc, Rec{"1", {"rank=1", "high_score=99999"}}})}})
      .Sends({"&cmd=getAll"})
      .Returns(1)
      .Reads({"rank=1", "high_score=99999", date}));
  // The base class and this class both have a rank_prev field, and one element in the answer must
  // fill the two. The names carry their owner because a bare rank_prev would find only the nearest
  // copy.
  c.push_back(Wire("camp ranking fills both copies of rank_prev")
      .Does(op<CLobbyRankingDemoCampMonthlyBP>(nullptr, [](auto& o) { o.GetAll(); return o.Select(1); }))
      .FailureLeaves(Kind::Held)
      .Program("LobbyRankingDemoCampMonthlyBP")
      .Answers({{"getAll", Answer("1", {calc, Rec{"1", {"rank=1", "camp_id=2", "owner_name=隊長", "sg=70",
                                                        "rank_prev=3"}}})}})
      .Sends({"&cmd=getAll"})
      .Returns(1)
      .Reads({"rank=1", "camp_id=2", "owner_name=隊長", "sg=70", "CLobbyRankingDemo::rank_prev=3",
              "CLobbyRankingDemoCampMonthlyBP::rank_prev=3", date}));
  // The date record is in the answer on purpose: this getAll must leave end_date empty, unlike the
  // getAll of the battle ranking.
  c.push_back(Wire("mission ranking getAll reads no date")
      .Does(op<CLobbyRankingDemoMission>(nullptr, [](auto& o) { return o.GetAll(7); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRankingDemoMission")
      .Answers({{"getAll", Answer("1", {calc})}})
      .Sends({"&cmd=getAll&mission_id=7"})
      .Returns(1)
      .Keeps({"end_date="}));
  // Here the date is read, so for a mission ranking it is the single get that fills end_date. The
  // row is filed under rank 1, the first argument.
  c.push_back(Wire("mission ranking get")
      .Does(op<CLobbyRankingDemoMission>(nullptr, [](auto& o) { return o.Get(1, 7); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRankingDemoMission")
      .Answers({{"get", Answer("1", {calc, Rec{"1", {"rank=1", "high_score=5000", "clear_time=300"}}})}})
      .Sends({"&cmd=get&rank=1&mission_id=7"})
      .Returns(1)
      .Reads({"rank=1", "high_score=5000", "clear_time=300", date}));
  // Derives from the mission ranking, yet its getAll takes no mission number and does read the
  // date. The row must reach the tables of three classes, and clear_mission is cut from 12345 to
  // 1234.
  c.push_back(Wire("mission total ranking: three levels")
      .Does(op<CLobbyRankingDemoMissionTotal>(nullptr, [](auto& o) { o.GetAll(); return o.Select(1); }))
      .FailureLeaves(Kind::Held)
      .Program("LobbyRankingDemoMissionTotal")
      .Answers({{"getAll", Answer("1", {calc, Rec{"1", {"rank=1", "high_score=5000", "clear_time=300",
                                                        "clear_mission=12345"}}})}})
      .Sends({"&cmd=getAll"})
      .Returns(1)
      .Reads({"rank=1", "high_score=5000", "clear_time=300", "clear_mission=1234", date}));
  // One argument, the rank, where the get of its base class also needs a mission.
  c.push_back(Wire("mission total ranking get")
      .Does(op<CLobbyRankingDemoMissionTotal>(nullptr, [](auto& o) { return o.Get(2); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRankingDemoMissionTotal")
      .Answers({{"get", Answer("1", {Rec{"2", {"rank=2", "clear_mission=9"}}})}})
      .Sends({"&cmd=get&rank=2"})
      .Returns(1)
      .Reads({"rank=2", "clear_mission=9"}));
  // Behaves as the mission ranking does: the date record arrives and is left unread, and only the
  // parameter name differs.
  c.push_back(Wire("story ranking getAll reads no date")
      .Does(op<CLobbyRankingDemoStory>(nullptr, [](auto& o) { return o.GetAll(2); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRankingDemoStory")
      .Answers({{"getAll", Answer("1", {calc})}})
      .Sends({"&cmd=getAll&story_id=2"})
      .Returns(1)
      .Keeps({"end_date="}));
  // The rank comes before the story in both the call and the query. Since both are small numbers,
  // swapped arguments would show in the query as rank=2 and in a lookup that finds no row "1".
  c.push_back(Wire("story ranking get")
      .Does(op<CLobbyRankingDemoStory>(nullptr, [](auto& o) { return o.Get(1, 2); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRankingDemoStory")
      .Answers({{"get", Answer("1", {Rec{"1", {"rank=1", "high_score=7000", "clear_time=900"}}})}})
      .Sends({"&cmd=get&rank=1&story_id=2"})
      .Returns(1)
      .Reads({"rank=1", "high_score=7000", "clear_time=900"}));
  // As with the mission totals, there is no story number in the query and the date is read by
  // getAll.
  c.push_back(Wire("story total ranking")
      .Does(op<CLobbyRankingDemoStoryTotal>(nullptr, [](auto& o) { o.GetAll(); return o.Select(1); }))
      .FailureLeaves(Kind::Held)
      .Program("LobbyRankingDemoStoryTotal")
      .Answers({{"getAll", Answer("1", {calc, Rec{"1", {"rank=1", "high_score=7000", "clear_chapter=8"}}})}})
      .Sends({"&cmd=getAll"})
      .Returns(1)
      .Reads({"rank=1", "high_score=7000", "clear_chapter=8", date}));
}

// ----------------------------------------------------------------- records

void RecordCases(std::vector<Case>& c) {
  // The opening fields shared by several record classes; each case adds its own columns behind
  // them.
  const std::vector<std::string> head = {"player_id=17", "tenpo_id=1024", "tenpo_name=ゲームセンター駅前",
                                         "prefecture_name=東京都", "play_date=2008-05-01 21:30:00"};
  // A generic lambda, so one set of values serves both the normal and the versus class. Both puts
  // can then be held against the same expected query.
  const auto battle_put = [](auto& o) {
    o.Set_player_id(17); o.Set_battle_point(120); o.Set_damage_point(3400); o.Set_defeat_num(5); o.Set_tag_num(2);
    o.Set_restart_num(1); o.Set_battle_result(1); o.Set_mvp_flag(1); o.Set_comeback_flag(0);
  };
  // comeback_flag was set to 0 and goes out as "0". That is different from a field that was not
  // set, which goes out with an empty value.
  const char* battle_query = "&cmd=put&player_id=17&battle_point=120&damage_point=3400&defeat_num=5&tag_num=2"
                             "&restart_num=1&battle_result=1&mvp_flag=1&comeback_flag=0";
  // These are running totals such as win_num, which come back from a get; the put above sends the
  // figures of one battle instead.
  const auto battle = with(head, {"battle_point=1200", "damage_point=34000", "win_num=10", "lose_num=3",
                                  "draw_num=1", "winwin_num=2", "max_winwin_num=5", "defeat_num=40", "tag_num=12",
                                  "mvp_num=4", "restart_num=6", "comeback_num=2", "monthly=300", "gold_num=3",
                                  "silver_num=2", "bronze_num=1"});
  c.push_back(Wire("battle record put")
      .Does(op<CLobbyRecordBattle>(battle_put, [](auto& o) { return o.Put(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRecordBattle")
      .Answers({{"put", kOk}})
      .Sends({battle_query})
      .Returns(1));
  // battle_result is sent by a put but is not read by a get, so it must stay empty although the
  // record carries it.
  c.push_back(Wire("battle record get")
      .Does(op<CLobbyRecordBattle>(nullptr, [](auto& o) { return o.Get(17); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRecordBattle")
      .Answers({{"get", Answer("1", {Rec{"17", with(battle, {"battle_result=1"})}})}})
      .Sends({"&cmd=get&player_id=17"})
      .Returns(1)
      .Reads(battle)
      .Keeps({"battle_result="}));
  // Same setters and same query as the normal record. Only the program name tells the service
  // which kind of battle it was.
  c.push_back(Wire("versus battle record put")
      .Does(op<CLobbyRecordBattleVs>(battle_put, [](auto& o) { return o.Put(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRecordBattleVs")
      .Answers({{"put", kOk}})
      .Sends({battle_query})
      .Returns(1));
  // Asks and reads as its base class does, so the values land in the base's fields; a short record
  // is enough to show that the versus program is the one asked.
  c.push_back(Wire("versus battle record get")
      .Does(op<CLobbyRecordBattleVs>(nullptr, [](auto& o) { return o.Get(17); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRecordBattleVs")
      .Answers({{"get", Answer("1", {Rec{"17", {"player_id=17", "win_num=4"}}})}})
      .Sends({"&cmd=get&player_id=17"})
      .Returns(1)
      .Reads({"player_id=17", "win_num=4"}));

  // The amount is set through sg but named money in the query. A rename on one side alone would
  // break the exchange.
  c.push_back(Wire("event battle record put sends the money as money")
      .Does(op<CLobbyRecordBattleEvent>([](auto& o) { o.Set_player_id(17); o.Set_battle_point(300); o.Set_defeat_num(4);
                                                      o.Set_tag_num(1); o.Set_mvp_flag(1); o.Set_comeback_flag(1);
                                                      o.Set_sg(250); o.Set_event_id(12); },
                                        [](auto& o) { return o.Put(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRecordBattleEvent")
      .Answers({{"put", kOk}})
      .Sends({"&cmd=put&player_id=17&battle_point=300&defeat_num=4&tag_num=1&mvp_flag=1&comeback_flag=1&money=250"
              "&event_id=12"})
      .Returns(1));
  // Holds the counts that come back, such as mvp_num, where the put sends a flag for one battle.
  const auto event = with(head, {"battle_point=300", "defeat_num=4", "tag_num=1", "mvp_num=2", "comeback_num=1",
                                 "sg=250", "event_id=12"});
  // On the way back the amount is called sg, not money. The record is found under the player, 17,
  // although the query names the event as well. mvp_flag belongs to the put and is left empty.
  c.push_back(Wire("event battle record get reads the money as sg")
      .Does(op<CLobbyRecordBattleEvent>(nullptr, [](auto& o) { return o.Get(17, 12); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRecordBattleEvent")
      .Answers({{"get", Answer("1", {Rec{"17", with(event, {"mvp_flag=1"})}})}})
      .Sends({"&cmd=get&player_id=17&event_id=12"})
      .Returns(1)
      .Reads(event)
      .Keeps({"mvp_flag="}));

  // matching_id and rank belong to this put and not to the plain battle record's, while
  // battle_point and the two bonus flags are missing from it.
  c.push_back(Wire("history put")
      .Does(op<CLobbyRecordBattleHistory>([](auto& o) { o.Set_player_id(17); o.Set_damage_point(3400);
                                                        o.Set_defeat_num(5); o.Set_tag_num(2); o.Set_restart_num(1);
                                                        o.Set_battle_result(1); o.Set_matching_id(555);
                                                        o.Set_rank(2); },
                                          [](auto& o) { return o.Put(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRecordBattleHistory")
      .Answers({{"put", kOk}})
      .Sends({"&cmd=put&player_id=17&damage_point=3400&defeat_num=5&tag_num=2&restart_num=1&battle_result=1"
              "&matching_id=555&rank=2"})
      .Returns(1));
  // Position i holds damage i * 100 and matching 500 + i, so the two values together show which of
  // the 20 records was read.
  const auto history = Answer("1", Numbered(20, [](int i) {
    return std::vector<std::string>{"player_id=17", "damage_point=" + std::to_string(i * 100),
                                    "matching_id=" + std::to_string(500 + i)};
  }));
  // A position beyond the end is lowered to 20. Record 20 gives a damage of 20 * 100 = 2000 and
  // matching 520.
  c.push_back(Wire("history: select 25 reads position 20")
      .Does(op<CLobbyRecordBattleHistory>(nullptr, [](auto& o) { o.GetAll(17); return o.Select(25); }))
      .FailureLeaves(Kind::Held)
      .Program("LobbyRecordBattleHistory")
      .Answers({{"getAll", history}})
      .Sends({"&cmd=getAll&player_id=17"})
      .Returns(1)
      .Reads({"player_id=17", "damage_point=2000", "matching_id=520"}));
  // A position below the start is raised to 1, which gives damage 100 and matching 501.
  c.push_back(Wire("history: select 0 reads position 1")
      .Does(op<CLobbyRecordBattleHistory>(nullptr, [](auto& o) { o.GetAll(17); return o.Select(0); }))
      .FailureLeaves(Kind::Held)
      .Program("LobbyRecordBattleHistory")
      .Answers({{"getAll", history}})
      .Sends({"&cmd=getAll&player_id=17"})
      .Returns(1)
      .Reads({"damage_point=100", "matching_id=501"}));
  // Both numbers go into the query, but the record is filed under the second, 4. A lookup by
  // player 17 would find nothing.
  c.push_back(Wire("history get is keyed by the history id")
      .Does(op<CLobbyRecordBattleHistory>(nullptr, [](auto& o) { return o.Get(17, 4); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRecordBattleHistory")
      .Answers({{"get", Answer("1", {Rec{"4", with(head, {"rank=3", "battle_result=2"})}})}})
      .Sends({"&cmd=get&player_id=17&history_id=4"})
      .Returns(1)
      .Reads(with(head, {"rank=3", "battle_result=2"})));
  const std::vector<std::string> sums = {"player_id=17", "sum_damage_point=340000", "sum_win_num=90",
                                         "sum_defeat_num=400", "sum_tag_num=120", "sum_restart_num=30",
                                         "history_num=150"};
  // Sums are one record per player, so here the id is the player number, unlike the get of a
  // single history entry.
  c.push_back(Wire("history sums are keyed by the player")
      .Does(op<CLobbyRecordBattleHistory>(nullptr, [](auto& o) { return o.GetSum(17); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRecordBattleHistory")
      .Answers({{"getSum", Answer("1", {Rec{"17", sums}})}})
      .Sends({"&cmd=getSum&player_id=17"})
      .Returns(1)
      .Reads(sums));

  // Map and level are part of what is sent, since the score counts for that pair.
  c.push_back(Wire("single battle record put")
      .Does(op<CLobbyRecordBattleSingle>([](auto& o) { o.Set_player_id(17); o.Set_map_id(12); o.Set_level_id(2);
                                                       o.Set_high_score(98765); },
                                         [](auto& o) { return o.Put(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRecordBattleSingle")
      .Answers({{"put", kOk}})
      .Sends({"&cmd=put&player_id=17&map_id=12&level_id=2&high_score=98765"})
      .Returns(1));
  // The ids join map and level with a colon, "12:2". The record "0:4" is there for the case with
  // out-of-range arguments, and the scores differ so that a wrong pick shows.
  const std::string singles = Answer("1", {Rec{"12:1", {"map_id=12", "level_id=1", "high_score=100"}},
                                           Rec{"12:2", {"map_id=12", "level_id=2", "high_score=200"}},
                                           Rec{"0:4", {"map_id=0", "level_id=4", "high_score=400"}}});
  // Map 12 also has a record for level 1, so the level must take part in the lookup: 200 is right
  // and 100 would be the wrong level.
  c.push_back(Wire("single battle records: map 12, level 2")
      .Does(op<CLobbyRecordBattleSingle>(nullptr, [](auto& o) { o.GetAll(17, 12); return o.Select(12, 2); }))
      .FailureLeaves(Kind::Held)
      .Program("LobbyRecordBattleSingle")
      .Answers({{"getAll", singles}})
      .Sends({"&cmd=getAll&player_id=17&map_id=12"})
      .Returns(1)
      .Reads({"map_id=12", "level_id=2", "high_score=200"}));
  // The map is raised from -1 to 0 and the level lowered from 7 to 4 before the id is formed,
  // which gives "0:4". The answer holds that record although the query asked for map 12; Select
  // goes by the ids alone and does not compare them with the earlier request.
  c.push_back(Wire("single battle records: map -1 and level 7 read 0:4")
      .Does(op<CLobbyRecordBattleSingle>(nullptr, [](auto& o) { o.GetAll(17, 12); return o.Select(-1, 7); }))
      .FailureLeaves(Kind::Held)
      .Program("LobbyRecordBattleSingle")
      .Answers({{"getAll", singles}})
      .Sends({"&cmd=getAll&player_id=17&map_id=12"})
      .Returns(1)
      .Reads({"map_id=0", "level_id=4", "high_score=400"}));
  // A single get files its record under the level alone, "2", where the list uses "12:2". The two
  // lookups cannot share one way of forming the id.
  c.push_back(Wire("single battle record get is keyed by the level")
      .Does(op<CLobbyRecordBattleSingle>(nullptr, [](auto& o) { return o.Get(17, 12, 2); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRecordBattleSingle")
      .Answers({{"get", Answer("1", {Rec{"2", {"map_id=12", "level_id=2", "high_score=200"}}})}})
      .Sends({"&cmd=get&player_id=17&map_id=12&level_id=2"})
      .Returns(1)
      .Reads({"map_id=12", "level_id=2", "high_score=200"}));

  // The mission is cut as text, from 12345 to 1234. The top flag set to 0 is sent as "0".
  c.push_back(Wire("mission record put: a five-digit mission goes as four")
      .Does(op<CLobbyRecordMission>([](auto& o) { o.Set_player_id(17); o.Set_high_score(5000); o.Set_clear_time(300);
                                                  o.Set_defeat_num(20); o.Set_death_num(1); o.Set_clear_flag(1);
                                                  o.Set_top_flag(0); o.Set_sm_flag(1); o.Set_mission_id(12345); },
                                    [](auto& o) { return o.Put(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRecordMission")
      .Answers({{"put", kOk}})
      .Sends({"&cmd=put&player_id=17&high_score=5000&clear_time=300&defeat_num=20&death_num=1&clear_flag=1&top_flag=0"
              "&sm_flag=1&mission_id=1234"})
      .Returns(1));
  // Nine records, where position i has a score of i * 1000 and a clear count of i.
  const auto missions = Answer("1", Numbered(9, [](int i) {
    return std::vector<std::string>{"player_id=17", "high_score=" + std::to_string(i * 1000),
                                    "clear_numS=" + std::to_string(i), "clear_flag=1"};
  }));
  // Position 0 is raised to 1. The records also carry clear_flag, which only a put uses, so it
  // must stay empty after the read.
  c.push_back(Wire("mission records: select 0 reads position 1")
      .Does(op<CLobbyRecordMission>(nullptr, [](auto& o) { o.GetAll(17); return o.Select(0); }))
      .FailureLeaves(Kind::Held)
      .Program("LobbyRecordMission")
      .Answers({{"getAll", missions}})
      .Sends({"&cmd=getAll&player_id=17"})
      .Returns(1)
      .Reads({"player_id=17", "high_score=1000", "clear_numS=1"})
      .Keeps({"clear_flag="}));
  // The upper limit is 9 for missions, not the 20 of the history: position 12 becomes 9 and gives
  // 9000.
  c.push_back(Wire("mission records: select 12 reads position 9")
      .Does(op<CLobbyRecordMission>(nullptr, [](auto& o) { o.GetAll(17); return o.Select(12); }))
      .FailureLeaves(Kind::Held)
      .Program("LobbyRecordMission")
      .Answers({{"getAll", missions}})
      .Sends({"&cmd=getAll&player_id=17"})
      .Returns(1)
      .Reads({"high_score=9000", "clear_numS=9"}));
  // clear_numS and clear_numM differ only in their last letter, so they have different values here
  // to catch a mix-up.
  const auto mission = with(head, {"high_score=5000", "clear_time=300", "clear_numS=3", "clear_numM=2",
                                   "play_numS=9", "play_numM=4", "top_num=1", "defeat_num=80", "death_num=2"});
  // The record is filed under the mission, the second argument. mission_id itself is in the record
  // but isn't read back into the field.
  c.push_back(Wire("mission record get is keyed by the mission")
      .Does(op<CLobbyRecordMission>(nullptr, [](auto& o) { return o.Get(17, 5); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRecordMission")
      .Answers({{"get", Answer("1", {Rec{"5", with(mission, {"mission_id=5"})}})}})
      .Sends({"&cmd=get&player_id=17&mission_id=5"})
      .Returns(1)
      .Reads(mission)
      .Keeps({"mission_id="}));

  // Stages count from 0 in the setters and from 1 on the wire. Stage -2 is raised to 0, so 100
  // goes out as score1, and stage 9 is lowered to 4, so 500 goes out as score5. The times follow
  // (stage + 1) * 10, from 10 to 50. In the query a stage's score stands directly before its time,
  // and continue_num goes out as "continue".
  c.push_back(Wire("story record put: stages interleaved, stage 9 is the fifth and -2 the first")
      .Does(op<CLobbyRecordStory>([](auto& o) { o.Set_story_id(3); o.Set_player_id(17); o.Set_high_score(9000);
                                                o.Set_clear_time(1200); o.SetScore(-2, 100); o.SetScore(1, 200);
                                                o.SetScore(2, 300); o.SetScore(3, 400); o.SetScore(9, 500);
                                                for (int stage = 0; stage < 5; ++stage) {
                                                  o.SetTime(stage, (stage + 1) * 10);
                                                }
                                                o.Set_continue_num(2); },
                                  [](auto& o) { return o.Put(); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRecordStory")
      .Answers({{"put", kOk}})
      .Sends({"&cmd=put&story_id=3&player_id=17&high_score=9000&clear_time=1200&score1=100&time1=10&score2=200&time2=20"
              "&score3=300&time3=30&score4=400&time4=40&score5=500&time5=50&continue=2"})
      .Returns(1));
  // Ten records whose score1 and continue both equal the position.
  const auto stories = Answer("1", Numbered(10, [](int i) {
    return std::vector<std::string>{"player_id=17", "score1=" + std::to_string(i), "continue=" + std::to_string(i)};
  }));
  // The limit for stories is 10, so position 11 reads the last record.
  c.push_back(Wire("story records: select 11 reads position 10")
      .Does(op<CLobbyRecordStory>(nullptr, [](auto& o) { o.GetAll(17); return o.Select(11); }))
      .FailureLeaves(Kind::Held)
      .Program("LobbyRecordStory")
      .Answers({{"getAll", stories}})
      .Sends({"&cmd=getAll&player_id=17"})
      .Returns(1)
      .Reads({"player_id=17", "score1=10", "continue=10"}));
  // Scores and times come back under the same names the put uses, including "continue".
  const auto story = with(head, {"high_score=9000", "clear_time=1200", "score1=100", "time1=10", "score2=200",
                                 "time2=20", "score3=300", "time3=30", "score4=400", "time4=40", "score5=500",
                                 "time5=50", "continue=2"});
  // Filed under the story, 3, and not under the player. As with missions, the key itself is in the
  // record but its field stays empty.
  c.push_back(Wire("story record get is keyed by the story")
      .Does(op<CLobbyRecordStory>(nullptr, [](auto& o) { return o.Get(17, 3); }))
      .FailureLeaves(Kind::Send)
      .Program("LobbyRecordStory")
      .Answers({{"get", Answer("1", {Rec{"3", with(story, {"story_id=3"})}})}})
      .Sends({"&cmd=get&player_id=17&story_id=3"})
      .Returns(1)
      .Reads(story)
      .Keeps({"story_id="}));
}

// clang-format on

}  // namespace

// Builds a fresh list at each call, so a caller may change its copy. A case added to one of the
// builders is picked up without further registration; a new builder has to be called here.
std::vector<Case> WireCases() {
  std::vector<Case> c;
  CardCases(c);
  CharacterAndCatalogueCases(c);
  EntryCases(c);
  RankingCases(c);
  RecordCases(c);
  return c;
}

}  // namespace lobbytest
