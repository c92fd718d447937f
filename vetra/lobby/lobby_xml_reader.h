// CLobbyXmlReader: reads the lobby server's XML answers.
//
// The server writes EUC-JP; the reader converts the answer to Shift_JIS,
// parses it and answers three questions: the answer's status, the text of a
// named value inside the record with a given "id", and the error text.
// Returned text lives in the reader until the next lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vetra/lobby/text_block.h"

namespace plat {
class XmlTree;
}

// Empty polymorphic base shared by the lobby requests and the reader.
class CLobbyObject {
 public:
  virtual ~CLobbyObject() = default;
};

class CLobbyXmlReader : public CLobbyObject {
 public:
  static constexpr size_t kConversionBuffer = 65537;
  static constexpr size_t kTextField = 256;

  CLobbyXmlReader();
  ~CLobbyXmlReader() override;

  // Parses a NUL-terminated EUC-JP answer.  An empty or malformed answer
  // leaves the reader without a root: every lookup then returns null.
  void LoadAnswer(const char* answer);
  const char* GetStatus();
  const char* GetError();
  const char* GetValue(const char* id, const char* name);

 private:
  // Nodes are indices into the answer's table (plat::XmlTree), numbered in
  // document order.
  using Node = uint32_t;
  static constexpr Node kNoNode = UINT32_MAX;
  // Records of at most this many nodes are searched by a walk through them.
  static constexpr Node kScanLimit = 512;

  const char* TextOf(Node node);
  const char* FindTopLevel(const char* name);
  Node FindRecord(const std::string& id);
  void IndexRecords();
  void IndexNames();
  Node FindValue(const char* name);

  lobby_text::TextBlock conversion_;
  // The answer's tree, walked once into a table with each node's "id";
  // null when the answer has no document element.
  std::unique_ptr<plat::XmlTree> tree_;
  // The node of the record last asked for (kNoNode: none has that id), and
  // the end of its part of the table: a record and its descendants are the
  // nodes from it up to that end.
  bool record_known_ = false;
  std::string record_id_;
  Node record_ = kNoNode;
  Node record_end_ = kNoNode;
  // The nodes FindRecord can find: each id with its first node, sorted by
  // id, built on the first lookup of an answer (a ranking reads thirty rows
  // from one answer).
  bool indexed_ = false;
  std::vector<std::pair<std::string_view, Node>> by_id_;
  // Every node a search by name can meet, as (hash of its name, node),
  // sorted: the nodes of a name in document order, built once per answer
  // for every record read from it.
  bool names_indexed_ = false;
  std::vector<uint64_t> by_name_;
  // The top-level nodes found by name ("status", "error"), per answer.
  std::vector<std::pair<std::string, Node>> top_level_;
  char text_[kTextField] = {};
};

// The reader's shared empty value: what a lookup that finds nothing stands
// for.  One per library, constructed at load in its place among the globals.
struct CLobbyXmlEmptyValue {
  const char* text = "";
};
extern CLobbyXmlEmptyValue g_XmlEmptyValue;
