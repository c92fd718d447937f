#include "vetra/lobby/lobby_xml_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/xml.h"
#include "vetra/lobby/eucjp.h"
#include "vetra/sjis_text.h"

using plat::XmlNodeType;
using plat::XmlTree;

namespace {

constexpr uint32_t kNone = XmlTree::kNone;

// Processing instructions and document types are never searched into.
bool searchable(const XmlTree& t, uint32_t n) {
  const XmlNodeType type = t.node(n).type;
  return type != XmlNodeType::ProcessingInstruction && type != XmlNodeType::DocumentType;
}

uint32_t first_searchable_child(const XmlTree& t, uint32_t n) {
  for (uint32_t c = t.node(n).first_child; c != kNone; c = t.node(c).next_sibling) {
    if (searchable(t, c)) return c;
  }
  return kNone;
}

// Sibling-first search: a node, then all its following siblings, by name;
// only then the children of those siblings, the last sibling's first.  So a
// direct child of the root named `name` wins over anything nested, wherever
// it stands.  An explicit stack keeps a deep or wide answer off the C stack.
uint32_t sibling_first(const XmlTree& t, uint32_t first, std::string_view name) {
  struct Frame {
    size_t begin;      // this frame's siblings in `siblings`, from begin to the next frame's
    size_t remaining;  // children of siblings[begin, begin + remaining) still to search, from the back
  };
  std::vector<uint32_t> siblings;
  std::vector<Frame> stack;
  auto enter = [&](uint32_t start) -> uint32_t {
    const size_t begin = siblings.size();
    for (uint32_t n = start; n != kNone; n = t.node(n).next_sibling) {
      if (t.name(n) == name) return n;
      siblings.push_back(n);
    }
    stack.push_back(Frame{begin, siblings.size() - begin});
    return kNone;
  };
  if (const uint32_t hit = enter(first); hit != kNone) return hit;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.remaining == 0) {
      siblings.resize(top.begin);
      stack.pop_back();
      continue;
    }
    const uint32_t sibling = siblings[top.begin + --top.remaining];
    const uint32_t child = first_searchable_child(t, sibling);
    if (child != kNone) {
      if (const uint32_t hit = enter(child); hit != kNone) return hit;
    }
  }
  return kNone;
}

// Pre-order walk of a node and its descendants (not its siblings); the first
// node for which match() holds.
template <typename Match>
uint32_t depth_first(const XmlTree& t, uint32_t start, Match match) {
  std::vector<uint32_t> stack;
  stack.push_back(start);
  while (!stack.empty()) {
    const uint32_t n = stack.back();
    stack.pop_back();
    if (match(n)) return n;
    // The children go on the stack last first, so the first comes off next.
    const size_t before = stack.size();
    for (uint32_t c = t.node(n).first_child; c != kNone; c = t.node(c).next_sibling) {
      if (searchable(t, c)) stack.push_back(c);
    }
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(before), stack.end());
  }
  return kNone;
}

// Sorts (key, node) pairs by key, keeping the first node of each key in
// document order.  The tree's nodes are numbered in document order, the
// order every walk here meets them, so that is the smallest number.
template <typename Pairs>
void keep_first_of_each(Pairs& pairs) {
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              pairs.end());
}

// FNV-1a: names compared by number first, by text only on a match.
uint32_t name_hash(std::string_view name) {
  uint32_t h = 2166136261u;
  for (const char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

// One past the last node of n's subtree: the nodes are numbered in document
// order, so a subtree is a run of numbers, ending with its last node's last
// descendant.
uint32_t subtree_end(const XmlTree& t, uint32_t n) {
  for (;;) {
    uint32_t c = t.node(n).first_child;
    if (c == kNone) return n + 1;
    while (t.node(c).next_sibling != kNone) c = t.node(c).next_sibling;
    n = c;
  }
}

template <typename Pairs>
uint32_t look_up(const Pairs& pairs, std::string_view key) {
  const auto it = std::lower_bound(pairs.begin(), pairs.end(), key,
                                   [](const auto& entry, std::string_view k) { return entry.first < k; });
  return it != pairs.end() && it->first == key ? it->second : kNone;
}

// The Shift_JIS answer as UTF-8: what plat::cp932_to_utf8 makes of the
// whole text, at a fraction of its cost.  The conversion is stateless, one
// character at a time, so converting the text piece by piece, split between
// characters, gives the same bytes; and ASCII converts to itself (the
// facility returns ASCII text unchanged).  So only the runs of two-byte
// characters and half-width kana, a few names in a long answer, go through
// the facility.  Anything else outside ASCII (a lead byte without its
// second byte, bytes the EUC-JP conversion passed through) and the whole
// text goes as it is, its characters split the facility's own way.
std::string answer_to_utf8(std::string_view text) {
  auto is_trail = [](unsigned char t) { return (t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC); };
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i + lobby_text::ascii_prefix(text.data() + i, text.size() - i);
    out.append(text, i, j - i);
    i = j;
    while (j < text.size()) {
      const auto b = static_cast<unsigned char>(text[j]);
      if (b < 0x80) break;
      if (sjis::is_lead(b)) {
        if (j + 1 >= text.size() || !is_trail(static_cast<unsigned char>(text[j + 1]))) {
          return plat::cp932_to_utf8(text);
        }
        j += 2;
      } else if (b >= 0xA1 && b <= 0xDF) {
        ++j;
      } else {
        return plat::cp932_to_utf8(text);
      }
    }
    if (j > i) out += plat::cp932_to_utf8(text.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

static_assert(CLobbyXmlReader::kConversionBuffer == lobby_text::TextBlock::kSize, "one block size");

CLobbyXmlReader::CLobbyXmlReader() = default;

CLobbyXmlReader::~CLobbyXmlReader() = default;

void CLobbyXmlReader::LoadAnswer(const char* answer) {
  record_known_ = false;
  record_ = record_end_ = kNoNode;
  indexed_ = false;
  by_id_.clear();
  names_indexed_ = false;
  by_name_.clear();
  top_level_.clear();
  tree_.reset();
  if (answer == nullptr || answer[0] == '\0') return;
  const size_t converted = lobby_text::eucjp_to_sjis(answer, conversion_.get(), kConversionBuffer);
  // The answer's own encoding declaration is not consulted: the text is
  // Shift_JIS now, handed to the DOM as Unicode.
  const std::string utf8 = answer_to_utf8(std::string_view(conversion_.get(), converted));
  const auto doc = plat::parse_xml(utf8);
  if (!doc) return;
  // One walk of the whole tree, each node's "id" noted on the way: every
  // search below runs on the table.
  tree_ = doc->tree("id");
  if (tree_->size() == 0) tree_.reset();
}

const char* CLobbyXmlReader::TextOf(Node node) {
  const XmlNodeType type = tree_->node(node).type;
  if (type == XmlNodeType::Element || type == XmlNodeType::Text) {
    const std::string utf8 = tree_->text(node);
    // Most values are numbers and dates: printable ASCII reads the same in
    // both encodings (backslash and tilde aside, which the conversion may
    // map), so only other text goes through the code page facility.
    bool plain = true;
    for (const char ch : utf8) {
      if (ch < 0x20 || ch > 0x7d || ch == '\\') {
        plain = false;
        break;
      }
    }
    if (plain) {
      sjis::copy(text_, kTextField, utf8.data(), utf8.size());
      return text_;
    }
    const std::string sjis = plat::utf8_to_cp932(utf8);
    // Values longer than the field are cut at a whole character.
    sjis::copy(text_, kTextField, sjis.data(), sjis.size());
  }
  return text_;
}

const char* CLobbyXmlReader::FindTopLevel(const char* name) {
  std::memset(text_, 0, sizeof text_);
  if (!tree_ || name == nullptr) return nullptr;
  // The search is the same every time for a name: made once per answer.
  Node hit = kNoNode;
  const auto known = std::find_if(top_level_.begin(), top_level_.end(), [&](const auto& e) { return e.first == name; });
  if (known != top_level_.end()) {
    hit = known->second;
  } else {
    const Node first = tree_->node(0).first_child;
    if (first != kNone) hit = sibling_first(*tree_, first, name);
    top_level_.emplace_back(name, hit);
  }
  return hit != kNoNode ? TextOf(hit) : nullptr;
}

const char* CLobbyXmlReader::GetStatus() { return FindTopLevel("status"); }
const char* CLobbyXmlReader::GetError() { return FindTopLevel("error"); }

const char* CLobbyXmlReader::GetValue(const char* id, const char* name) {
  std::memset(text_, 0, sizeof text_);
  if (!tree_ || id == nullptr || name == nullptr) return nullptr;
  // A record is read value after value: the node with the id is found once
  // per id and kept until another id is asked for or another answer loaded.
  if (!record_known_ || record_id_ != id) {
    record_id_ = id;
    record_ = FindRecord(record_id_);
    record_known_ = true;
    record_end_ = record_ != kNoNode ? subtree_end(*tree_, record_) : kNoNode;
  }
  if (record_ == kNoNode) return nullptr;
  const Node hit = FindValue(name);
  return hit != kNoNode ? TextOf(hit) : nullptr;
}

// What a search by name through the record finds: the first node of that
// name in the order a pre-order walk meets them, the record itself first,
// processing instructions and document types left out.  The walk meets the
// nodes in document order, the order of their numbers, so that is the
// lowest-numbered node of the name from the record to its end.
CLobbyXmlReader::Node CLobbyXmlReader::FindValue(const char* name) {
  const std::string_view want(name);
  // A record of the usual size (a few dozen values) is searched straight
  // through, cheaper than sorting every name of the answer for it; only a
  // record too large for that gets the index.
  if (record_end_ - record_ <= kScanLimit) {
    const XmlTree& t = *tree_;
    for (Node n = record_; n < record_end_; ++n) {
      const std::string_view at = t.name(n);
      if (at.size() == want.size() && at == want && searchable(t, n)) return n;
    }
    return kNoNode;
  }
  if (!names_indexed_) IndexNames();
  const uint64_t hash = name_hash(want);
  auto it = std::lower_bound(by_name_.begin(), by_name_.end(), hash << 32 | record_);
  for (; it != by_name_.end() && (*it >> 32) == hash; ++it) {
    const auto n = static_cast<Node>(*it);
    if (n >= record_end_) break;
    if (tree_->name(n) == want) return n;
  }
  return kNoNode;
}

void CLobbyXmlReader::IndexNames() {
  names_indexed_ = true;
  const XmlTree& t = *tree_;
  by_name_.clear();
  by_name_.reserve(t.size());
  for (uint32_t n = 0; n < t.size(); ++n) {
    if (searchable(t, n)) by_name_.push_back(static_cast<uint64_t>(name_hash(t.name(n))) << 32 | n);
  }
  std::sort(by_name_.begin(), by_name_.end());
}

// The first "record" at or below the root; the node with the wanted id
// inside it (itself first); failing that, on from the record's next
// sibling: the first record in it or below it, and so on.  The walk is the
// same for every id, so it is made once per answer and every node with an
// id noted in its order, the first of each id kept.
CLobbyXmlReader::Node CLobbyXmlReader::FindRecord(const std::string& want_id) {
  if (!indexed_) IndexRecords();
  return look_up(by_id_, want_id);
}

void CLobbyXmlReader::IndexRecords() {
  indexed_ = true;
  by_id_.clear();
  const XmlTree& t = *tree_;
  auto is_record = [&](uint32_t n) { return t.name(n) == "record"; };
  auto note_id = [&](uint32_t n) {
    if (const auto id = t.key(n)) by_id_.emplace_back(*id, n);
    return false;  // on through the whole record
  };
  uint32_t start = 0;
  while (start != kNone) {
    const uint32_t record = depth_first(t, start, is_record);
    if (record == kNone) break;
    depth_first(t, record, note_id);
    start = t.node(record).next_sibling;
  }
  keep_first_of_each(by_id_);
}
