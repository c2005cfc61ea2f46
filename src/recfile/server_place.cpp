/*
 * Keeps the server's address in a one-row SQLite table and picks a directory's store by it.
 * store_for asks read_server_place, which has three outcomes: a failure gives a PgStore carrying
 * that status, a place gives a PgStore on it, and an empty result gives the SQLite store.
 * write_server_place applies check_server_place before storing, the same check that reading
 * applies. Each call opens its own connection and closes it before returning.
 */
#include "recfile/server_place.h"

#include <sqlite3.h>

#include <string>
#include <vector>

namespace parcelo {
namespace {

// The file opened as it is (never through a link), or nullptr.
sqlite3* open_ctl(const std::filesystem::path& ctl_file, bool write) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file makes the open fail instead of leaving an empty
  // database behind.
  const int flags = (write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(ctl_file.c_str(), &db, flags, nullptr) == SQLITE_OK) return db;
  // SQLite usually hands out a handle even when the open fails, and it must still be closed; a
  // null one is ignored.
  sqlite3_close_v2(db);
  return nullptr;
}

// The result says whether the question could be answered, `has` is the answer. SQLite reads the
// file lazily, so one that is no database may open well and fail only here.
bool has_server_table(sqlite3* db, bool& has) {
  sqlite3_stmt* st = nullptr;
  has = false;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'server'",
                         -1, &st, nullptr) != SQLITE_OK)
    return false;
  const int rc = sqlite3_step(st);
  has = rc == SQLITE_ROW;
  sqlite3_finalize(st);
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

std::string column(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  // SQL NULL comes back as a null pointer, from which no std::string may be built.
  return p ? p : "";
}

}  // namespace

Status read_server_place(const std::filesystem::path& ctl_file, std::optional<ServerPlace>& out) {
  out.reset();
  sqlite3* db = open_ctl(ctl_file, false);
  if (!db) return Status();
  bool has = false;
  if (!has_server_table(db, has) || !has) {
    sqlite3_close_v2(db);
    return Status();
  }
  sqlite3_stmt* st = nullptr;
  std::vector<ServerPlace> places;
  // Two rows are enough to tell one from several. An empty table, or one without these columns,
  // leaves `places` empty and is refused below as well.
  if (sqlite3_prepare_v2(db, "SELECT conninfo, schema FROM server LIMIT 2", -1, &st, nullptr) ==
      SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) places.push_back({column(st, 0), column(st, 1)});
  }
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
  if (places.size() != 1)
    return Status::failed("the table server of FED_CTL.DAT must name one server");
  const Status valid = check_server_place(places[0]);
  if (!valid.ok()) return Status::failed("FED_CTL.DAT: " + valid.text());
  out = places[0];
  return Status();
}

std::unique_ptr<Store> store_for(const std::filesystem::path& dir) {
  std::optional<ServerPlace> place;
  const Status st = read_server_place(dir / "FED_CTL.DAT", place);
  if (!st.ok()) return std::make_unique<PgStore>(ServerPlace{}, st);
  if (place) return std::make_unique<PgStore>(*place);
  return make_sqlite_store(dir);
}

Status write_server_place(const std::filesystem::path& ctl_file, const ServerPlace& place) {
  Status st = check_server_place(place);
  if (!st.ok()) return st;
  sqlite3* db = open_ctl(ctl_file, true);
  if (!db) return Status(Code::kAccessDenied);
  bool has = false;
  if (!has_server_table(db, has)) {
    sqlite3_close_v2(db);
    return Status(Code::kInvalidDataFile);
  }
  if (has) {
    sqlite3_close_v2(db);
    return Status(Code::kFileExists);
  }
  sqlite3_stmt* ins = nullptr;
  // Table and row go into one transaction, as a table left without its row would make every later
  // read_server_place fail.
  int rc = sqlite3_exec(db,
                        "BEGIN IMMEDIATE; CREATE TABLE server (conninfo TEXT NOT NULL, schema TEXT "
                        "NOT NULL)",
                        nullptr, nullptr, nullptr);
  // Can be prepared only now: the statement does not compile until the table exists.
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v2(db, "INSERT INTO server VALUES (?1, ?2)", -1, &ins, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(ins, 1, place.conninfo.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, place.schema.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(ins) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
  }
  sqlite3_finalize(ins);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  // Its own result is ignored: if BEGIN failed there is nothing to roll back, and rc already holds
  // the failure.
  if (rc != SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  return rc == SQLITE_OK ? Status() : Status(Code::kIoError);
}

}  // namespace parcelo
