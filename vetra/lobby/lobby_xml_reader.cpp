#include "vetra/lobby/lobby_xml_reader.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/xml.h"
#include "vetra/lobby/eucjp.h"
#include "vetra/sjis_text.h"

using plat::XmlNode;
using plat::XmlNodeType;
using NodePtr = std::unique_ptr<XmlNode>;

namespace {

// Processing instructions and document types are never searched into.
bool searchable(const XmlNode& n) {
  return n.type() != XmlNodeType::ProcessingInstruction && n.type() != XmlNodeType::DocumentType;
}

NodePtr first_searchable_child(const XmlNode& n) {
  for (NodePtr c = n.first_child(); c; c = c->next_sibling()) {
    if (searchable(*c)) return c;
  }
  return nullptr;
}

// Sibling-first search: a node, then all its following siblings, by name;
// only then the children of those siblings, the last sibling's first.  So a
// direct child of the root named `name` wins over anything nested, wherever
// it stands.  An explicit stack keeps a deep or wide answer off the C stack.
NodePtr sibling_first(NodePtr first, const std::string& name) {
  struct Frame {
    std::vector<NodePtr> siblings;
    size_t remaining;  // children of siblings[0..remaining) still to search, from the back
  };
  std::vector<Frame> stack;
  auto enter = [&](NodePtr start) -> NodePtr {
    Frame frame;
    for (NodePtr n = std::move(start); n;) {
      if (n->name() == name) return n;
      NodePtr next = n->next_sibling();
      frame.siblings.push_back(std::move(n));
      n = std::move(next);
    }
    frame.remaining = frame.siblings.size();
    stack.push_back(std::move(frame));
    return nullptr;
  };
  if (NodePtr hit = enter(std::move(first))) return hit;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.remaining == 0) {
      stack.pop_back();
      continue;
    }
    const XmlNode& sibling = *top.siblings[--top.remaining];
    if (NodePtr child = first_searchable_child(sibling)) {
      if (NodePtr hit = enter(std::move(child))) return hit;
    }
  }
  return nullptr;
}

// Pre-order walk of a node and its descendants (not its siblings); the first
// node for which match() holds.
template <typename Match>
NodePtr depth_first(NodePtr start, Match match) {
  std::vector<NodePtr> stack;
  stack.push_back(std::move(start));
  while (!stack.empty()) {
    NodePtr n = std::move(stack.back());
    stack.pop_back();
    if (match(*n)) return n;
    std::vector<NodePtr> children;
    for (NodePtr c = n->first_child(); c;) {
      NodePtr next = c->next_sibling();
      if (searchable(*c)) children.push_back(std::move(c));
      c = std::move(next);
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
  return nullptr;
}

}  // namespace

static_assert(CLobbyXmlReader::kConversionBuffer == lobby_text::TextBlock::kSize, "one block size");

CLobbyXmlReader::CLobbyXmlReader() = default;

CLobbyXmlReader::~CLobbyXmlReader() = default;

void CLobbyXmlReader::LoadAnswer(const char* answer) {
  record_known_ = false;
  record_.reset();
  values_.clear();
  indexed_ = false;
  by_id_.clear();
  if (answer == nullptr || answer[0] == '\0') return;
  lobby_text::eucjp_to_sjis(answer, conversion_.get(), kConversionBuffer);
  // The answer's own encoding declaration is not consulted: the text is
  // Shift_JIS now, handed to the DOM as Unicode.
  const std::string utf8 = plat::cp932_to_utf8(conversion_.get());
  auto doc = plat::parse_xml(utf8);
  if (doc) root_ = doc->root();
}

const char* CLobbyXmlReader::TextOf(const XmlNode& node) {
  if (node.type() == XmlNodeType::Element || node.type() == XmlNodeType::Text) {
    const std::string utf8 = node.text();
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
  if (!root_ || name == nullptr) return nullptr;
  NodePtr first = root_->first_child();
  if (!first) return nullptr;
  NodePtr hit = sibling_first(std::move(first), name);
  return hit ? TextOf(*hit) : nullptr;
}

const char* CLobbyXmlReader::GetStatus() { return FindTopLevel("status"); }
const char* CLobbyXmlReader::GetError() { return FindTopLevel("error"); }

const char* CLobbyXmlReader::GetValue(const char* id, const char* name) {
  std::memset(text_, 0, sizeof text_);
  if (!root_ || id == nullptr || name == nullptr) return nullptr;
  const std::string want_name = name;
  // A record is read value after value: the node with the id is found once
  // per id and kept until another id is asked for or another answer loaded.
  if (!record_known_ || record_id_ != id) {
    record_id_ = id;
    record_ = FindRecord(record_id_);
    record_known_ = true;
    values_.clear();
    if (record_) {
      // The walk a search by name makes, once for every name: the first
      // node of a name is the one a search for it finds.
      depth_first(record_->clone(), [&](const XmlNode& n) {
        std::string name = n.name();
        if (values_.find(name) == values_.end()) values_.emplace(std::move(name), n.clone());
        return false;
      });
    }
  }
  if (!record_) return nullptr;
  const auto it = values_.find(want_name);
  return it != values_.end() ? TextOf(*it->second) : nullptr;
}

// The first "record" at or below the root; the node with the wanted id
// inside it (itself first); failing that, on from the record's next
// sibling: the first record in it or below it, and so on.  The walk is the
// same for every id, so it is made once per answer and every node with an
// id noted in its order, the first of each id kept.
NodePtr CLobbyXmlReader::FindRecord(const std::string& want_id) {
  if (!indexed_) IndexRecords();
  const auto it = by_id_.find(want_id);
  return it != by_id_.end() ? it->second->clone() : nullptr;
}

void CLobbyXmlReader::IndexRecords() {
  indexed_ = true;
  by_id_.clear();
  auto is_record = [](const XmlNode& n) { return n.name() == "record"; };
  auto note_id = [&](const XmlNode& n) {
    if (const auto attr = n.attribute("id")) {
      if (by_id_.find(*attr) == by_id_.end()) by_id_.emplace(*attr, n.clone());
    }
    return false;  // on through the whole record
  };
  NodePtr start = root_->clone();
  while (start) {
    NodePtr record = depth_first(std::move(start), is_record);
    if (!record) return;
    depth_first(record->clone(), note_id);
    start = record->next_sibling();
  }
}
