#include "recfile/internal/record_schema.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "recfile/internal/record_station.h"
#include "recfile/internal/record_vfs.h"
#include "recfile/record_file.h"
#include "records/cp437.h"
#include "records/text.h"

namespace parcelo::recfile {
// The field's bytes in the buffer itself.
std::string_view field_bytes(const Record& r, int field) {
  const FieldDef& f = r.field_def(field);
  return std::string_view(reinterpret_cast<const char*>(r.bytes().data()) + f.offset, f.width);
}

// A text field without trailing blanks, as it is when it is plain ASCII
// (nearly every value, the same in both), else converted into `utf8`.
std::string_view column_text(const Record& r, int field, std::string& utf8) {
  std::string_view v = field_bytes(r, field);
  const size_t end = v.find_last_not_of(' ');
  v = v.substr(0, end == std::string_view::npos ? 0 : end + 1);
  if (std::all_of(v.begin(), v.end(), [](char c) { return (c & 0x80) == 0; })) return v;
  utf8 = cp437_text_to_utf8(v);
  return utf8;
}

namespace {

std::string table_sql(const FileDef& def) {
  std::string sql = "CREATE TABLE records (recno INTEGER PRIMARY KEY";
  for (const FieldDef& f : def.fields) {
    sql += ", ";
    sql += f.column;
    sql += f.type == FieldType::kBytes ? " BLOB NOT NULL" : " TEXT NOT NULL";
  }
  return sql + ")";
}

std::string index_sql(const FileDef& def) {
  if (!def.key) return "";
  return std::string("CREATE ") + (def.key->unique ? "UNIQUE " : "") + "INDEX " +
         std::string(def.key->index) + " ON records(" + key_expr(def) + ")";
}

// The key could be read through index `name`.
bool serves_key(Connection& c, const FileDef& def, const std::string& name) {
  sqlite3_stmt* probe = nullptr;
  const std::string q =
      "SELECT recno FROM records INDEXED BY \"" + name + "\" WHERE " + key_expr(def) + " = ?1";
  const bool usable = sqlite3_prepare_v2(c.db(), q.c_str(), -1, &probe, nullptr) == SQLITE_OK;
  sqlite3_finalize(probe);
  return usable;
}

// Failures while opening: any damage makes the file invalid.
Status open_failure(Connection& c, int rc) {
  return is_corruption(rc) ? Status(Code::kInvalidDataFile) : c.failure(rc);
}
Status open_failure(const Query& q) {
  return q.corrupt() ? Status(Code::kInvalidDataFile) : q.status();
}

// Permission checks SQLite would only stumble on later (it opens a
// write-protected file read-only, and needs the directory for its journal).
Code file_access(const std::string& name) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Code::kFileNotFound;
    if (errno == EACCES) return Code::kAccessDenied;
    return Code::kIoError;
  }
  if (S_ISDIR(st.st_mode)) return Code::kInvalidDataFile;
  // A link (a second name of a file elsewhere) would have us write there.
  struct stat own {};
  if (lstat(name.c_str(), &own) != 0 || S_ISLNK(own.st_mode) || own.st_nlink > 1)
    return Code::kAccessDenied;
  if (access(name.c_str(), R_OK | W_OK) != 0) return Code::kAccessDenied;
  const size_t slash = name.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  if (access(dir.c_str(), W_OK | X_OK) != 0) return Code::kAccessDenied;
  return Code::kOk;
}

Status check_schema(Connection& c, const FileDef& def) {
  Query q(c, "PRAGMA table_info(records)");
  std::vector<std::pair<std::string, int>> columns;  // name, pk
  while (q.step()) columns.emplace_back(q.text(1), static_cast<int>(q.int64(5)));
  if (!q.status().ok()) return open_failure(q);
  bool match = columns.size() == def.fields.size() + 1 &&
               equal_ignoring_case(columns[0].first, "recno") && columns[0].second == 1;
  for (size_t i = 0; match && i < def.fields.size(); ++i)
    match = equal_ignoring_case(columns[i + 1].first, def.fields[i].column) &&
            columns[i + 1].second == 0;
  return match ? Status() : Status(Code::kFileMismatch);
}

// An index serves the key when the planner can seek upper(column) with it
// alone, it has that one key column, is not partial, and is unique exactly
// when the key is.
Status check_index(Connection& c, const FileDef& def) {
  std::vector<std::string> candidates;
  {
    Query list(c, "PRAGMA index_list(records)");
    while (list.step()) {
      const bool unique = list.int64(2) != 0;
      const bool partial = list.int64(4) != 0;
      if (!partial && unique == def.key->unique) candidates.push_back(list.text(1));
    }
    if (!list.status().ok()) return open_failure(list);
  }
  for (const std::string& name : candidates) {
    sqlite3_stmt* info = nullptr;
    const std::string q = "PRAGMA index_xinfo(\"" + name + "\")";
    if (sqlite3_prepare_v2(c.db(), q.c_str(), -1, &info, nullptr) != SQLITE_OK) {
      sqlite3_finalize(info);
      continue;
    }
    int keys = 0;
    bool expression = false;
    while (sqlite3_step(info) == SQLITE_ROW) {
      if (sqlite3_column_int(info, 5) == 0) continue;  // not a key column
      ++keys;
      expression = sqlite3_column_int(info, 1) == -2;
    }
    sqlite3_finalize(info);
    if (keys == 1 && expression && serves_key(c, def, name)) return Status();
  }
  return Status(Code::kRebuildKeys);
}

Status check_file(Connection& c, const FileDef& def, bool with_index) {
  // A file that is not a database fails only at its first statement.
  int rc = c.exec("SELECT 1 FROM sqlite_schema LIMIT 1");
  if (rc != SQLITE_OK) return open_failure(c, rc);
  // Nothing is written to a file before it is known to be one of ours.
  Status st = check_schema(c, def);
  if (!st.ok()) return st;
  // The rollback journal works on network shares, where WAL's shared memory
  // does not. Its commit is the journal's removal, so the directory is
  // synced after it too (EXTRA): with FULL a power loss right after a save
  // could bring the journal back and undo the save.
  rc = c.exec("PRAGMA journal_mode=DELETE");
  if (rc == SQLITE_OK) rc = c.exec("PRAGMA synchronous=EXTRA");
  if (rc != SQLITE_OK) return open_failure(c, rc);
  {
    Query q(c, "SELECT max(recno) FROM records");
    if (!q.step()) return q.status().ok() ? Status(Code::kGeneralFailure) : open_failure(q);
  }
  if (!with_index || !def.key) return Status();
  st = check_index(c, def);
  if (!st.ok()) return st;
  // Touch the index and the table once, without scanning either.
  Query q(c, "SELECT recno FROM records ORDER BY " + key_expr(def) + ", recno LIMIT 1");
  q.step();
  if (q.corrupt()) return Status(Code::kRebuildKeys);
  return q.status();
}

Code place_errno_code(int e) {
  if (e == EEXIST || e == ENOTEMPTY) return Code::kFileExists;
  if (e == ENOSPC || e == EDQUOT) return Code::kDiskFull;
  if (e == EACCES || e == EPERM) return Code::kAccessDenied;
  return Code::kIoError;
}

Code install_code(const std::string& name, const FileDef& def) {
  struct stat st {};
  if (lstat(name.c_str(), &st) == 0) return Code::kFileExists;
  if (errno != ENOENT) return errno == EACCES ? Code::kAccessDenied : Code::kIoError;
  // Built under a private name and linked into place, so that no station
  // ever sees a half-made file and two installers cannot both succeed.
  const std::string tmp =
      name + ".new-" + std::to_string(getpid()) + "-" + std::to_string(new_token() % 1000000);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(tmp.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                           data_file_vfs());
  if (rc == SQLITE_OK) {
    const std::string sql = "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA; BEGIN; " +
                            table_sql(def) + "; " + index_sql(def) + (def.key ? "; " : "") +
                            "COMMIT;";
    rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  Code code = sqlite_status(rc).code();
  if (rc == SQLITE_CANTOPEN && errno == ENOSPC) code = Code::kDiskFull;
  sqlite3_close_v2(db);
  if (code == Code::kOk) code = place_file(tmp, name, true);
  unlink(tmp.c_str());
  unlink((tmp + "-journal").c_str());
  return code;
}

// Every index that the key could be read through, and the key's own.
std::vector<std::string> key_indexes(Connection& c, const FileDef& def) {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(c.db(), "PRAGMA index_list(records)", -1, &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    const auto* n = sqlite3_column_text(st, 1);
    const auto* origin = sqlite3_column_text(st, 3);
    if (!n || !origin || std::strcmp(reinterpret_cast<const char*>(origin), "c") != 0) continue;
    const std::string name = reinterpret_cast<const char*>(n);
    if (serves_key(c, def, name) || equal_ignoring_case(name, def.key->index)) out.push_back(name);
  }
  sqlite3_finalize(st);
  return out;
}

}  // namespace

std::string key_expr(const FileDef& def) {
  if (!def.key) return "''";
  return "upper(" + std::string(def.fields[def.key->field].column) + ")";
}

std::string select_columns(const FileDef& def) {
  std::string cols = "recno";
  for (const FieldDef& f : def.fields) cols += ", " + std::string(f.column);
  return cols + ", " + key_expr(def);
}

Row read_row(const FileDef& def, sqlite3_stmt* st) {
  Row r;
  r.recno = sqlite3_column_int64(st, 0);
  r.image.assign(def.record_size, ' ');
  for (size_t i = 0; i < def.fields.size(); ++i) {
    const FieldDef& f = def.fields[i];
    const int col = static_cast<int>(i) + 1;
    const auto* p = static_cast<const char*>(sqlite3_column_blob(st, col));
    std::string_view v(p ? p : "", p ? sqlite3_column_bytes(st, col) : 0);
    std::string converted;
    if (f.type == FieldType::kBytes) {
      if (v.size() != static_cast<size_t>(f.width)) r.fits = false;
      r.image.replace(f.offset, f.width, f.width, '\0');
    } else if (!std::all_of(v.begin(), v.end(), [](char c) { return (c & 0x80) == 0; })) {
      // Plain ASCII, nearly every value, is the same in both.
      converted = utf8_to_cp437_text(v);
      v = converted;
    }
    r.image.replace(f.offset, std::min<size_t>(v.size(), f.width), v.substr(0, f.width));
  }
  const int kc = static_cast<int>(def.fields.size()) + 1;
  const auto* k = static_cast<const char*>(sqlite3_column_blob(st, kc));
  r.key.assign(k ? k : "", sqlite3_column_bytes(st, kc));
  return r;
}

void bind_fields(sqlite3_stmt* st, const FileDef& def, const Record& buffer,
                 std::vector<std::string>& converted) {
  converted.resize(def.fields.size());
  for (size_t i = 0; i < def.fields.size(); ++i) {
    const int field = static_cast<int>(i);
    if (def.fields[i].type == FieldType::kBytes) {
      const std::string_view v = field_bytes(buffer, field);
      sqlite3_bind_blob(st, field + 1, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    } else {
      const std::string_view v = column_text(buffer, field, converted[i]);
      sqlite3_bind_text(st, field + 1, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    }
  }
}

std::string key_of(const FileDef& def, const Record& buffer) {
  if (!def.key) return std::string();
  std::string utf8;
  return upper(column_text(buffer, def.key->field, utf8));
}

Status connect(Connection& c, const std::string& name, const FileDef& def, bool with_index) {
  c.close();
  const Code access = file_access(name);
  if (access != Code::kOk) return Status(access);
  Status st = c.open(name);
  if (!st.ok()) return st.code() == Code::kRebuildKeys ? Status(Code::kInvalidDataFile) : st;
  st = check_file(c, def, with_index);
  if (!st.ok()) c.close();
  return st;
}

Code place_file(const std::string& from, const std::string& to, bool hard_links) {
  if (hard_links) {
    if (link(from.c_str(), to.c_str()) == 0) return Code::kOk;
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return place_errno_code(errno);
  }
  // No hard links on this file system: a rename that refuses to replace.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return Code::kOk;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
    return place_errno_code(errno);
  // A file system without either (some network ones): a look first is all
  // there is, and two installers racing there could both succeed.
  struct stat st {};
  if (lstat(to.c_str(), &st) == 0) return Code::kFileExists;
  return rename(from.c_str(), to.c_str()) == 0 ? Code::kOk : place_errno_code(errno);
}

Status install(const std::string& path, const FileDef& def) {
  return Status(install_code(path, def));
}

Status rebuild_keys(Connection& c, const FileDef& def) {
  if (!def.key) return Status();
  c.session().end_all_reads();
  const std::string path = c.path();
  const std::vector<std::string> old = key_indexes(c, def);
  std::string drops;
  for (const std::string& n : old) drops += "DROP INDEX \"" + n + "\"; ";
  const std::string create = index_sql(def) + ";";
  int rc = c.exec("BEGIN IMMEDIATE; " + drops + create + " COMMIT;");
  if ((rc & 0xFF) == SQLITE_CORRUPT) {
    // Dropping walks the old index's pages, which may be what is damaged:
    // forget it in the schema instead, then copy the file afresh so that no
    // page of it stays behind.
    c.rollback();
    std::string names;
    for (const std::string& n : old) names += (names.empty() ? "'" : ", '") + n + "'";
    rc = c.exec(
        "PRAGMA writable_schema=ON; BEGIN IMMEDIATE; DELETE FROM sqlite_schema "
        "WHERE type = 'index' AND tbl_name = 'records' AND name IN (" +
        names + "); COMMIT; PRAGMA writable_schema=OFF;");
    if (rc == SQLITE_OK) {
      Status st = connect(c, path, def, false);
      if (!st.ok()) return st;
      rc = c.exec("VACUUM");
      if (rc == SQLITE_OK) rc = c.exec("BEGIN IMMEDIATE; " + create + " COMMIT;");
    }
  }
  if (rc == SQLITE_OK) return Status();
  c.rollback();
  return open_failure(c, rc);
}

}  // namespace parcelo::recfile
