// The lobby store's SQLite wrapper (see lobby_db.h).
#include "sim/service/lobby_db.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace svcsim::lobby {

// Keeps one SQLite connection and turns each result row into name and text pairs, which field()
// and field_num() search from the front. query() and exec() get a compiled and bound statement
// from prepare() and finalize it themselves; one() keeps the first row of query(). open() has to
// succeed before any of them is used. Statement failures end in note_failure(), whose flag nothing
// here clears, while script() reports only through its return value and error text.
const std::string& field(const Fields& f, const char* name) {
  static const std::string empty;
  for (const auto& kv : f) {
    if (kv.first == name) return kv.second;
  }
  return empty;
}

std::int64_t field_num(const Fields& f, const char* name) { return std::strtoll(field(f, name).c_str(), nullptr, 10); }

Db::~Db() {
  if (h_) sqlite3_close_v2(h_);
}

bool Db::open(const std::string& path, std::string* error) {
  const int rc =
      sqlite3_open_v2(path.c_str(), &h_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // SQLite can hand back a handle even when opening fails, and its message says more than the bare
  // code; the destructor closes that handle too.
  if (rc != SQLITE_OK) {
    *error = h_ ? sqlite3_errmsg(h_) : sqlite3_errstr(rc);
    return false;
  }
  sqlite3_busy_timeout(h_, 5000);  // another process on the same file
  return true;
}

std::vector<Fields> Db::query(const char* sql, std::initializer_list<Val> binds) {
  std::vector<Fields> rows;
  sqlite3_stmt* st = prepare(sql, binds);
  if (!st) return rows;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    Fields row;
    const int n = sqlite3_column_count(st);
    for (int c = 0; c < n; ++c) {
      std::string value;
      // The type is asked before the text call, which may convert the value. The byte count is
      // read after the pointer, and an empty blob's null pointer counts as length 0.
      if (sqlite3_column_type(st, c) == SQLITE_BLOB) {
        const void* p = sqlite3_column_blob(st, c);
        value.assign(static_cast<const char*>(p), p ? sqlite3_column_bytes(st, c) : 0);
      } else if (sqlite3_column_type(st, c) != SQLITE_NULL) {
        const unsigned char* p = sqlite3_column_text(st, c);
        value.assign(reinterpret_cast<const char*>(p), p ? sqlite3_column_bytes(st, c) : 0);
      }
      row.emplace_back(sqlite3_column_name(st, c), std::move(value));
    }
    rows.push_back(std::move(row));
  }
  // Rows read before an error are still returned, so only the flag tells a broken list from a
  // complete one.
  if (rc != SQLITE_DONE) note_failure();
  sqlite3_finalize(st);
  return rows;
}

std::optional<Fields> Db::one(const char* sql, std::initializer_list<Val> binds) {
  std::vector<Fields> rows = query(sql, binds);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

int Db::exec(const char* sql, std::initializer_list<Val> binds) {
  sqlite3_stmt* st = prepare(sql, binds);
  if (!st) return -1;
  const int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    note_failure();
    return -1;
  }
  // An update counts each row it matches, even when no value changes; an ignored insert counts 0.
  return sqlite3_changes(h_);
}

std::int64_t Db::last_id() const { return sqlite3_last_insert_rowid(h_); }

bool Db::script(const char* sql, std::string* error) {
  char* msg = nullptr;
  if (sqlite3_exec(h_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  if (error) *error = msg ? msg : "sqlite error";
  sqlite3_free(msg);
  return false;
}

sqlite3_stmt* Db::prepare(const char* sql, std::initializer_list<Val> binds) {
  sqlite3_stmt* st = nullptr;
  if (!h_ || sqlite3_prepare_v2(h_, sql, -1, &st, nullptr) != SQLITE_OK) {
    note_failure();
    return nullptr;
  }
  // Parameters count from 1, so the first value is ?1. A value beyond the statement's highest
  // parameter number makes the bind fail.
  int at = 1;
  for (const Val& v : binds) {
    int rc = SQLITE_OK;
    switch (v.kind) {
      case Val::Int: rc = sqlite3_bind_int64(st, at, v.i); break;
      case Val::Text: rc = sqlite3_bind_text(st, at, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
      case Val::Blob: rc = sqlite3_bind_blob(st, at, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
    }
    if (rc != SQLITE_OK) {
      sqlite3_finalize(st);
      note_failure();
      return nullptr;
    }
    ++at;
  }
  return st;
}

void Db::note_failure() {
  failed = true;
  if (h_) std::fprintf(stderr, "lobby store: %s\n", sqlite3_errmsg(h_));
}

}  // namespace svcsim::lobby
