// The field routines behind every lobby request class: bounded copies,
// integer text, and the one read of a table from a record of an answer.
#include "vetra/lobby/lobby_fields.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vetra/lobby/lobby_request.h"
#include "vetra/lobby/lobby_xml_reader.h"
#include "vetra/sjis_text.h"

namespace lobby_fields {

void CopyText(char* dst, int width, const char* src) {
  sjis::copy(dst, width > 0 ? static_cast<size_t>(width) + 1 : 1, src);
}

void SetInt(char* dst, int width, long long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%lld", value);
  CopyText(dst, width, text);
}

int ToInt(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

namespace {

// The formats the .def files give numbered entries: text with one %d,
// %Nd or %0Nd and a number from 1 up.  Written here without printf, which
// costs more than the lookup the name is for; false for any other format.
bool format_entry(const char* format, int number, char* buf, size_t cap) {
  const char* pct = std::strchr(format, '%');
  if (pct == nullptr || number < 0) return false;
  const char* conv = pct + 1;
  const bool zeros = *conv == '0';
  if (zeros) ++conv;
  int width = 0;
  if (*conv >= '1' && *conv <= '9') width = *conv++ - '0';
  if (*conv != 'd' || std::strchr(conv + 1, '%') != nullptr) return false;
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  const size_t prefix = static_cast<size_t>(pct - format);
  const size_t pad = width > n ? static_cast<size_t>(width - n) : 0;
  const char* rest = conv + 1;
  const size_t total = prefix + pad + static_cast<size_t>(n) + std::strlen(rest);
  if (total + 1 > cap) return false;
  char* out = buf;
  std::memcpy(out, format, prefix);
  out += prefix;
  std::memset(out, zeros ? '0' : ' ', pad);
  out += pad;
  while (n > 0) *out++ = digits[--n];
  std::memcpy(out, rest, std::strlen(rest) + 1);
  return true;
}

}  // namespace

const char* ElementName(const Field& f, int index, char* buf, size_t cap) {
  if (f.count == 1) {
    std::snprintf(buf, cap, "%s", f.element);
  } else if (!format_entry(f.element, index + 1, buf, cap)) {
    std::snprintf(buf, cap, f.element, index + 1);
  }
  return buf;
}

void ReadRecord(CLobbyXmlReader& reader, const char* id, const Table& table, void* block, unsigned reads) {
  char element[64];
  for (const Field& f : table) {
    if ((f.reads & reads) == 0) continue;
    for (int i = 0; i < f.count; ++i) {
      // A single field's element is its name as written: no formatting.
      const char* name = f.count == 1 ? f.element : ElementName(f, i, element, sizeof element);
      CopyText(f.Slot(block, i), f.width, reader.GetValue(id, name));
    }
  }
}

namespace {

int parse(CLobbyRequest& request, CLobbyXmlReader& reader, std::initializer_list<Read> reads) {
  // The ids may point into the fields about to be overwritten (a get for
  // the card id the object holds): keep copies.
  std::vector<std::string> ids;
  ids.reserve(reads.size());
  for (const Read& r : reads) ids.emplace_back(r.id != nullptr ? r.id : "");
  size_t i = 0;
  for (const Read& r : reads) ReadRecord(reader, ids[i++].c_str(), *r.table, r.block, r.reads);
  request.SetStatus(reader.GetStatus());
  return request.GetStatus();
}

}  // namespace

// The answer is parsed once, however many records are read from it (a
// ranking's rows, a list's entries): each read looks its values up in the
// same tree.  The status read completes the request's result
// (CLobbyRequest::LastResult), whose status the operations return.
int ParseAnswer(CLobbyRequest& request, std::initializer_list<Read> reads) {
  const int status = parse(request, request.ParsedAnswer(), reads);
  request.TakeAnswerStatus(status);
  return status;
}

int ParseNothing(CLobbyRequest& request, std::initializer_list<Read> reads) {
  CLobbyXmlReader empty;
  empty.LoadAnswer("");
  return parse(request, empty, reads);
}

Decimal::Decimal(long long value) { std::snprintf(text, sizeof text, "%lld", value); }

Args& Args::Add(const char* name, const char* value) {
  if (n_ + 2 > 2 * kMaxPairs) {
    complete_ = false;
    return *this;
  }
  args_[n_++] = name;
  args_[n_++] = value;
  return *this;
}

Args& Args::Sends(const Send* sends, size_t count, const char* list, const void* block) {
  for (size_t i = 0; i < count; ++i) {
    if (std::strcmp(sends[i].list, list) != 0) continue;
    Add(sends[i].wire, static_cast<const char*>(block) + sends[i].offset);
  }
  return *this;
}

}  // namespace lobby_fields
