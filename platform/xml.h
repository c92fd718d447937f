// XML DOM facility: just what the lobby answer reader walks.
//
// Text crosses this seam as UTF-8.  White space that is only white space
// between elements is dropped at parse time (so an indented answer walks
// like a compact one), and an element's text is the concatenation of the
// text inside it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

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

class XmlDocument {
 public:
  virtual ~XmlDocument() = default;
  // The document element; nullptr when there is none.
  virtual std::unique_ptr<XmlNode> root() const = 0;
};

// Parses UTF-8 text; nullptr when it is not well-formed.  Nodes keep the
// document alive.
std::unique_ptr<XmlDocument> parse_xml(const std::string& utf8_text);

}  // namespace plat
