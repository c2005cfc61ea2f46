// The SQLite store's writes: add, put, update, compare-and-put, remove,
// compare-and-remove and
// the batch of adds.
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "recfile/internal/sqlite_store.h"

namespace parcelo::recfile {

namespace {
const std::string kDeleteSql = "DELETE FROM records WHERE recno = ?1";
}  // namespace

Status SqliteFile::add() {
  if (not_open()) return Status(Code::kRecordNotAvailable);
  holds.heartbeat();
  int64_t recno = 0;
  const Status result = write(0, [&](bool&) {
    // A batch holds the write lock: after its first add the next number is
    // known without looking.
    const bool known = batch && batch_high > 0 && def.many;
    Query q(conn, known ? insert_at : insert);
    if (!q.status().ok()) return q.status();
    bind_fields(q.stmt(), def, buffer, converted);
    if (known) q.bind(static_cast<int>(def.fields.size()) + 1, batch_high + 1);
    Status st = q.run();
    if (!st.ok()) return st;
    recno = sqlite3_last_insert_rowid(conn.db());
    // In a batch the records themselves hold the highest number until its
    // commit keeps it: one write for the batch instead of one an add.
    if (batch) {
      batch_high = std::max(batch_high, recno);
    } else if (st = keep_high(recno); !st.ok()) {
      return st;
    }
    // A new record is held by nobody, whatever an old row of its number
    // says; a batch knows the numbers no hold row names.
    return batch && recno > batch_holds_to ? Status() : holds.forget(recno);
  });
  if (result.ok()) current = recno;
  return result;
}

Status SqliteFile::keep_high(int64_t recno) {
  Query high(conn, "INSERT OR REPLACE INTO recno_high (one, high) VALUES (1, ?1)");
  high.bind(1, recno);
  return high.run();
}

Status SqliteFile::read_for_write(int64_t recno, std::optional<Row>& row) {
  row.reset();
  Query q(conn, by_recno);
  q.bind(1, recno);
  if (q.step()) row = read_row(def, q.stmt());
  if (!q.status().ok()) return q.status();
  return row && !row->fits ? Status(Code::kFileMismatch) : Status();
}

Status SqliteFile::write_buffer(int64_t recno) {
  Query q(conn, update_sql);
  if (!q.status().ok()) return q.status();
  bind_fields(q.stmt(), def, buffer, converted);
  q.bind(static_cast<int>(def.fields.size()) + 1, recno);
  return q.run();
}

Status SqliteFile::put() {
  if (not_open()) return Status(Code::kRecordNotAvailable);
  holds.heartbeat();
  if (current == 0) return Status(Code::kRecordNotAvailable);
  const int64_t recno = current;
  const Status result = write(recno, [&](bool& missing) {
    const Status st = write_buffer(recno);
    if (!st.ok()) return st;
    missing = sqlite3_changes(conn.db()) == 0;
    // A hold on another record is not this write's to end.
    return missing || holds.held_recno() != recno ? st : holds.drop_own_hold();
  });
  if (result.ok() && holds.held_recno() == recno) holds.hold_ended();
  return result;
}

Status SqliteFile::update(int64_t recno, const std::function<void(Record&)>& change) {
  if (not_open()) return Status(Code::kRecordNotAvailable);
  holds.heartbeat();
  if (batch) return Status(Code::kRecordNotAvailable);
  current = 0;
  if (recno <= 0) return Status(Code::kRecordNotFound);
  // Each try reads the record afresh and changes that (see store.h).
  const std::string before = buffer.image();
  const Status result = write(recno, [&](bool& missing) {
    std::optional<Row> row;
    Status st = read_for_write(recno, row);
    missing = !row;
    if (!st.ok() || missing) return st;
    buffer.set_image(row->image);
    change(buffer);
    st = write_buffer(recno);
    return st.ok() && holds.held_recno() == recno ? holds.drop_own_hold() : st;
  });
  if (!result.ok()) {
    buffer.set_image(before);  // nothing of the change was stored
    return result;
  }
  if (holds.held_recno() == recno) holds.hold_ended();
  current = recno;
  return result;
}

Status SqliteFile::compare_and_put(int64_t recno, const std::string& expected, bool& changed) {
  return compare_and_write(recno, expected, false, changed);
}

Status SqliteFile::compare_and_remove(int64_t recno, const std::string& expected, bool& changed) {
  return compare_and_write(recno, expected, true, changed);
}

// A record that differs from the image already is refused with a read: it
// waits in no writers' queue and takes no write lock. Anything else (the
// same record, none, a failed read, a hold of our own to end) goes on to
// the write, which compares again.
bool SqliteFile::differs_already(int64_t recno, const std::string& expected, std::string& stored) {
  if (holds.held_recno() == recno) return false;
  ReadScope scope{conn};
  std::optional<Row> row;
  if (!conn.begin_read().ok() || !read_for_write(recno, row).ok() || !row || row->image == expected)
    return false;
  stored = row->image;
  return true;
}

Status SqliteFile::compare_and_write(int64_t recno, const std::string& expected, bool remove,
                                     bool& changed) {
  changed = false;
  if (not_open() || batch) return Status(Code::kRecordNotAvailable);
  holds.heartbeat();
  if (recno <= 0) return Status(Code::kRecordNotFound);
  std::string stored;
  if (differs_already(recno, expected, stored)) {
    changed = true;
    buffer.set_image(stored);
    current = recno;
    return Status();
  }
  const auto compare = [&](bool& missing) {
    std::optional<Row> row;
    Status st = read_for_write(recno, row);
    missing = !row;
    if (!st.ok() || missing) return st;
    changed = row->image != expected;
    if (changed) {
      stored = row->image;
    } else if (remove) {
      Query q(conn, kDeleteSql);
      q.bind(1, recno);
      st = q.run();
      return st.ok() ? holds.forget(recno) : st;
    } else {
      st = write_buffer(recno);
    }
    return st.ok() && holds.held_recno() == recno ? holds.drop_own_hold() : st;
  };
  const Status result = write(recno, compare, true);
  if (!result.ok()) {
    changed = false;
    if (result.code() == Code::kRecordNotFound) current = 0;
    return result;
  }
  if (holds.held_recno() == recno) holds.hold_ended();
  if (changed) buffer.set_image(stored);
  current = remove && !changed ? 0 : recno;
  return result;
}

Status SqliteFile::remove() {
  if (not_open()) return Status(Code::kRecordNotAvailable);
  holds.heartbeat();
  if (current == 0) return Status(Code::kRecordNotAvailable);
  const int64_t recno = current;
  const Status result = write(recno, [&](bool& missing) {
    Query q(conn, kDeleteSql);
    q.bind(1, recno);
    const Status st = q.run();
    if (!st.ok()) return st;
    missing = sqlite3_changes(conn.db()) == 0;
    return missing ? st : holds.forget(recno);
  });
  if (!result.ok()) return result;
  if (holds.held_recno() == recno) holds.hold_ended();
  current = 0;
  return result;
}

Status SqliteFile::remove_below_key(int64_t& removed) {
  removed = 0;
  if (not_open() || batch) return Status(Code::kRecordNotAvailable);
  holds.heartbeat();
  current = 0;
  const std::string key = key_of(def, buffer);
  const std::string below = " FROM records WHERE " + key_expr(def) + " < ?1";
  const Status result = write(0, [&](bool&) {
    {
      // A hold of another station's, alive or not, is left to be judged by
      // a write that can wait for it: nothing goes this time.
      Query held(conn, "SELECT 1 FROM holds WHERE recno IN (SELECT recno" + below + ")");
      held.bind_text(1, key);
      if (held.step()) return Status(Code::kRecordHeld);
      if (!held.status().ok()) return held.status();
    }
    Query q(conn, "DELETE" + below);
    q.bind_text(1, key);
    const Status st = q.run();
    if (st.ok()) removed = sqlite3_changes(conn.db());
    return st;
  });
  if (!result.ok()) removed = 0;
  return result;
}

// --- Batch of adds ---
// One write transaction from begin_batch to commit_batch, taken once, with
// SQLite's write lock; each add runs its statements in it. SQLite undoes a
// statement refused by the unique key alone and keeps the transaction; any
// other failure rolls the transaction back (fail_sql), after which the
// connection is no longer in a write and the batch is over but for its end.

Status SqliteFile::batch_write(int64_t recno, const std::function<Status(bool& missing)>& body) {
  if (!conn.in_write()) return batch_over();
  if (recno != 0) return Status(Code::kRecordNotAvailable);  // only adds
  cursor.reset();  // a statement open on the rows must not step over the new one
  bool missing = false;
  const Status st = body(missing);
  if (st.ok()) return st;
  if (st.code() == Code::kDuplicateKey && conn.in_write()) return st;  // that record alone
  current = 0;
  return fail_sql(st);
}

Status SqliteFile::begin_batch() {
  if (not_open()) return Status(Code::kRecordNotAvailable);
  if (batch || holds.hold_token() != 0 || conn.keeps_write_lock())
    return Status(Code::kRecordNotAvailable);
  batch_high = 0;
  cursor.reset();
  Status st = conn.begin_write();
  if (st.ok()) st = holds.prepare();
  // With no hold row above them, the batch's new numbers need no holds cleared.
  if (st.ok()) st = holds.highest(batch_holds_to);
  if (!st.ok()) return fail_sql(st);
  batch = true;
  batch_failure = Status();
  return Status();
}

Status SqliteFile::commit_batch() {
  if (!batch) return Status(Code::kRecordNotAvailable);
  batch = false;
  cursor.reset();
  if (!conn.in_write()) return batch_over();
  Status st = batch_high > 0 ? keep_high(batch_high) : Status();
  batch_high = 0;
  if (st.ok()) st = conn.commit();
  if (!st.ok()) return fail_sql(st);
  return Status();
}

void SqliteFile::abandon_batch() {
  batch_high = 0;
  if (batch) {
    batch = false;
    cursor.reset();
    if (conn.in_write()) conn.rollback();
    current = 0;
  }
}

}  // namespace parcelo::recfile
