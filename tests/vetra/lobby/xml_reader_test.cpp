// The lobby answer reader: the status search, the record search and the
// text of values, on answers written the way the lobby server writes them.
#include "vetra/lobby/lobby_xml_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"
#include "vetra/lobby/eucjp.h"

namespace {

// The server's bytes: the UTF-8 test text as EUC-JP.
std::string euc(const std::string& utf8) {
  const std::string sjis = plat::utf8_to_cp932(utf8);
  std::string out(sjis.size() * 2 + 1, '\0');
  out.resize(lobby_text::sjis_to_eucjp(sjis.c_str(), out.data(), out.size()));
  return out;
}

std::string show(const char* text) { return text ? plat::cp932_to_utf8(text) : "(null)"; }

struct Reader {
  explicit Reader(const std::string& utf8_answer) { reader.LoadAnswer(euc(utf8_answer).c_str()); }
  std::string status() { return show(reader.GetStatus()); }
  std::string error() { return show(reader.GetError()); }
  std::string value(const char* id, const char* name) { return show(reader.GetValue(id, name)); }
  CLobbyXmlReader reader;
};

TEST(LobbyXml, StatusPrefersADirectChildOfTheRoot) {
  const std::pair<const char*, const char*> cases[] = {
      {"<r><status>1</status></r>", "1"},
      // A record holding a "status" comes first; the top-level one wins.
      {"<r><record id=\"1\"><status>9</status></record><status>2</status></r>", "2"},
      // Without a top-level one, the nested one is found.
      {"<r><record id=\"1\"><status>9</status></record></r>", "9"},
      // Nested ones: the last sibling's subtree is searched first.
      {"<r><a><status>A</status></a><b><status>B</status></b></r>", "B"},
      {"<r><error>bad</error></r>", "(null)"},
      {"<r/>", "(null)"},
      {"<status>7</status>", "(null)"},  // the root itself is not a candidate
      {"not xml", "(null)"},
      {"", "(null)"},
  };
  for (const auto& [doc, status] : cases) EXPECT_EQ(Reader(doc).status(), status) << doc;
  EXPECT_EQ(Reader("<r><status>1</status><error>no card</error></r>").error(), "no card");
}

TEST(LobbyXml, ValuesComeFromTheFirstRecordWithTheId) {
  Reader r(
      "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>\n"
      "<lobby>\n"
      "  <status>1</status>\n"
      "  <record id=\"1\">\n"
      "    <rank>1</rank>\n"
      "    <player_name>山田ﾀﾛｳ</player_name>\n"
      "    <empty></empty>\n"
      "    <nested><a>x</a><b>y</b></nested>\n"
      "  </record>\n"
      "  <record id=\"2\"><rank>2</rank></record>\n"
      "  <record id=\"2\"><rank>second 2</rank></record>\n"
      "  <list><record id=\"9\"><rank>9</rank></record></list>\n"
      "</lobby>\n");
  EXPECT_EQ(r.status(), "1");
  EXPECT_EQ(r.value("1", "player_name"), "山田ﾀﾛｳ");  // EUC-JP in, Shift_JIS out
  EXPECT_EQ(r.value("1", "rank"), "1");
  EXPECT_EQ(r.value("1", "empty"), "");  // found, no text: empty, not null
  EXPECT_EQ(r.value("1", "nested"), "xy");
  EXPECT_EQ(r.value("1", "missing"), "(null)");
  EXPECT_EQ(r.value("2", "rank"), "2");  // the first of two
  EXPECT_EQ(r.value("9", "rank"), "9");  // inside a later sibling
  EXPECT_EQ(r.value("3", "rank"), "(null)");
  EXPECT_EQ(r.value("01", "rank"), "(null)");  // ids compare exactly
}

// A record is searched by a walk through it, or through a name index when
// it is too large to walk for each value: both find the same nodes, the
// first of a name in document order, nested ones included.
TEST(LobbyXml, SmallAndLargeRecordsFindTheSameValues) {
  for (const int pad : {0, 2000}) {
    std::string record = "<record id=\"7\"><nested><rank>inner</rank></nested><rank>outer</rank>";
    for (int i = 0; i < pad; ++i) record += "<p" + std::to_string(i % 50) + "/>";
    record += "<last>end</last></record>";
    Reader r("<lobby><status>1</status><record id=\"6\"><last>other</last></record>" + record +
             "<record id=\"8\"><only8>x</only8></record></lobby>");
    SCOPED_TRACE(pad);
    EXPECT_EQ(r.value("7", "rank"), "inner");
    EXPECT_EQ(r.value("7", "nested"), "inner");
    EXPECT_EQ(r.value("7", "last"), "end");
    EXPECT_EQ(r.value("7", "only8"), "(null)");  // another record's value
    EXPECT_EQ(r.value("7", "p3"), pad > 0 ? "" : "(null)");
    EXPECT_EQ(r.value("6", "last"), "other");
  }
}

TEST(LobbyXml, IndentedAndCompactAnswersReadAlike) {
  const char* compact = "<lobby><status>1</status><record id=\"ver\"><max>0014</max></record></lobby>";
  const char* indented =
      "<lobby>\n\t<status>1</status>\n\t<record id=\"ver\">\n\t\t<max>0014</max>\n\t</record>\n</lobby>";
  for (const char* doc : {compact, indented}) {
    Reader r(doc);
    EXPECT_EQ(r.status(), "1");
    EXPECT_EQ(r.value("ver", "max"), "0014");
  }
}

TEST(LobbyXml, LongValuesAreCutInsideTheField) {
  std::string long_ascii(300, 'a');
  std::string long_japanese;
  for (int i = 0; i < 200; ++i) long_japanese += "あ";
  Reader r("<r><status>1</status><record id=\"1\"><v>" + long_ascii + "</v><j>" + long_japanese + "</j></record></r>");
  EXPECT_EQ(r.value("1", "v"), std::string(255, 'a'));
  const std::string j = plat::utf8_to_cp932(r.value("1", "j"));
  EXPECT_EQ(j.size(), 254u);  // 127 whole characters, never half of one
}

TEST(LobbyXml, DeepAndWideAnswersDoNotExhaustTheStack) {
  // Both stay inside the 64 KiB an answer can have.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  deep += "<status>3</status>";
  for (int i = 0; i < 5000; ++i) deep += "</a>";
  const std::string deep_status = Reader("<r>" + deep + "</r>").status();
#if defined(_WIN32)
  // MSXML may refuse nesting past its limit (Wine's does): then the answer
  // has no status, like any answer the DOM refuses.
  if (deep_status != "(null)") {
    EXPECT_EQ(deep_status, "3");
  }
#else
  EXPECT_EQ(deep_status, "3");
#endif
  std::string wide = "<r>";
  for (int i = 0; i < 1200; ++i)
    wide += "<record id=\"" + std::to_string(i) + "\"><v>" + std::to_string(i) + "</v></record>";
  wide += "</r>";
  ASSERT_LT(wide.size(), 65536u);
  EXPECT_EQ(Reader(wide).value("1199", "v"), "1199");
}

}  // namespace
