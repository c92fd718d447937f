// XML DOM facility on pugixml.
//
// The reader above this seam was written against the Windows XML DOM, so the
// tree looks like the one that DOM builds with its defaults: text that is only
// white space is dropped, comments and processing instructions are kept, and
// a document must have exactly one document element.  pugixml does not load
// DTDs or expand entities they declare, so an answer cannot make us fetch
// anything or blow up in memory.
#include <pugixml.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/xml.h"

namespace plat {

namespace {

using DocPtr = std::shared_ptr<const pugi::xml_document>;

// What the node interface reports of a pugixml node, for the node objects
// and the table alike.
std::string_view name_of(pugi::xml_node node, pugi::xml_node_type type) {
  switch (type) {
    case pugi::node_element:
    case pugi::node_pi:
    case pugi::node_declaration: return node.name();
    case pugi::node_pcdata: return "#text";
    case pugi::node_cdata: return "#cdata-section";
    case pugi::node_comment: return "#comment";
    case pugi::node_doctype: {
      // pugixml keeps everything between "<!DOCTYPE" and ">"; the node's
      // name is the first word of it.
      const char* v = node.value();
      size_t begin = 0;
      while (v[begin] == ' ' || v[begin] == '\t' || v[begin] == '\r' || v[begin] == '\n') ++begin;
      const size_t length = std::strcspn(v + begin, " \t\r\n[");
      return std::string_view(v + begin, length);
    }
    default: return std::string_view();
  }
}

XmlNodeType type_of(pugi::xml_node_type type) {
  switch (type) {
    case pugi::node_element: return XmlNodeType::Element;
    case pugi::node_pcdata: return XmlNodeType::Text;
    case pugi::node_cdata: return XmlNodeType::CData;
    case pugi::node_comment: return XmlNodeType::Comment;
    case pugi::node_pi: return XmlNodeType::ProcessingInstruction;
    case pugi::node_doctype: return XmlNodeType::DocumentType;
    case pugi::node_declaration: return XmlNodeType::Declaration;
    default: return XmlNodeType::Other;
  }
}

std::optional<std::string_view> attribute_of(pugi::xml_node node, std::string_view name) {
  if (node.type() != pugi::node_element) return std::nullopt;
  // Compared in full: a name with a NUL inside matches no attribute.
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    if (name == std::string_view(a.name())) return std::string_view(a.value());
  }
  return std::nullopt;
}

std::string text_of(pugi::xml_node node) {
  if (node.type() != pugi::node_element) return node.value();
  // Walked without recursion: the nesting depth is the sender's choice.
  std::string out;
  pugi::xml_node n = node.first_child();
  while (n) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != node && !n.next_sibling()) n = n.parent();
    if (!n || n == node) break;
    n = n.next_sibling();
  }
  return out;
}

class PugiNode final : public XmlNode {
 public:
  PugiNode(DocPtr doc, pugi::xml_node node) : doc_(std::move(doc)), node_(node) {}

  std::string name() const override { return std::string(name_of(node_, node_.type())); }
  XmlNodeType type() const override { return type_of(node_.type()); }

  std::unique_ptr<XmlNode> first_child() const override { return wrap(node_.first_child()); }
  std::unique_ptr<XmlNode> next_sibling() const override { return wrap(node_.next_sibling()); }

  size_t child_count() const override {
    size_t n = 0;
    for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling()) ++n;
    return n;
  }

  std::unique_ptr<XmlNode> child(size_t index) const override {
    pugi::xml_node c = node_.first_child();
    for (size_t i = 0; c && i < index; ++i) c = c.next_sibling();
    return wrap(c);
  }

  std::optional<std::string> attribute(const std::string& name) const override {
    const auto value = attribute_of(node_, name);
    if (!value) return std::nullopt;
    return std::string(*value);
  }

  std::string text() const override { return text_of(node_); }

  std::unique_ptr<XmlNode> clone() const override { return std::make_unique<PugiNode>(doc_, node_); }

 private:
  std::unique_ptr<XmlNode> wrap(pugi::xml_node n) const {
    if (!n) return nullptr;
    return std::make_unique<PugiNode>(doc_, n);
  }

  DocPtr doc_;  // keeps the tree alive as long as any node of it
  pugi::xml_node node_;
};

// The table of a pugixml tree: one walk of pugixml's own nodes, which are
// plain pointers into the document this holds, as are the names and values
// the table points at.
class PugiTree final : public XmlTree {
 public:
  PugiTree(DocPtr doc, pugi::xml_node root, std::string_view key_attribute) : doc_(std::move(doc)) {
    if (!root) return;
    // Room for the nodes of a typical lobby answer without regrowing.
    nodes_.reserve(64);
    handles_.reserve(64);
    // Pre-order without recursion; a node's index is its pugixml node's.
    std::vector<uint32_t> ancestors;
    uint32_t at = keep(root, key_attribute);
    for (;;) {
      if (const pugi::xml_node child = handles_[at].first_child()) {
        const uint32_t c = keep(child, key_attribute);
        nodes_[at].first_child = c;
        ancestors.push_back(at);
        at = c;
        continue;
      }
      // The next sibling of this node or of its nearest ancestor that has
      // one; the document element's own siblings are not part of the tree.
      for (;;) {
        if (ancestors.empty()) return;
        if (const pugi::xml_node next = handles_[at].next_sibling()) {
          const uint32_t s = keep(next, key_attribute);
          nodes_[at].next_sibling = s;
          at = s;
          break;
        }
        at = ancestors.back();
        ancestors.pop_back();
      }
    }
  }

  std::string text(uint32_t index) const override { return text_of(handles_[index]); }

 private:
  uint32_t keep(pugi::xml_node n, std::string_view key_attribute) {
    const pugi::xml_node_type type = n.type();
    const uint32_t at = add(type_of(type), name_of(n, type),
                            type == pugi::node_element ? attribute_of(n, key_attribute) : std::nullopt);
    handles_.push_back(n);
    return at;
  }

  DocPtr doc_;
  std::vector<pugi::xml_node> handles_;
};

class PugiDocument final : public XmlDocument {
 public:
  explicit PugiDocument(DocPtr doc) : doc_(std::move(doc)) {}
  std::unique_ptr<XmlNode> root() const override {
    const pugi::xml_node e = doc_->document_element();
    if (!e) return nullptr;
    return std::make_unique<PugiNode>(doc_, e);
  }
  std::unique_ptr<XmlTree> tree(const std::string& key_attribute) const override {
    return std::make_unique<PugiTree>(doc_, doc_->document_element(), key_attribute);
  }

 private:
  DocPtr doc_;
};

// pugixml is lenient at the top level: it takes several elements, and
// (parsed as a fragment, so we get to see it) text around the element.  A
// well-formed document has one element, text only inside it, the XML
// declaration only first and the document type only before the element.
bool well_formed_top(const pugi::xml_document& doc) {
  size_t elements = 0;
  bool first = true;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling(), first = false) {
    switch (n.type()) {
      case pugi::node_element: ++elements; break;
      case pugi::node_comment:
      case pugi::node_pi: break;
      case pugi::node_declaration:
        if (!first) return false;
        break;
      case pugi::node_doctype:
        if (elements > 0) return false;
        break;
      default: return false;  // text or CDATA outside the element
    }
  }
  return elements == 1;
}

}  // namespace

std::unique_ptr<XmlDocument> parse_xml(const std::string& utf8_text) {
  auto doc = std::make_shared<pugi::xml_document>();
  // parse_full minus parse_ws_pcdata: comments, processing instructions, the
  // declaration and the document type are kept; white-space-only text is not.
  const unsigned flags = pugi::parse_full | pugi::parse_fragment;
  const pugi::xml_parse_result result =
      doc->load_buffer(utf8_text.data(), utf8_text.size(), flags, pugi::encoding_utf8);
  if (!result || !well_formed_top(*doc)) return nullptr;
  return std::make_unique<PugiDocument>(std::move(doc));
}

}  // namespace plat
