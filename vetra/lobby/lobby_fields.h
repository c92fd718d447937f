// Record fields of the lobby request classes.
//
// Each request class lists its fields once, in a .def file under fields/,
// and that list is expanded twice:
//   fields/block.inc      in the class: its Fields block (one char[width + 1]
//                         per field), the table's declaration, Get_<name>,
//                         GetInt_<name> and Set_<name>, FieldBlock() and the
//                         block member, so a class states its block in three
//                         lines (LOBBY_DEF, LOBBY_BLOCK, the include)
//   fields/table.inc      in the .cpp: the read table: name, element, offset, width, ...
// One routine (ReadRecord) reads any table from a record of an answer, so
// the classes hold no per-field code beyond the rules of their own.
//
// A .def line has one of three forms:
//   FIELD(name, width, kind, setter, reads)
//   FIELD_AS(name, "element", width, kind, setter, reads)      element is not a C++ name
//   FIELDS(name, count, width, kind, setter, reads, "format")  numbered entries, from 1
// width   characters; the slot is one byte longer and always NUL-terminated
// kind    text, or int: an int field also has GetInt_<name>, and its
//         generated setter takes an int (signed decimal, cut to the width)
// setter  rw: Set_<name> is generated; ro: none; own: the class writes its
//         own setter, with a rule of its own (the table marks it settable)
// reads   which of the class's reads fill the field: lobby_fields::ReadBy
//         bits (kGet, kChara, kPlayer, kCalc), or 0 for a field only sent
// Numbered entries (FIELDS) have no generated accessors: each class gives
// them the indexed getters its protocol defines.
//
// What a command sends from the fields is listed in the same file, one line
// per argument, in the order of the wire (fields/sends.inc expands them):
//   SENDS(list, name)                    the field under its own name
//   SENDS_AS(list, name, "wire")         under another name
//   SENDS_AT(list, name, index, "wire")  entry index (0-based) of numbered entries
// list    the command's name, or a name of the class's own for a part of one
//         (an argument list the class puts together from several)
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>

class CLobbyRequest;
class CLobbyXmlReader;

// The further empty polymorphic base of the request classes that hold record
// fields (beside CLobbyRequest).
class CLobbyFieldSet {
 public:
  virtual ~CLobbyFieldSet() = default;
};

namespace lobby_fields {

enum Kind : uint8_t { kText, kInt };

// Which read of a class fills a field.
enum ReadBy : unsigned {
  kGet = 1u << 0,     // the class's record read: get, check, Select, Parse, the entry poll
  kChara = 1u << 1,   // CLobbyPlayer fields that CLobbyChara's read fills too (all but wallet_id)
  kPlayer = 1u << 2,  // CLobbyMatching: the battle part of a player select
  kCalc = 1u << 3,    // rankings: end_date, from the record "ranking_calc_tbl"
  kAll = ~0u,
};

struct Field {
  const char* name;     // the C++ name (Get_<name>)
  const char* element;  // element read; for numbered entries a printf format of the number
  size_t offset;        // bytes from the start of the Fields block
  int width;            // characters; each slot is width + 1 bytes
  int count;            // 1, or the number of numbered entries, slot after slot
  Kind kind;
  bool settable;
  unsigned reads;  // ReadBy bits

  char* Slot(void* block, int index) const {
    return static_cast<char*>(block) + offset + static_cast<size_t>(index) * (static_cast<size_t>(width) + 1);
  }
  const char* Slot(const void* block, int index) const {
    return static_cast<const char*>(block) + offset + static_cast<size_t>(index) * (static_cast<size_t>(width) + 1);
  }
};

struct Table {
  const char* owner;  // the class, for messages
  const Field* fields;
  size_t size;
  size_t block_size;  // sizeof the class's Fields block

  const Field* begin() const { return fields; }
  const Field* end() const { return fields + size; }
};

// Copies at most width bytes of src and a terminator.  A Shift_JIS
// character that would not fit whole is left out rather than split.  A null
// source empties the field.
void CopyText(char* dst, int width, const char* src);
// The value as signed decimal text, cut to width characters.
void SetInt(char* dst, int width, long long value);
// Decimal value by the atoi rules (leading white space, a sign, digits up to
// the first other character; 0 without digits), held to the int range where
// atoi itself would be undefined.
int ToInt(const char* text);
// The element of entry index (0-based) of f, written into buf.
const char* ElementName(const Field& f, int index, char* buf, size_t cap);

// Fills the fields of `table` in group `reads` from the record `id` of a
// loaded answer; a value that is not there empties its field.
void ReadRecord(CLobbyXmlReader& reader, const char* id, const Table& table, void* block, unsigned reads);

// One read of ParseAnswer: these fields of this block, from record id.
struct Read {
  const char* id;
  const Table* table;
  void* block;
  unsigned reads;
};

// The reads in order from the answer `request` holds (parsed once per
// answer, CLobbyRequest::ParsedAnswer), then the request's status from the
// answer.  Returns the status.
// The ids are copied first, so an id may point into a field being read.
int ParseAnswer(CLobbyRequest& request, std::initializer_list<Read> reads);
// The same on an empty answer: every field read is emptied, the status is 0.
int ParseNothing(CLobbyRequest& request, std::initializer_list<Read> reads);

// The width of a field member: its size less the terminator.
template <size_t N>
constexpr int WidthOf(const char (&)[N]) {
  return static_cast<int>(N) - 1;
}

// Decimal text of an integer argument.
struct Decimal {
  explicit Decimal(long long value);
  const char* c_str() const { return text; }
  char text[24];
};

// One SENDS line: the argument `wire` takes the text of the slot at offset
// in the Fields block.
struct Send {
  const char* list;
  const char* wire;
  size_t offset;
};

// The name/value list of a request (CLobbyRequest::SendCommand), put
// together from SENDS lists and single arguments, always ending in the
// null that closes it.  The values point into the blocks and texts given:
// those must outlive the send.
class Args {
 public:
  static constexpr size_t kMaxPairs = 24;  // more than any command sends

  // name = value.
  Args& Add(const char* name, const char* value);
  // The lines of `sends` in list `list`, in their order, from block.
  template <size_t N>
  Args& Sends(const Send (&sends)[N], const char* list, const void* block) {
    return Sends(sends, N, list, block);
  }
  Args& Sends(const Send* sends, size_t count, const char* list, const void* block);

  const char* const* get() const { return args_; }
  // false once an argument did not fit: the list holds the ones before it.
  bool complete() const { return complete_; }

 private:
  const char* args_[2 * kMaxPairs + 1] = {};
  size_t n_ = 0;
  bool complete_ = true;
};

}  // namespace lobby_fields

// ---- expansion helpers used by fields/*.inc

#define LOBBY_KIND_text lobby_fields::kText
#define LOBBY_KIND_int lobby_fields::kInt
#define LOBBY_SETTABLE_rw true
#define LOBBY_SETTABLE_own true
#define LOBBY_SETTABLE_ro false

#define LOBBY_INT_GETTER_text(block, name)
#define LOBBY_INT_GETTER_int(block, name) \
  int GetInt_##name() const { return lobby_fields::ToInt(block.name); }

#define LOBBY_SETTER_ro_text(block, name, width)
#define LOBBY_SETTER_ro_int(block, name, width)
#define LOBBY_SETTER_own_text(block, name, width)
#define LOBBY_SETTER_own_int(block, name, width)
#define LOBBY_SETTER_rw_text(block, name, width) \
  void Set_##name(const char* value) { lobby_fields::CopyText(block.name, width, value); }
#define LOBBY_SETTER_rw_int(block, name, width) \
  void Set_##name(int value) { lobby_fields::SetInt(block.name, width, value); }

#define LOBBY_ACCESSORS(block, name, width, kind, setter) \
  const char* Get_##name() const { return block.name; }   \
  LOBBY_INT_GETTER_##kind(block, name) LOBBY_SETTER_##setter##_##kind(block, name, width)

// Defines Class::kFields over the entries of its .def (in a .cpp file).
#define LOBBY_TABLE(Class, entries) \
  const lobby_fields::Table Class::kFields = {#Class, entries, std::size(entries), sizeof(Class::Fields)}

// SENDS lines are skipped by every expansion but fields/sends.inc.
#define SENDS(list, name)
#define SENDS_AS(list, name, wire)
#define SENDS_AT(list, name, index, wire)
