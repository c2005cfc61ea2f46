/*
 * Runs SQL on a data file without going through the record services, and reads back holds, commit
 * counts, lock queues and integrity. on_server chooses the store at each call, and query is the
 * common path: it fills in {T}, then asks the test server within the directory's schema or opens
 * the SQLite file on a connection of its own. Failures travel as text starting with "ERROR: ",
 * which callers pass on or turn into their own result, such as -1 or an empty list. For SQLite,
 * commits and waiting writers are read from the file header and /proc/locks instead.
 */
#include "support/store_sql.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "recfile/pg_store.h"
#include "support/pg_server.h"

namespace parcelo::testing {
namespace {

std::string with_table(std::string sql, const std::string& table) {
  // Each search starts again at the front, so `table` must not contain {T} itself, or the loop
  // would not end.
  for (size_t at; (at = sql.find("{T}")) != std::string::npos;) sql.replace(at, 3, table);
  return sql;
}

// A server directory that could not be set up counts as not on the server, so calls for it take
// the SQLite branch.
bool on_server(const TempDir& dir) {
  return dir.kind() == StoreKind::kServer && dir.unavailable().empty();
}

// The first value of the first row of `sql` on the SQLite file ("" when
// none), or "ERROR: ...".
std::string sqlite_query(const TempDir& dir, const FileDef& def, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  // Without the create flag a missing file is an error and not a new, empty database.
  if (sqlite3_open_v2((dir / std::string(def.dos_name)).c_str(), &db, SQLITE_OPEN_READWRITE,
                      nullptr) != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the close; a handle from a failed
    // open must still be closed.
    out = std::string("ERROR: ") + sqlite3_errmsg(db);
    sqlite3_close(db);
    return out;
  }
  // Lets a statement wait up to ten seconds for another connection's lock before it fails as busy.
  sqlite3_busy_timeout(db, 10000);
  const char* rest = sql.c_str();
  while (*rest) {
    sqlite3_stmt* st = nullptr;
    // Compiles one statement and moves `rest` past it, so the loop walks through SQL that holds
    // several.
    if (sqlite3_prepare_v2(db, rest, -1, &st, &rest) != SQLITE_OK) {
      out = std::string("ERROR: ") + sqlite3_errmsg(db);
      break;
    }
    if (!st) continue;  // blanks after the last statement
    // One step completes a statement that gives no rows and fetches just the first row of a
    // SELECT. A later statement's row replaces the value of an earlier one.
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      // A null pointer stands for NULL or an empty value, and both become "". The explicit length
      // keeps zero bytes inside a value.
      const auto* p = static_cast<const char*>(sqlite3_column_blob(st, 0));
      out = p ? std::string(p, sqlite3_column_bytes(st, 0)) : std::string();
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) out = std::string("ERROR: ") + sqlite3_errmsg(db);
    sqlite3_finalize(st);
    if (out.starts_with("ERROR: ")) break;
  }
  sqlite3_close(db);
  return out;
}

std::string query(const TempDir& dir, const FileDef& def, const std::string& sql) {
  if (!on_server(dir)) return sqlite_query(dir, def, with_table(sql, "records"));
  return PgServer::shared().query("SET search_path TO " + dir.schema() + "; " +
                                  with_table(sql, server_table_name(def)));
}

}  // namespace

std::string file_sql(const TempDir& dir, const FileDef& def, const std::string& sql) {
  const std::string said = query(dir, def, sql);
  return said.starts_with("ERROR: ") ? said : "";
}

std::string refuse_writes(const TempDir& dir, const FileDef& def, const std::string& event,
                          const std::string& when) {
  // The name depends on the event alone, so a second check for the same event on a file is refused
  // with an error. On the server this holds across the directory's files too, because the function
  // is made in their common schema.
  const std::string name = "refuse_" + event;
  if (!on_server(dir))
    return file_sql(dir, def,
                    "CREATE TRIGGER " + name + " BEFORE " + event + " ON {T}" +
                        (when.empty() ? "" : " WHEN " + when) +
                        " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  return file_sql(dir, def,
                  "CREATE FUNCTION " + name +
                      "() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION "
                      "'refused'; END$$; CREATE TRIGGER " +
                      name + " BEFORE " + event + " ON {T} FOR EACH ROW" +
                      (when.empty() ? "" : " WHEN (" + when + ")") + " EXECUTE FUNCTION " + name +
                      "()");
}

std::string file_value(const TempDir& dir, const FileDef& def, const std::string& sql) {
  return query(dir, def, sql);
}

std::vector<int64_t> held_records(const TempDir& dir, const FileDef& def) {
  const std::string listed =
      on_server(dir)
          ? query(dir, def,
                  "SELECT coalesce(string_agg(recno::text, ',' ORDER BY recno), '') FROM holds "
                  "WHERE tab = '" +
                      server_table_name(def) + "'")
          : query(dir, def,
                  "SELECT coalesce(group_concat(recno, ','), '') FROM (SELECT recno FROM holds "
                  "ORDER BY recno)");
  std::vector<int64_t> out;
  if (listed.starts_with("ERROR: ")) return out;  // no holds table yet: none
  std::istringstream in(listed);
  // "7,12" gives 7 and 12; an empty list gives no pieces at all, so stoll never sees an empty
  // string.
  for (std::string n; std::getline(in, n, ',');) out.push_back(std::stoll(n));
  return out;
}

int64_t write_commits(const TempDir& dir, const FileDef& def) {
  if (on_server(dir)) {
    // The next transaction number: only a transaction that writes takes one.
    const std::string n = query(dir, def, "SELECT pg_snapshot_xmax(pg_current_snapshot())");
    return n.starts_with("ERROR: ") ? -1 : std::stoll(n);
  }
  // The file change counter, header bytes 24-27.
  const std::string bytes = read_file(dir / std::string(def.dos_name));
  // Too short to hold the counter, which includes a missing file, as read_file gives "" for it.
  if (bytes.size() < 28) return 0;
  int64_t n = 0;
  // The counter is stored high byte first: bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258.
  for (int i = 24; i < 28; ++i) n = (n << 8) | static_cast<unsigned char>(bytes[i]);
  return n;
}

int writers_waiting(const TempDir& dir, const FileDef& def) {
  if (on_server(dir)) {
    // objsubid 2 marks an advisory lock taken with two keys, and classid shows the first of them,
    // here the table's oid.
    const std::string n = query(dir, def,
                                "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND "
                                "NOT granted AND objsubid = 2 AND classid = '{T}'::regclass");
    return n.starts_with("ERROR: ") ? -1 : std::stoi(n);
  }
  // Blocked byte-range locks on the file, as /proc/locks lists them.
  struct stat st {};
  if (stat((dir / std::string(def.dos_name)).c_str(), &st) != 0) return -1;
  std::ifstream locks("/proc/locks");
  // Device and inode, as the kernel writes them: an inode number alone
  // may be another file system's (another test run's files elsewhere).
  char id[64];
  // Device numbers are in hex and the inode in decimal. The spaces at both ends make the match
  // whole, so inode 12 does not match 123.
  snprintf(id, sizeof id, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
           static_cast<unsigned long>(st.st_ino));
  const std::string ino = id;
  int n = 0;
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(ino) != std::string::npos) ++n;
  return n;
}

std::string file_integrity(const TempDir& dir, const FileDef& def) {
  if (!on_server(dir)) return query(dir, def, "PRAGMA integrity_check");
  // The server's own check of each index against the table's rows.
  const std::string said = query(dir, def,
                                 "CREATE EXTENSION IF NOT EXISTS amcheck SCHEMA public; "
                                 "SELECT count(public.bt_index_check(indexrelid, true)) FROM "
                                 "pg_index WHERE indrelid = '{T}'::regclass");
  // bt_index_check reports damage by raising an error, so the count does not matter and any other
  // answer means "ok".
  return said.starts_with("ERROR: ") ? said : "ok";
}

}  // namespace parcelo::testing
