// The lobby store's small SQLite wrapper: one connection, statements of
// fixed text with bound values, rows read back as (column name, text)
// pairs.  Internal to the lobby store.
//
// A statement that fails sets Db::failed and prints SQLite's message on
// stderr; the request running it is then refused (its transaction rolls
// back).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace svcsim::lobby {

// A value bound to a statement.  Card ids, dates and other ASCII go in as
// TEXT; texts that came from the cabinet (EUC-JP bytes) as BLOB, so that no
// layer takes them for UTF-8.
struct Val {
  enum Kind { Int, Text, Blob } kind;
  std::int64_t i = 0;
  std::string s;
};
inline Val I(std::int64_t v) { return Val{Val::Int, v, {}}; }
inline Val T(std::string v) { return Val{Val::Text, 0, std::move(v)}; }
inline Val B(std::string v) { return Val{Val::Blob, 0, std::move(v)}; }

// A row as (element name, text) pairs: column names become element names.
using Fields = std::vector<std::pair<std::string, std::string>>;

// The text of a row's column, "" when the row has none by that name.
const std::string& field(const Fields& f, const char* name);
// The same read as a decimal number (0 when it is none).
std::int64_t field_num(const Fields& f, const char* name);

class Db {
 public:
  Db() = default;
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Opens or creates the database (path ":memory:" for one in memory).
  bool open(const std::string& path, std::string* error);
  bool is_open() const { return h_ != nullptr; }

  // Set by any statement that fails; the request is then refused.
  bool failed = false;

  // Every row the statement gives.  BLOB columns come back as their bytes,
  // NULL as "".
  std::vector<Fields> query(const char* sql, std::initializer_list<Val> binds = {});
  // The first row, nullopt when there is none.
  std::optional<Fields> one(const char* sql, std::initializer_list<Val> binds = {});
  // Rows changed, or -1 on failure.
  int exec(const char* sql, std::initializer_list<Val> binds = {});

  std::int64_t last_id() const;

  // Whole scripts of fixed text (the schema).
  bool script(const char* sql, std::string* error);

 private:
  sqlite3_stmt* prepare(const char* sql, std::initializer_list<Val> binds);
  void note_failure();

  sqlite3* h_ = nullptr;
};

}  // namespace svcsim::lobby
