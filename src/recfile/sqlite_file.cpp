// The SQLite store's files: opening, reads, key-order sequences and holds,
// and the store itself.
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recfile/internal/sqlite_store.h"

namespace parcelo::recfile {

namespace {

std::string make_update_sql(const FileDef& def) {
  std::string sql = "UPDATE records SET ";
  for (size_t i = 0; i < def.fields.size(); ++i)
    sql += (i ? ", " : "") + std::string(def.fields[i].column) + " = ?" + std::to_string(i + 1);
  return sql + " WHERE recno = ?" + std::to_string(def.fields.size() + 1);
}

// In a file of many records a new record's number is above every number
// ever added, so that a deleted record's number never comes back (a stale
// list page would open another record by it). A file of one record gives
// it number 1 again, as it is addressed.
// The number as the last parameter, after the fields'.
std::string make_insert_at_sql(const FileDef& def) {
  std::string sql = "INSERT INTO records (recno";
  std::string values = "?" + std::to_string(def.fields.size() + 1);
  for (size_t i = 0; i < def.fields.size(); ++i) {
    sql += ", " + std::string(def.fields[i].column);
    values += ", ?" + std::to_string(i + 1);
  }
  return sql + ") VALUES (" + values + ")";
}

std::string make_insert_sql(const FileDef& def) {
  std::string sql = "INSERT INTO records (recno";
  std::string values =
      def.many ? "(SELECT max(coalesce((SELECT max(recno) FROM records), 0), coalesce((SELECT "
                 "high FROM recno_high WHERE one = 1), 0)) + 1)"
               : "(SELECT coalesce(max(recno), 0) + 1 FROM records)";
  for (size_t i = 0; i < def.fields.size(); ++i) {
    sql += ", " + std::string(def.fields[i].column);
    values += ", ?" + std::to_string(i + 1);
  }
  return sql + ") VALUES (" + values + ")";
}

}  // namespace

SqliteFile::SqliteFile(Session& session, std::string p, const FileDef& d, Record& b)
    : def(d),
      buffer(b),
      path(std::move(p)),
      conn(session),
      holds(conn),
      cursor(conn, d),
      by_recno("SELECT " + select_columns(d) + " FROM records WHERE recno = ?1"),
      key_by_recno("SELECT " + key_expr(d) + " FROM records WHERE recno = ?1"),
      duplicate_sql("SELECT 1 FROM records WHERE " + key_expr(d) + " = ?1 AND recno <> ?2 LIMIT 1"),
      insert(make_insert_sql(d)),
      update_sql(make_update_sql(d)),
      insert_at(make_insert_at_sql(d)) {}

// A failed SQLite operation: nothing of it stays open. Damage in the index
// only can be mended by a rebuild; damage in the records cannot.
Status SqliteFile::fail_sql(Status st) {
  cursor.reset();
  const bool undoes_batch = batch && conn.in_write();
  conn.rollback();
  if (st.code() == Code::kInvalidDataFile && def.key) {
    Query probe(conn, "SELECT 1 FROM records NOT INDEXED WHERE length(" +
                          std::string(def.fields[0].column) + ") < 0");
    if (!probe.step() && probe.status().ok()) st = Status(Code::kRebuildKeys);
  }
  if (undoes_batch) batch_failure = st;
  return st;
}

void SqliteFile::shut() {
  if (!conn.is_open()) return;
  cursor.reset();
  conn.release_write_lock();
  conn.rollback();
  holds.drop_all();
  conn.close();
  holds.reset();
  batch = false;  // the rollback above undid it
}

Status SqliteFile::held_read(const Read& read, Code none_code, bool land) {
  holds.pending = false;
  if (batch) return Status(Code::kRecordNotAvailable);  // no holds inside a batch
  Wait w;
  std::optional<Row> found;
  bool none = false;
  int64_t held_by_other = 0;
  const Status st = retry_write(
      conn,
      [&](bool& again) {
        found.reset();
        Status s = holds.prepare();
        if (s.ok()) s = read(found);
        if (!s.ok()) return s;
        none = !found;
        if (none) return Status(none_code);
        const Verdict v = holds.pass(found->recno, holds.hold_token(), w, s);
        if (!s.ok()) return s;
        if (v == Verdict::kGiveUp) return Status(Code::kRecordHeld);
        if (v == Verdict::kWait) {
          again = true;
          held_by_other = found->recno;
          return s;
        }
        return holds.take(found->recno);
      },
      [&] { holds.await(held_by_other, holds.hold_token(), w); });
  if (none) {
    cursor.reset();
    current = 0;
    return Status(none_code);
  }
  if (!st.ok()) return fail_sql(st);
  holds.confirm();
  if (land) cursor.land_on(*found);
  buffer.set_image(found->image);
  current = found->recno;
  return Status();
}

Verdict SqliteFile::pass_record(int64_t recno, Wait& w, Status& st, bool compares) {
  if (holds.held_recno() == recno) {
    // Our hold must still be ours: another station may have cleared it
    // after the lock timeout and written since. A write that compares the
    // stored record sees such a write itself: it goes on as any writer.
    bool held = false;
    st = holds.still_held(recno, held);
    if (!st.ok() || held) return Verdict::kClear;
    holds.hold_ended();
    if (!compares) {
      st = Status(Code::kRecordHeld);
      return Verdict::kClear;
    }
  }
  const Verdict v = holds.pass(recno, 0, w, st);
  if (v == Verdict::kGiveUp) st = Status(Code::kRecordHeld);
  return v;
}

Status SqliteFile::write(int64_t recno, const std::function<Status(bool& missing)>& body,
                         bool compares) {
  if (batch) return batch_write(recno, body);
  Wait record_wait;
  const Status st = retry_write(
      conn,
      [&](bool& again) {
        Status s = holds.prepare();
        if (!s.ok()) return s;
        const Verdict v =
            recno > 0 ? pass_record(recno, record_wait, s, compares) : Verdict::kClear;
        if (!s.ok()) return s;
        if (v == Verdict::kWait) {
          again = true;
          return s;
        }
        bool missing = false;
        s = body(missing);
        return s.ok() && missing ? Status(Code::kRecordNotFound) : s;
      },
      [&] { holds.await(recno, 0, record_wait); });
  if (!st.ok()) return fail_sql(st);
  return Status();
}

Status SqliteFile::step(bool back) {
  if (not_open()) return Status(Code::kRecordNotAvailable);
  holds.heartbeat();
  auto read = [&](std::optional<Row>& out) { return cursor.fetch(back, out); };
  if (holds.pending) return held_read(read, Code::kRecordNotAvailable, true);
  std::optional<Row> row;
  const Status st = read(row);
  if (!st.ok()) return fail_sql(st);
  if (!row) return Status(Code::kRecordNotAvailable);
  cursor.land_on(*row);
  buffer.set_image(row->image);
  current = row->recno;
  return Status();
}

// Looks one record ahead; true when there is none (or the read failed,
// which the next step then reports).
bool SqliteFile::at_end(bool back) {
  if (not_open()) return true;
  bool end = true;
  const Status st = cursor.at_end(back, end);
  if (!st.ok()) {
    fail_sql(st).ignore();  // the step that follows reports the failure
    return true;
  }
  return end;
}

Status SqliteFile::share() {
  shut();
  current = 0;
  return connect(conn, path, def, true);
}

Status SqliteFile::open_exclusive() {
  shut();
  current = 0;
  Status st = connect(conn, path, def, true);
  if (!st.ok()) return st;
  // SQLite's own write lock keeps the others from writing: no synced write
  // of a lock of our own, and nothing left behind by a station that dies.
  st = conn.keep_write_lock();
  if (!st.ok()) shut();
  return st;
}

void SqliteFile::close() {
  shut();
  current = 0;
}

Status SqliteFile::create() {
  close();
  return install(path, def);
}

Status SqliteFile::rebuild_keys() {
  close();
  Status st = connect(conn, path, def, false);
  if (!st.ok()) return st;
  st = recfile::rebuild_keys(conn, def);
  shut();
  return st;
}

Status SqliteFile::get(int64_t recno) {
  ReadScope scope{conn};
  if (not_open()) return Status(Code::kRecordNotAvailable);
  holds.heartbeat();
  bool misfit = false;
  auto read = [&](std::optional<Row>& out) {
    out.reset();
    if (recno <= 0) return Status();
    Query q(conn, by_recno);
    q.bind(1, recno);
    if (q.step()) out = read_row(def, q.stmt());
    if (!out || out->fits) return q.status();
    out.reset();
    misfit = true;
    return Status(Code::kFileMismatch);
  };
  if (holds.pending) return held_read(read, Code::kRecordNotFound, false);
  std::optional<Row> row;
  Status st = conn.begin_read();
  if (st.ok()) st = read(row);
  if (!st.ok() || !row) {
    // A record another tool stored with raw bytes of the wrong length is
    // there all the same: put can write it anew.
    current = misfit ? recno : 0;
    return st.ok() ? Status(Code::kRecordNotFound) : fail_sql(st);
  }
  buffer.set_image(row->image);
  current = row->recno;
  return Status();
}

void SqliteFile::set_start() {
  cursor.set(Bound::all(), Bound::all());
}

void SqliteFile::set_at_key() {
  cursor.set(cursor.key_bound(buffer, false), cursor.key_bound(buffer, true));
}

Status SqliteFile::set_at_record(int64_t recno) {
  ReadScope scope{conn};
  if (not_open()) return Status(Code::kRecordNotAvailable);
  holds.heartbeat();
  // At the record's own key when it is there, else at the buffer's key.
  std::string key = cursor.key_bound(buffer, false).key;
  Status st = conn.begin_read();
  if (st.ok()) {
    Query q(conn, key_by_recno);
    q.bind(1, recno);
    if (q.step()) key = q.text(0);
    st = q.status();
  }
  if (!st.ok()) return fail_sql(st);
  cursor.set(Bound::at(key, recno - 1), Bound::at(key, recno + 1));
  return Status();
}

Status SqliteFile::next() {
  ReadScope scope{conn};
  return step(false);
}

Status SqliteFile::previous() {
  ReadScope scope{conn};
  return step(true);
}

bool SqliteFile::eof() {
  ReadScope scope{conn};
  return at_end(false);
}

bool SqliteFile::bof() {
  ReadScope scope{conn};
  return at_end(true);
}

Status SqliteFile::skip(int n) {
  ReadScope scope{conn};
  if (not_open()) return Status(Code::kRecordNotAvailable);
  const bool back = n < 0;
  for (int i = 0; i < std::abs(n); ++i) {
    std::optional<Row> row;
    const Status st = cursor.fetch(back, row);
    if (!st.ok()) return fail_sql(st);
    if (!row) {
      // Past the end: before the first (after the last) record.
      if (back) {
        cursor.set(Bound::all(), Bound::none());
      } else {
        cursor.set(Bound::none(), Bound::all());
      }
      break;
    }
    cursor.land_on(*row);
  }
  return Status();
}

Status SqliteFile::hold() {
  if (not_open()) return Status(Code::kRecordNotAvailable);
  holds.pending = true;
  return Status();
}

Status SqliteFile::release() {
  const Status st = holds.release();
  if (!st.ok()) return fail_sql(st);
  return Status();
}

bool SqliteFile::duplicate() {
  ReadScope scope{conn};
  if (not_open()) return false;
  if (!def.key || !def.key->unique) return false;
  bool found = false;
  Status st = conn.begin_read();
  if (st.ok()) {
    Query q(conn, duplicate_sql);
    q.bind_text(1, key_of(def, buffer)).bind(2, current);
    found = q.step();
    st = q.status();
  }
  if (!st.ok()) {
    fail_sql(st).ignore();  // the write that follows reports the failure
    return false;
  }
  return found;
}

// --- The store ---

std::string SqliteStore::path_of(const FileDef& def) const {
  // The name is the program's own constant, never a value from a file or a user.
  return (dir_ / std::string(def.dos_name)).string();
}

std::unique_ptr<StoreFile> SqliteStore::file(const FileDef& def, Record& buffer) {
  return std::make_unique<SqliteFile>(session_, path_of(def), def, buffer);
}

Status SqliteStore::install(const FileDef& def) {
  return recfile::install(path_of(def), def);
}

void SqliteStore::set_lock_timeout_ms(int milliseconds) {
  session_.lock_timeout_ms = std::max(0, milliseconds);
}

}  // namespace parcelo::recfile

namespace parcelo {

std::unique_ptr<Store> make_sqlite_store(const std::filesystem::path& dir) {
  return std::make_unique<recfile::SqliteStore>(dir);
}

}  // namespace parcelo
