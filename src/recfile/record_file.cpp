// The DataFile operations, on top of the connection (record_sql), the
// storage format (record_schema), the holds (record_holds) and the
// key-order cursor (record_cursor).
#include "recfile/record_file.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recfile/internal/record_cursor.h"
#include "recfile/internal/record_holds.h"
#include "recfile/internal/record_schema.h"
#include "recfile/internal/record_sql.h"

namespace parcelo {

using recfile::Bound;
using recfile::Connection;
using recfile::Query;
using recfile::Row;
using recfile::Verdict;

namespace {

// Ends the read transaction of an operation as it returns (unless the
// program ends reads at its key waits).
struct ReadScope {
  Connection& c;
  ~ReadScope() { c.end_read_unless_deferred(); }
};

std::string update_sql(const FileDef& def) {
  std::string sql = "UPDATE records SET ";
  for (size_t i = 0; i < def.fields.size(); ++i)
    sql += (i ? ", " : "") + std::string(def.fields[i].column) + " = ?" + std::to_string(i + 1);
  return sql + " WHERE recno = ?" + std::to_string(def.fields.size() + 1);
}

// In a file of many records a new record's number is above every number
// ever added, so that a deleted record's number never comes back (a stale
// list page would open another record by it). A file of one record gives
// it number 1 again, as it is addressed.
std::string insert_sql(const FileDef& def) {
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

struct DataFile::Impl {
  Impl(const FileDef& d, Record& b)
      : def(d),
        buffer(b),
        holds(conn),
        cursor(conn, d),
        by_recno("SELECT " + recfile::select_columns(d) + " FROM records WHERE recno = ?1"),
        key_by_recno("SELECT " + recfile::key_expr(d) + " FROM records WHERE recno = ?1"),
        duplicate("SELECT 1 FROM records WHERE " + recfile::key_expr(d) +
                  " = ?1 AND recno <> ?2 LIMIT 1"),
        insert(insert_sql(d)),
        update(update_sql(d)) {}
  ~Impl() { close(); }

  const FileDef& def;
  Record& buffer;
  Connection conn;
  recfile::Holds holds;
  recfile::Cursor cursor;
  int64_t current = 0;
  const std::string by_recno, key_by_recno, duplicate, insert, update;
  std::vector<std::string> converted;  // bound field values (bind_fields)

  // A batch of adds: begin_batch's write transaction is open (see batch_write).
  bool batch = false;
  Status batch_failure;        // what undid the batch, once something has
  int64_t batch_holds_to = 0;  // no hold row names a record above this one

  Status fail_sql(Status st);
  bool not_open() const { return !conn.is_open(); }
  void close();

  using Read = std::function<Status(std::optional<Row>&)>;
  // A read that also holds the row it finds; `none_code` when it finds none.
  Status held_read(const Read& read, Code none_code, bool land);
  // A write of the current record (recno > 0) or of a new one (recno 0).
  Status write(int64_t recno, const std::function<Status(bool& missing)>& body);
  Status batch_write(int64_t recno, const std::function<Status(bool& missing)>& body);
  // The status of an add or commit after the batch was undone.
  Status batch_over() const {
    return batch_failure.ok() ? Status(Code::kGeneralFailure) : batch_failure;
  }
  Verdict pass_record(int64_t recno, recfile::Wait& w, Status& st);
  Status step(bool back);
  bool at_end(bool back);
};

// A failed SQLite operation: nothing of it stays open. Damage in the index
// only can be mended by a rebuild; damage in the records cannot.
Status DataFile::Impl::fail_sql(Status st) {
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

void DataFile::Impl::close() {
  if (!conn.is_open()) return;
  cursor.reset();
  conn.release_write_lock();
  conn.rollback();
  holds.drop_all();
  conn.close();
  holds.reset();
  batch = false;  // the rollback above undid it
}

Status DataFile::Impl::held_read(const Read& read, Code none_code, bool land) {
  holds.pending = false;
  if (batch) return Status(Code::kRecordNotAvailable);  // no holds inside a batch
  recfile::Wait w;
  std::optional<Row> found;
  bool none = false;
  int64_t held_by_other = 0;
  const Status st = recfile::retry_write(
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

Verdict DataFile::Impl::pass_record(int64_t recno, recfile::Wait& w, Status& st) {
  if (holds.held_recno() != recno) {
    const Verdict v = holds.pass(recno, 0, w, st);
    if (v == Verdict::kGiveUp) st = Status(Code::kRecordHeld);
    return v;
  }
  // Our hold must still be ours: another station may have cleared it after
  // the lock timeout and written since.
  bool held = false;
  st = holds.still_held(recno, held);
  if (st.ok() && !held) {
    holds.hold_ended();
    st = Status(Code::kRecordHeld);
  }
  return Verdict::kClear;
}

Status DataFile::Impl::write(int64_t recno, const std::function<Status(bool& missing)>& body) {
  if (batch) return batch_write(recno, body);
  recfile::Wait record_wait;
  const Status st = recfile::retry_write(
      conn,
      [&](bool& again) {
        Status s = holds.prepare();
        if (!s.ok()) return s;
        const Verdict v = recno > 0 ? pass_record(recno, record_wait, s) : Verdict::kClear;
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

Status DataFile::Impl::step(bool back) {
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
bool DataFile::Impl::at_end(bool back) {
  if (not_open()) return true;
  bool end = true;
  const Status st = cursor.at_end(back, end);
  if (!st.ok()) {
    fail_sql(st).ignore();  // the step that follows reports the failure
    return true;
  }
  return end;
}

// --- DataFile ---

DataFile::DataFile(const FileDef& def, Record& buffer)
    : def_(def), buffer_(buffer), impl_(std::make_unique<Impl>(def, buffer)) {}

DataFile::~DataFile() = default;

void DataFile::set_lock_timeout(int seconds) {
  recfile::set_lock_timeout_ms(std::max(0, seconds) * 1000);
}
void DataFile::set_lock_timeout_ms(int milliseconds) {
  recfile::set_lock_timeout_ms(milliseconds);
}

void DataFile::defer_read_ends(bool on) {
  Connection::defer_read_ends(on);
}
void DataFile::end_reads() {
  Connection::end_all_reads();
}

void DataFile::at_key_wait() {
  end_reads();
#ifndef NDEBUG
  if (records_held() != 0) {
    std::fprintf(stderr, "parcelo: a record is held across a wait for a key\n");
    std::abort();
  }
#endif
}

int DataFile::records_held() {
  return recfile::HeldRecords::count();
}

Status DataFile::share() {
  Impl& f = *impl_;
  f.close();
  f.current = 0;
  return recfile::connect(f.conn, def_, true);
}

Status DataFile::open() {
  Impl& f = *impl_;
  f.close();
  f.current = 0;
  Status st = recfile::connect(f.conn, def_, true);
  if (!st.ok()) return st;
  // SQLite's own write lock keeps the others from writing: no synced write
  // of a lock of our own, and nothing left behind by a station that dies.
  st = f.conn.keep_write_lock();
  if (!st.ok()) f.close();
  return st;
}

void DataFile::close() {
  impl_->close();
  impl_->current = 0;
}

Status install_data_file(const FileDef& def) {
  return recfile::install(def);
}

Status place_new_file(const std::string& from, const std::string& to) {
  return Status(recfile::place_file(from, to, true));
}

Status DataFile::create() {
  Impl& f = *impl_;
  f.close();
  f.current = 0;
  if (!def_.creatable) return Status(Code::kAccessDenied);
  return recfile::install(def_);
}

Status DataFile::build() {
  Impl& f = *impl_;
  f.close();
  f.current = 0;
  Status st = recfile::connect(f.conn, def_, false);
  if (!st.ok()) return st;
  st = recfile::rebuild_keys(f.conn, def_);
  f.close();
  return st;
}

void DataFile::clear() {
  buffer_.clear();
}
void DataFile::clear_low() {
  buffer_.clear_low();
}
void DataFile::clear_high() {
  buffer_.clear_high();
}

Status DataFile::get(int64_t recno) {
  Impl& f = *impl_;
  ReadScope scope{f.conn};
  if (f.not_open()) return Status(Code::kRecordNotAvailable);
  f.holds.heartbeat();
  bool misfit = false;
  auto read = [&](std::optional<Row>& out) {
    out.reset();
    if (recno <= 0) return Status();
    Query q(f.conn, f.by_recno);
    q.bind(1, recno);
    if (q.step()) out = recfile::read_row(def_, q.stmt());
    if (!out || out->fits) return q.status();
    out.reset();
    misfit = true;
    return Status(Code::kFileMismatch);
  };
  if (f.holds.pending) return f.held_read(read, Code::kRecordNotFound, false);
  std::optional<Row> row;
  Status st = f.conn.begin_read();
  if (st.ok()) st = read(row);
  if (!st.ok() || !row) {
    // A record another tool stored with raw bytes of the wrong length is
    // there all the same: put can write it anew.
    f.current = misfit ? recno : 0;
    return st.ok() ? Status(Code::kRecordNotFound) : f.fail_sql(st);
  }
  buffer_.set_image(row->image);
  f.current = row->recno;
  return Status();
}

void DataFile::set_start() {
  impl_->cursor.set(Bound::all(), Bound::all());
}

void DataFile::set_at_key() {
  Impl& f = *impl_;
  f.cursor.set(f.cursor.key_bound(buffer_, false), f.cursor.key_bound(buffer_, true));
}

Status DataFile::set_at_record(int64_t recno) {
  Impl& f = *impl_;
  ReadScope scope{f.conn};
  if (f.not_open()) return Status(Code::kRecordNotAvailable);
  f.holds.heartbeat();
  // At the record's own key when it is there, else at the buffer's key.
  std::string key = f.cursor.key_bound(buffer_, false).key;
  Status st = f.conn.begin_read();
  if (st.ok()) {
    Query q(f.conn, f.key_by_recno);
    q.bind(1, recno);
    if (q.step()) key = q.text(0);
    st = q.status();
  }
  if (!st.ok()) return f.fail_sql(st);
  f.cursor.set(Bound::at(key, recno - 1), Bound::at(key, recno + 1));
  return Status();
}

Status DataFile::next() {
  ReadScope scope{impl_->conn};
  return impl_->step(false);
}

Status DataFile::previous() {
  ReadScope scope{impl_->conn};
  return impl_->step(true);
}

bool DataFile::eof() {
  ReadScope scope{impl_->conn};
  return impl_->at_end(false);
}

bool DataFile::bof() {
  ReadScope scope{impl_->conn};
  return impl_->at_end(true);
}

Status DataFile::skip(int n) {
  Impl& f = *impl_;
  ReadScope scope{f.conn};
  if (f.not_open()) return Status(Code::kRecordNotAvailable);
  const bool back = n < 0;
  for (int i = 0; i < std::abs(n); ++i) {
    std::optional<Row> row;
    const Status st = f.cursor.fetch(back, row);
    if (!st.ok()) return f.fail_sql(st);
    if (!row) {
      // Past the end: before the first (after the last) record.
      if (back) {
        f.cursor.set(Bound::all(), Bound::none());
      } else {
        f.cursor.set(Bound::none(), Bound::all());
      }
      break;
    }
    f.cursor.land_on(*row);
  }
  return Status();
}

Status DataFile::add() {
  Impl& f = *impl_;
  if (f.not_open()) return Status(Code::kRecordNotAvailable);
  f.holds.heartbeat();
  int64_t recno = 0;
  const Status result = f.write(0, [&](bool&) {
    Query q(f.conn, f.insert);
    if (!q.status().ok()) return q.status();
    recfile::bind_fields(q.stmt(), def_, buffer_, f.converted);
    Status st = q.run();
    if (!st.ok()) return st;
    recno = sqlite3_last_insert_rowid(f.conn.db());
    Query high(f.conn, "INSERT OR REPLACE INTO recno_high (one, high) VALUES (1, ?1)");
    high.bind(1, recno);
    st = high.run();
    if (!st.ok()) return st;
    // A new record is held by nobody, whatever an old row of its number
    // says; a batch knows the numbers no hold row names.
    return f.batch && recno > f.batch_holds_to ? Status() : f.holds.forget(recno);
  });
  if (result.ok()) f.current = recno;
  return result;
}

Status DataFile::put() {
  Impl& f = *impl_;
  if (f.not_open()) return Status(Code::kRecordNotAvailable);
  f.holds.heartbeat();
  if (f.current == 0) return Status(Code::kRecordNotAvailable);
  const int64_t recno = f.current;
  const Status result = f.write(recno, [&](bool& missing) {
    Query q(f.conn, f.update);
    if (!q.status().ok()) return q.status();
    recfile::bind_fields(q.stmt(), def_, buffer_, f.converted);
    q.bind(static_cast<int>(def_.fields.size()) + 1, recno);
    const Status st = q.run();
    if (!st.ok()) return st;
    missing = sqlite3_changes(f.conn.db()) == 0;
    return missing ? st : f.holds.drop_own_hold();
  });
  if (result.ok() && f.holds.held_recno() == recno) f.holds.hold_ended();
  return result;
}

Status DataFile::update(int64_t recno, const std::function<void(Record&)>& change) {
  Impl& f = *impl_;
  if (f.not_open()) return Status(Code::kRecordNotAvailable);
  f.holds.heartbeat();
  if (f.batch) return Status(Code::kRecordNotAvailable);
  f.current = 0;
  if (recno <= 0) return Status(Code::kRecordNotFound);
  const Status result = f.write(recno, [&](bool& missing) {
    std::optional<Row> row;
    {
      Query q(f.conn, f.by_recno);
      q.bind(1, recno);
      if (q.step()) row = recfile::read_row(def_, q.stmt());
      if (!q.status().ok()) return q.status();
    }
    if (row && !row->fits) return Status(Code::kFileMismatch);
    missing = !row;
    if (missing) return Status();
    buffer_.set_image(row->image);
    change(buffer_);
    Query q(f.conn, f.update);
    if (!q.status().ok()) return q.status();
    recfile::bind_fields(q.stmt(), def_, buffer_, f.converted);
    q.bind(static_cast<int>(def_.fields.size()) + 1, recno);
    const Status st = q.run();
    return st.ok() && f.holds.held_recno() == recno ? f.holds.drop_own_hold() : st;
  });
  if (!result.ok()) return result;
  if (f.holds.held_recno() == recno) f.holds.hold_ended();
  f.current = recno;
  return result;
}

Status DataFile::remove() {
  Impl& f = *impl_;
  if (f.not_open()) return Status(Code::kRecordNotAvailable);
  f.holds.heartbeat();
  if (f.current == 0) return Status(Code::kRecordNotAvailable);
  const int64_t recno = f.current;
  const Status result = f.write(recno, [&](bool& missing) {
    Query q(f.conn, "DELETE FROM records WHERE recno = ?1");
    q.bind(1, recno);
    const Status st = q.run();
    if (!st.ok()) return st;
    missing = sqlite3_changes(f.conn.db()) == 0;
    return missing ? st : f.holds.forget(recno);
  });
  if (!result.ok()) return result;
  if (f.holds.held_recno() == recno) f.holds.hold_ended();
  f.current = 0;
  return result;
}

Status DataFile::hold() {
  if (impl_->not_open()) return Status(Code::kRecordNotAvailable);
  impl_->holds.pending = true;
  return Status();
}

Status DataFile::release() {
  const Status st = impl_->holds.release();
  if (!st.ok()) return impl_->fail_sql(st);
  return Status();
}

int64_t DataFile::pointer() const {
  return impl_->current;
}

bool DataFile::duplicate() {
  Impl& f = *impl_;
  ReadScope scope{f.conn};
  if (f.not_open()) return false;
  if (!def_.key || !def_.key->unique) return false;
  bool found = false;
  Status st = f.conn.begin_read();
  if (st.ok()) {
    Query q(f.conn, f.duplicate);
    q.bind_text(1, recfile::key_of(def_, buffer_)).bind(2, f.current);
    found = q.step();
    st = q.status();
  }
  if (!st.ok()) {
    f.fail_sql(st).ignore();  // the write that follows reports the failure
    return false;
  }
  return found;
}

// --- Batch of adds ---
// One write transaction from begin_batch to commit_batch, taken once, with
// SQLite's write lock; each add runs its statements in it. SQLite undoes a
// statement refused by the unique key alone and keeps the transaction; any
// other failure rolls the transaction back (fail_sql), after which the
// connection is no longer in a write and the batch is over but for its end.

Status DataFile::Impl::batch_write(int64_t recno,
                                   const std::function<Status(bool& missing)>& body) {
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

Status DataFile::begin_batch() {
  Impl& f = *impl_;
  if (f.not_open()) return Status(Code::kRecordNotAvailable);
  if (f.batch || f.holds.hold_token() != 0 || f.conn.keeps_write_lock())
    return Status(Code::kRecordNotAvailable);
  f.cursor.reset();
  Status st = f.conn.begin_write();
  if (st.ok()) st = f.holds.prepare();
  // With no hold row above them, the batch's new numbers need no holds cleared.
  if (st.ok()) st = f.holds.highest(f.batch_holds_to);
  if (!st.ok()) return f.fail_sql(st);
  f.batch = true;
  f.batch_failure = Status();
  return Status();
}

Status DataFile::commit_batch() {
  Impl& f = *impl_;
  if (!f.batch) return Status(Code::kRecordNotAvailable);
  f.batch = false;
  f.cursor.reset();
  if (!f.conn.in_write()) return f.batch_over();
  const Status st = f.conn.commit();
  if (!st.ok()) return f.fail_sql(st);
  return Status();
}

void DataFile::abandon_batch() {
  Impl& f = *impl_;
  if (f.batch) {
    f.batch = false;
    f.cursor.reset();
    if (f.conn.in_write()) f.conn.rollback();
    f.current = 0;
  }
}

bool DataFile::in_batch() const {
  return impl_->batch;
}

}  // namespace parcelo
