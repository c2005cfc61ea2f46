/*
 * Fills a data file with many records by writing to its SQLite database directly, in one
 * transaction. add_records has the caller fill a Record for each row and binds its fields to a
 * single prepared insert. A failed insert throws, and closing the connection in the destructor
 * then rolls the batch back.
 */
#include "support/bulk_records.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "records/cp437.h"

namespace parcelo::testing {
namespace {

class Db {
 public:
  explicit Db(const std::string& path) {
    // Without SQLITE_OPEN_CREATE a missing file is an error, so the data file must exist
    // beforehand.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      fail(path);
    sqlite3_busy_timeout(db_, 10000);
  }
  ~Db() {
    // The statement goes first: sqlite3_close refuses a connection that still has one.
    sqlite3_finalize(st_);
    sqlite3_close(db_);
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK) fail(sql);
    return st_;
  }
  int64_t last_rowid() const { return sqlite3_last_insert_rowid(db_); }
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("add_records: " + what + ": " +
                             (db_ ? sqlite3_errmsg(db_) : "cannot open"));
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace

int64_t add_records(const FileDef& def, int64_t count,
                    const std::function<void(Record&, int64_t i)>& fill) {
  Db db{std::string(def.dos_name)};
  std::string columns, values;
  // Two fields a and b give "a, b" and "?, ?".
  for (size_t i = 0; i < def.fields.size(); ++i) {
    columns += (i ? ", " : "") + std::string(def.fields[i].column);
    values += (i ? ", ?" : "?");
  }
  db.exec("BEGIN IMMEDIATE");
  sqlite3_stmt* st = db.prepare("INSERT INTO records (" + columns + ") VALUES (" + values + ")");
  Record r(def);
  // Stays 0 when count is 0.
  int64_t first = 0;
  for (int64_t n = 0; n < count; ++n) {
    // Values set for the previous row must not carry over into this one.
    r.clear();
    fill(r, n);
    for (size_t i = 0; i < def.fields.size(); ++i) {
      const int field = static_cast<int>(i);
      // Byte fields whole; text as its code page 437 characters in UTF-8,
      // without trailing blanks.
      const std::string v = def.fields[i].type == FieldType::kBytes
                                ? r.get(field)
                                : cp437_text_to_utf8(r.trimmed(field));
      if (def.fields[i].type == FieldType::kBytes) {
        // Parameters count from 1, fields from 0. SQLite must copy the bytes, as v is gone before
        // the step.
        sqlite3_bind_blob(st, field + 1, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_text(st, field + 1, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      }
    }
    if (sqlite3_step(st) != SQLITE_DONE) db.fail("insert");
    sqlite3_reset(st);
    if (n == 0) first = db.last_rowid();
  }
  db.exec("COMMIT");
  return first;
}

}  // namespace parcelo::testing
