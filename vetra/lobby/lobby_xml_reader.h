// CLobbyXmlReader: reads the lobby server's XML answers.
//
// The server writes EUC-JP; the reader converts the answer to Shift_JIS,
// parses it and answers three questions: the answer's status, the text of a
// named value inside the record with a given "id", and the error text.
// Returned text lives in the reader until the next lookup.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "vetra/lobby/text_block.h"

namespace plat {
class XmlNode;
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
  const char* TextOf(const plat::XmlNode& node);
  const char* FindTopLevel(const char* name);
  std::unique_ptr<plat::XmlNode> FindRecord(const std::string& id);
  void IndexRecords();

  lobby_text::TextBlock conversion_;
  std::unique_ptr<plat::XmlNode> root_;
  // The node of the record last asked for (null: none has that id), and
  // its values by element name: the first node of each name in the order a
  // search meets them (the record itself, then its descendants in document
  // order), noted in one walk of the record instead of one per value.
  bool record_known_ = false;
  std::string record_id_;
  std::unique_ptr<plat::XmlNode> record_;
  std::map<std::string, std::unique_ptr<plat::XmlNode>, std::less<>> values_;
  // The nodes FindRecord can find, by id, built on the first lookup of an
  // answer: a ranking reads thirty rows from one answer.
  bool indexed_ = false;
  std::map<std::string, std::unique_ptr<plat::XmlNode>, std::less<>> by_id_;
  char text_[kTextField] = {};
};

// The reader's shared empty value: what a lookup that finds nothing stands
// for.  One per library, constructed at load in its place among the globals.
struct CLobbyXmlEmptyValue {
  const char* text = "";
};
extern CLobbyXmlEmptyValue g_XmlEmptyValue;
