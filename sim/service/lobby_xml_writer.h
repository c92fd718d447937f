// The lobby's answers as XML: a status and records of named values,
//   <?xml version="1.0" encoding="EUC-JP"?><lobby><status>N</status>
//   <record id="...">one element per value</record>...</lobby>
// Values go out as the bytes they are (EUC-JP), with & < > " escaped.
// Internal to the lobby store.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "sim/service/lobby_db.h"

namespace svcsim::lobby {

// Appends <record id="id"> with one element per field, in order.
void append_record(std::string& out, const std::string& id, const Fields& fields);

// The whole answer: the status, then the records appended so far.
std::string finish(int status, const std::string& records);

inline std::string num_text(std::int64_t v) { return std::to_string(v); }

inline void add(Fields& f, const char* name, std::string value) { f.emplace_back(name, std::move(value)); }
inline void add(Fields& f, const char* name, std::int64_t value) { f.emplace_back(name, num_text(value)); }

// Store texts: written in this code in UTF-8, stored and sent in EUC-JP
// ("" for text that has no EUC-JP form).
std::string euc(const char* utf8);

}  // namespace svcsim::lobby
