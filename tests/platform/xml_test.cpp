// The XML DOM as the lobby answer reader walks it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/xml.h"

namespace {

using plat::XmlNode;
using plat::XmlNodeType;

// MSXML's element text drops white space at its two ends (its default
// white-space handling); pugixml keeps it.  Inside the text both keep it.
#if defined(_WIN32)
constexpr bool kDomTrimsTextEnds = true;
#else
constexpr bool kDomTrimsTextEnds = false;
#endif

const char* type_name(XmlNodeType t) {
  switch (t) {
    case XmlNodeType::Element: return "E";
    case XmlNodeType::Text: return "T";
    case XmlNodeType::CData: return "C";
    case XmlNodeType::Comment: return "!";
    case XmlNodeType::ProcessingInstruction: return "?";
    case XmlNodeType::DocumentType: return "D";
    case XmlNodeType::Declaration: return "X";
    case XmlNodeType::Other: return "O";
  }
  return "-";
}

// The tree as one line: type, name, text of leaves, children in brackets.
// Walks with first_child/next_sibling and checks that child(i) and
// child_count agree with that walk.
std::string dump(const XmlNode& node) {
  std::string out = std::string(type_name(node.type())) + ":" + node.name();
  if (node.type() != XmlNodeType::Element) return out + "=" + node.text();
  out += "[";
  size_t i = 0;
  for (auto c = node.first_child(); c; c = c->next_sibling(), ++i) {
    auto by_index = node.child(i);
    EXPECT_TRUE(by_index && by_index->name() == c->name() && by_index->text() == c->text()) << out;
    out += (i ? " " : "") + dump(*c);
  }
  EXPECT_EQ(node.child_count(), i) << out;
  EXPECT_EQ(node.child(i), nullptr);
  return out + "]";
}

std::string dump_document(const std::string& text) {
  auto doc = plat::parse_xml(text);
  if (!doc) return "<not parsed>";
  auto root = doc->root();
  if (!root) return "<no root>";
  return dump(*root);
}

TEST(Xml, IndentedWalksLikeCompact) {
  const std::string compact =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<response status=\"ok\"><lobby id=\"3\"><name>Main hall</name><players><p>A</p><p>B</p></players>"
      "</lobby><motd><![CDATA[<b>hi</b>]]></motd><!-- served by test --><empty/></response>";
  const std::string indented =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<response status=\"ok\">\r\n"
      "  <lobby id=\"3\">\n"
      "    <name>Main hall</name>\n"
      "    <players>\n\t\t<p>A</p>\n\t\t<p>B</p>\n    </players>\n"
      "  </lobby>\n"
      "  <motd><![CDATA[<b>hi</b>]]></motd>\n"
      "  <!-- served by test -->\n"
      "  <empty/>\n"
      "</response>\n";
  const std::string expected =
      "E:response[E:lobby[E:name[T:#text=Main hall] E:players[E:p[T:#text=A] E:p[T:#text=B]]] "
      "E:motd[C:#cdata-section=<b>hi</b>] !:#comment= served by test  E:empty[]]";
  EXPECT_EQ(dump_document(compact), expected);
  EXPECT_EQ(dump_document(indented), expected);
}

TEST(Xml, Attributes) {
  auto doc = plat::parse_xml("<a id=\"7\" empty=\"\" amp='x &amp; y' Case=\"1\">text</a>");
  ASSERT_TRUE(doc);
  auto a = doc->root();
  ASSERT_TRUE(a);
  struct Case {
    std::string name;
    std::optional<std::string> value;
  };
  // clang-format off
  const Case cases[] = {
      {"id", "7"},     {"empty", ""},          {"amp", "x & y"}, {"Case", "1"},
      {"case", std::nullopt}, {"missing", std::nullopt}, {"", std::nullopt},
      {std::string("id\0x", 4), std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(a->attribute(c.name), c.value);
  }
  // Only elements have attributes.
  auto text = a->first_child();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->attribute("id"), std::nullopt);
}

TEST(Xml, TextOfNodes) {
  auto doc = plat::parse_xml(
      "<r><nested>one<b>two<c>three</c></b><![CDATA[ four ]]><!--not text-->five</nested>"
      "<empty/><also-empty></also-empty><spaced>  keeps  its  spaces </spaced>"
      "<escaped>a &lt; b &amp;&amp; c &#x3042;</escaped><utf8>\xe3\x81\x82</utf8></r>");
  ASSERT_TRUE(doc);
  auto r = doc->root();
  ASSERT_TRUE(r);
  struct Case {
    size_t child;
    const char* text;
  };
  const Case cases[] = {
      {0, "onetwothree four five"},
      {1, ""},
      {2, ""},
      {3, kDomTrimsTextEnds ? "keeps  its  spaces" : "  keeps  its  spaces "},
      {4, "a < b && c \xe3\x81\x82"},
      {5, "\xe3\x81\x82"},
  };
  for (const Case& c : cases) {
    auto node = r->child(c.child);
    ASSERT_TRUE(node) << c.child;
    SCOPED_TRACE(node->name());
    EXPECT_EQ(node->text(), c.text);
  }
  EXPECT_EQ(r->text(), "onetwothree four five  keeps  its  spaces a < b && c \xe3\x81\x82\xe3\x81\x82");
  // A text node's text is its own value.
  auto one = r->child(0)->first_child();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->type(), XmlNodeType::Text);
  EXPECT_EQ(one->text(), "one");
}

TEST(Xml, NotWellFormedIsRefused) {
  const std::string cases[] = {
      "",
      "   ",
      "not xml at all",
      "<a>",
      "<a></b>",
      "<a><b></a></b>",
      "<a",
      "<a x=1/>",
      "<a/><b/>",
      "text before<a/>",
      "<a/>text after",
      "<![CDATA[x]]><a/>",
      "<!-- only a comment -->",
      "<a/><?xml version=\"1.0\"?>",
      "<a/><!DOCTYPE a>",
      std::string("<a>\0</a>", 8),
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(plat::parse_xml(c), nullptr);
  }
}

// The text is UTF-8 whatever its declaration says: the lobby's answers
// declare the encoding they were sent in (EUC-JP), and the reader has
// converted them before they get here.
TEST(Xml, DeclaredEncodingIsNotConsulted) {
  const char* declarations[] = {
      "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>",
      "<?xml version=\"1.0\" encoding='Shift_JIS' standalone=\"yes\"?>",
      "<?xml version=\"1.0\"   encoding = \"x-no-such-encoding\" ?>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
  };
  for (const char* declaration : declarations) {
    SCOPED_TRACE(declaration);
    auto doc = plat::parse_xml(std::string(declaration) + "\n<r a=\"\xe5\xb1\xb1\">\xe7\x94\xb0</r>");
    ASSERT_TRUE(doc);
    auto r = doc->root();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->attribute("a"), "\xe5\xb1\xb1");  // 山
    EXPECT_EQ(r->text(), "\xe7\x94\xb0");          // 田
  }
}

TEST(Xml, PrologAndOtherNodes) {
  auto doc = plat::parse_xml(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE answer SYSTEM \"answer.dtd\">\n<!-- before -->\n"
      "<answer><?render fast?><x/></answer>\n<!-- after -->\n");
  ASSERT_TRUE(doc);
  auto root = doc->root();
  ASSERT_TRUE(root);
  EXPECT_EQ(dump(*root), "E:answer[?:render=fast E:x[]]");
  auto after = root->next_sibling();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->type(), XmlNodeType::Comment);
  EXPECT_EQ(after->text(), " after ");
  EXPECT_EQ(after->next_sibling(), nullptr);
}

TEST(Xml, NodesKeepTheDocumentAlive) {
  std::unique_ptr<XmlNode> leaf;
  {
    auto doc = plat::parse_xml("<a><b><c>deep</c></b></a>");
    ASSERT_TRUE(doc);
    leaf = doc->root()->first_child()->first_child();
  }
  ASSERT_TRUE(leaf);
  EXPECT_EQ(leaf->name(), "c");
  EXPECT_EQ(leaf->text(), "deep");
  auto text = leaf->first_child();
  auto copy = leaf->clone();
  leaf.reset();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), "deep");
  // A clone is the same node, not a copy of it.
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->name(), "c");
  auto parent_side = copy->first_child();
  ASSERT_TRUE(parent_side);
  EXPECT_EQ(parent_side->text(), "deep");
}

// Nesting as deep as a sender likes must not run us out of stack.  pugixml
// takes any depth; MSXML may refuse a document past its nesting limit
// (Wine's does), which is a parse failure like any other.
TEST(Xml, DeepNesting) {
  constexpr int kDepth = 200000;
  std::string text;
  for (int i = 0; i < kDepth; ++i) text += "<d>";
  text += "x";
  for (int i = 0; i < kDepth; ++i) text += "</d>";
  auto doc = plat::parse_xml(text);
#if !defined(_WIN32)
  ASSERT_TRUE(doc);
#endif
  if (doc) {
    EXPECT_EQ(doc->root()->text(), "x");
  }
}

// The tree as a table (what the lobby reader walks) holds what the node
// objects say: the same nodes in document order, types, names, the key
// attribute and texts, linked as the nodes are.  The backend's own table is
// checked against the one made from a walk of the nodes, over documents
// with every kind of node, attributes present and missing, Japanese text,
// entities and nesting (200 levels: Wine's MSXML refuses much deeper ones).
TEST(Xml, TheTreeTableIsWhatTheNodesSay) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "<d id=\"" + std::to_string(i) + "\">";
  deep += "x";
  for (int i = 0; i < 200; ++i) deep += "</d>";
  const std::string documents[] = {
      "<a/>",
      "<answer><status>0</status><record id=\"1\"><name>\xe5\xb1\xb1\xe7\x94\xb0</name><n>7</n></record>"
      "<record id=\"2\" other=\"x\"><name>A &amp; B</name><empty/></record><record><n>9</n></record></answer>",
      "<?xml version=\"1.0\"?>\n<!-- c -->\n<r id=''>  lead <![CDATA[<raw>]]> tail <?pi data?><!-- in --><s id=\"x\"/>"
      "\n</r>\n<!-- after -->",
      "<r>\n  <a id=\"1\">\n    <b>t</b>\n  </a>\n  <a id=\"2\"/>\n</r>",
      deep,
  };
  for (const std::string& text : documents) {
    SCOPED_TRACE(text.substr(0, 60));
    auto doc = plat::parse_xml(text);
    ASSERT_TRUE(doc);
    const std::unique_ptr<plat::XmlTree> table = doc->tree("id");
    const plat::XmlNodeTree walked(doc->root(), "id");
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), walked.size());
    for (uint32_t i = 0; i < walked.size(); ++i) {
      SCOPED_TRACE(i);
      const plat::XmlTree::Node& got = table->node(i);
      const plat::XmlTree::Node& want = walked.node(i);
      ASSERT_EQ(got.type, want.type);
      EXPECT_EQ(got.first_child, want.first_child);
      EXPECT_EQ(got.next_sibling, want.next_sibling);
      EXPECT_EQ(table->name(i), walked.name(i));
      EXPECT_EQ(table->key(i), walked.key(i));
      EXPECT_EQ(table->text(i), walked.text(i));
    }
  }
  // A table outlives its document object.
  std::unique_ptr<plat::XmlTree> kept;
  {
    auto doc = plat::parse_xml("<r><v id=\"k\">kept</v></r>");
    ASSERT_TRUE(doc);
    kept = doc->tree("id");
  }
  ASSERT_EQ(kept->size(), 3u);
  EXPECT_EQ(kept->name(1), "v");
  EXPECT_EQ(kept->key(1), std::optional<std::string_view>("k"));
  EXPECT_EQ(kept->text(1), "kept");
}

}  // namespace
