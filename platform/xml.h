// XML DOM facility: just what the lobby answer reader walks.
//
// Text crosses this seam as UTF-8.  White space that is only white space
// between elements is dropped at parse time (so an indented answer walks
// like a compact one), and an element's text is the concatenation of the
// text inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

enum class XmlNodeType { Element, Text, CData, Comment, ProcessingInstruction, DocumentType, Declaration, Other };

class XmlNode {
 public:
  virtual ~XmlNode() = default;
  // Element name; "#text", "#cdata-section", "#comment" for those nodes.
  virtual std::string name() const = 0;
  virtual XmlNodeType type() const = 0;
  virtual std::unique_ptr<XmlNode> first_child() const = 0;
  virtual std::unique_ptr<XmlNode> next_sibling() const = 0;
  virtual size_t child_count() const = 0;
  virtual std::unique_ptr<XmlNode> child(size_t index) const = 0;
  // The attribute's value; empty optional when the node has no such attribute.
  virtual std::optional<std::string> attribute(const std::string& name) const = 0;
  // Text content: for an element the text of all its descendants in order.
  // White space at the two ends of an element's text follows the DOM's
  // default handling: MSXML (Windows) drops it, pugixml keeps it.
  virtual std::string text() const = 0;
  // Another handle on the same node.
  virtual std::unique_ptr<XmlNode> clone() const = 0;
};

// The document element and everything below it as one table, for a reader
// that walks the whole tree once per document: no object per node, names
// and values compared in place.  What it holds is what the node objects
// report (name(), type(), the attribute asked for, text()), so a walk of the
// table meets exactly what a walk of the nodes would.
class XmlTree {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Node {
    XmlNodeType type = XmlNodeType::Other;
    uint32_t first_child = kNone;
    uint32_t next_sibling = kNone;
    bool has_key = false;
    std::string_view name;  // name()
    std::string_view key;   // the attribute the tree was made for, when has_key
  };

  XmlTree() = default;
  virtual ~XmlTree() = default;
  XmlTree(const XmlTree&) = delete;
  XmlTree& operator=(const XmlTree&) = delete;

  // In document order; index 0 is the document element.  Empty when the
  // document has none.
  size_t size() const { return nodes_.size(); }
  const Node& node(uint32_t index) const { return nodes_[index]; }
  std::string_view name(uint32_t index) const { return nodes_[index].name; }
  // The attribute's value; nullopt when the node does not have it.
  std::optional<std::string_view> key(uint32_t index) const {
    const Node& n = nodes_[index];
    if (!n.has_key) return std::nullopt;
    return n.key;
  }
  // XmlNode::text() of the node.
  virtual std::string text(uint32_t index) const = 0;

 protected:
  // Appends a node (its links still unset) and returns its index.  The
  // texts must live as long as the tree.
  uint32_t add(XmlNodeType type, std::string_view name, const std::optional<std::string_view>& key) {
    Node n;
    n.type = type;
    n.name = name;
    if (key) {
      n.has_key = true;
      n.key = *key;
    }
    nodes_.push_back(n);
    return static_cast<uint32_t>(nodes_.size() - 1);
  }

  std::vector<Node> nodes_;
};

class XmlDocument {
 public:
  virtual ~XmlDocument() = default;
  // The document element; nullptr when there is none.
  virtual std::unique_ptr<XmlNode> root() const = 0;
  // The document element's tree as a table, each node with its attribute
  // key_attribute.  The tree keeps the document alive.  A backend without
  // its own walk gets this one, made of the nodes' own answers.
  virtual std::unique_ptr<XmlTree> tree(const std::string& key_attribute) const;
};

// The table made through the node interface: one walk of the nodes, each
// kept for its text.
class XmlNodeTree final : public XmlTree {
 public:
  XmlNodeTree(std::unique_ptr<XmlNode> root, const std::string& key_attribute) : key_attribute_(key_attribute) {
    if (!root) return;
    // Pre-order without recursion (the nesting depth is the sender's
    // choice); a node's index is its handle's.
    std::vector<uint32_t> ancestors;
    uint32_t at = keep(std::move(root));
    for (;;) {
      if (std::unique_ptr<XmlNode> child = handles_[at]->first_child()) {
        const uint32_t c = keep(std::move(child));
        nodes_[at].first_child = c;
        ancestors.push_back(at);
        at = c;
        continue;
      }
      // The next sibling of this node or of its nearest ancestor that has
      // one; the document element's own siblings are not part of the tree.
      for (;;) {
        if (ancestors.empty()) return;
        if (std::unique_ptr<XmlNode> next = handles_[at]->next_sibling()) {
          const uint32_t s = keep(std::move(next));
          nodes_[at].next_sibling = s;
          at = s;
          break;
        }
        at = ancestors.back();
        ancestors.pop_back();
      }
    }
  }

  std::string text(uint32_t index) const override { return handles_[index]->text(); }

 private:
  uint32_t keep(std::unique_ptr<XmlNode> n) {
    // A deque never moves what it holds: the views stay good.
    texts_.push_back(n->name());
    const std::string_view name = texts_.back();
    std::optional<std::string_view> key;
    if (std::optional<std::string> attr = n->attribute(key_attribute_)) {
      texts_.push_back(std::move(*attr));
      key = texts_.back();
    }
    const uint32_t at = add(n->type(), name, key);
    handles_.push_back(std::move(n));
    return at;
  }

  std::string key_attribute_;
  std::vector<std::unique_ptr<XmlNode>> handles_;
  std::deque<std::string> texts_;
};

inline std::unique_ptr<XmlTree> XmlDocument::tree(const std::string& key_attribute) const {
  return std::make_unique<XmlNodeTree>(root(), key_attribute);
}

// Parses UTF-8 text; nullptr when it is not well-formed.  Nodes keep the
// document alive.
std::unique_ptr<XmlDocument> parse_xml(const std::string& utf8_text);

}  // namespace plat
