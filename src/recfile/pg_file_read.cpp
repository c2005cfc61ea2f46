// The server store's reads, key-order sequences and record writes.
#include <algorithm>

#include "recfile/internal/pg_conn.h"
#include "recfile/internal/pg_schema.h"
#include "recfile/internal/record_schema.h"
#include "recfile/internal/record_station.h"
#include "recfile/pg_store.h"

namespace parcelo {

using recfile::PgParam;
using recfile::PgRows;

// --- Reads ---

Status PgFile::held_read(const std::function<Status(std::optional<Row>&)>& find, Code none,
                         bool land) {
  pending_hold_ = false;
  if (batch_) return Status(Code::kRecordNotAvailable);
  Wait w;
  std::optional<Row> found;
  int64_t token = 0;
  Status st;
  for (;;) {
    st = find(found);
    if (!st.ok() || !found) break;
    if (!found->fits) {
      st = Status(Code::kFileMismatch);
      break;
    }
    token = recfile::new_token();
    bool gone = false;
    st = write(found->recno, [&](bool& again) {
      std::optional<Row> now;
      Status s = read_by_recno(found->recno, false, now);
      if (!s.ok()) return s;
      gone = !now;
      if (gone) return Status();
      found = now;
      const Verdict v = pass(found->recno, w, s);
      if (!s.ok()) return s;
      if (v == Verdict::kWait) {
        again = true;
        return s;
      }
      return take_hold(found->recno, token);
    });
    if (!gone) break;  // deleted meanwhile: look again
  }
  if (st.ok() && !found) st = Status(none);
  if (!st.ok()) {
    if (!found) current_ = 0;
    return st;
  }
  set_held(found->recno, token);
  last_beat_ = std::chrono::steady_clock::now();
  if (land) land_on(*found);
  buffer_.set_image(found->image);
  current_ = found->recno;
  return Status();
}

Status PgFile::get(int64_t recno) {
  if (!open_) return Status(Code::kRecordNotAvailable);
  heartbeat();
  auto find = [&](std::optional<Row>& out) { return read_by_recno(recno, false, out); };
  if (pending_hold_) return held_read(find, Code::kRecordNotFound, false);
  std::optional<Row> row;
  Status st = find(row);
  if (st.ok() && row && !row->fits) {
    // There all the same: put can write it anew.
    current_ = recno;
    return Status(Code::kFileMismatch);
  }
  if (st.ok() && !row) st = Status(Code::kRecordNotFound);
  if (!st.ok()) {
    current_ = 0;
    return st;
  }
  buffer_.set_image(row->image);
  current_ = row->recno;
  return Status();
}

bool PgFile::duplicate() {
  if (!open_ || !def_.key || !def_.key->unique) return false;
  PgRows rows;
  const Status st = conn().run(
      "SELECT 1 FROM " + table_ + " WHERE " + key_ + " = $1 AND recno <> $2 LIMIT 1",
      {PgParam::text(recfile::pg_key_of(def_, buffer_)), PgParam::number(current_)}, &rows);
  return st.ok() && rows.size() > 0;
}

// --- Key-order sequences ---

PgFile::Bound PgFile::key_bound(bool back) const {
  if (def_.key) {
    const std::string raw = buffer_.get(def_.key->field);
    const bool low = std::all_of(raw.begin(), raw.end(), [](char c) { return c == '\0'; });
    const bool high =
        std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<uint8_t>(c) == 0xFF; });
    if (low) return back ? Bound{Bound::kNone, "", 0} : Bound{};
    if (high) return back ? Bound{} : Bound{Bound::kNone, "", 0};
  }
  return Bound{Bound::kFrom, recfile::pg_key_of(def_, buffer_), 0};
}

void PgFile::set_start() {
  fwd_ = bwd_ = Bound{};
}

void PgFile::set_at_key() {
  fwd_ = key_bound(false);
  bwd_ = key_bound(true);
}

Status PgFile::set_at_record(int64_t recno) {
  if (!open_) return Status(Code::kRecordNotAvailable);
  heartbeat();
  // At the record's own key when it is there, else at the buffer's key.
  std::string key = key_bound(false).key;
  PgRows rows;
  const Status st = conn().run("SELECT " + key_ + " FROM " + table_ + " WHERE recno = $1",
                               {PgParam::number(recno)}, &rows);
  if (!st.ok()) return st;
  if (rows.size() == 1) key = rows.text(0, 0);
  fwd_ = Bound{Bound::kKey, key, recno - 1};
  bwd_ = Bound{Bound::kKey, key, recno + 1};
  return Status();
}

void PgFile::land_on(const Row& r) {
  fwd_ = bwd_ = Bound{Bound::kKey, r.key, r.recno};
}

Status PgFile::fetch_rows(bool back, const Bound& b, int limit, PgRows& rows) {
  if (Status sent = send_gathered(); !sent.ok()) return sent;
  const char* gt = back ? " < " : " > ";
  std::string where = "recno >= 1";
  std::vector<PgParam> params;
  if (b.kind == Bound::kKey) {
    // As one row comparison the key index bounds the scan; spelt as an OR
    // of the two cases the server reads the index from its start.
    where += " AND (" + key_ + ", recno)" + gt + "($1, $2::bigint)";
    params = {PgParam::text(b.key), PgParam::number(b.recno)};
  } else if (b.kind == Bound::kFrom) {
    where += " AND " + key_ + (back ? " <= " : " >= ") + "$1";
    params = {PgParam::text(b.key)};
  }
  const char* dir = back ? " DESC" : "";
  return conn().run("SELECT " + cols_ + " FROM " + table_ + " WHERE " + where + " ORDER BY " +
                        key_ + dir + ", recno" + dir + " LIMIT " + std::to_string(limit),
                    params, &rows);
}

// The row after `b` from the rows read ahead, when they hold the answer.
bool PgFile::read_ahead(bool back, const Bound& b, std::optional<Row>& out) const {
  const Ahead& a = ahead_;
  if (a.epoch != store_.read_epoch || a.back != back) return false;
  Bound before = a.from;
  for (const Row& r : a.rows) {
    if (before == b) {
      out = r;
      return true;
    }
    before = Bound{Bound::kKey, r.key, r.recno};
  }
  if (before == b && a.whole) return true;  // nothing after it
  return false;
}

Status PgFile::fetch(bool back, std::optional<Row>& out) {
  out.reset();
  const Bound& b = back ? bwd_ : fwd_;
  if (b.kind == Bound::kNone) return Status();
  if (!read_ahead(back, b, out)) {
    // A list's page and the look past it, when reads are deferred.
    const int limit = store_.reads_deferred() && !pending_hold_ ? 16 : 1;
    PgRows rows;
    const Status st = fetch_rows(back, b, limit, rows);
    if (!st.ok()) return st;
    if (rows.size() > 0) out = read_row(rows, 0);
    if (limit > 1) {
      ahead_ = Ahead{store_.read_epoch, back, rows.size() < limit, b, {}};
      for (int i = 0; i < rows.size(); ++i) ahead_.rows.push_back(read_row(rows, i));
    }
  }
  if (!out || out->fits) return Status();
  out.reset();
  return Status(Code::kFileMismatch);
}

Status PgFile::step(bool back) {
  if (!open_) return Status(Code::kRecordNotAvailable);
  heartbeat();
  if (pending_hold_) {
    // The next record in the sequence, held: looked up again if it went.
    auto find = [&](std::optional<Row>& out) { return fetch(back, out); };
    return held_read(find, Code::kRecordNotAvailable, true);
  }
  std::optional<Row> row;
  const Status st = fetch(back, row);
  if (!st.ok()) return st;
  if (!row) return Status(Code::kRecordNotAvailable);
  land_on(*row);
  buffer_.set_image(row->image);
  current_ = row->recno;
  return Status();
}

Status PgFile::next() {
  return step(false);
}
Status PgFile::previous() {
  return step(true);
}

bool PgFile::at_end(bool back) {
  if (!open_) return true;
  std::optional<Row> row;
  return !fetch(back, row).ok() || !row;
}

bool PgFile::eof() {
  return at_end(false);
}
bool PgFile::bof() {
  return at_end(true);
}

Status PgFile::skip(int n) {
  if (!open_) return Status(Code::kRecordNotAvailable);
  const bool back = n < 0;
  for (int i = 0; i < std::abs(n); ++i) {
    std::optional<Row> row;
    const Status st = fetch(back, row);
    if (!st.ok()) return st;
    if (!row) {
      // Past the end: before the first (after the last) record.
      fwd_ = back ? Bound{} : Bound{Bound::kNone, "", 0};
      bwd_ = back ? Bound{Bound::kNone, "", 0} : Bound{};
      break;
    }
    land_on(*row);
  }
  return Status();
}

// --- Writes ---

std::string PgFile::update_sql() const {
  std::string sql = "UPDATE " + table_ + " SET ";
  for (size_t i = 0; i < def_.fields.size(); ++i)
    sql += (i ? ", " : "") + std::string(def_.fields[i].column) + " = $" + std::to_string(i + 1);
  return sql + " WHERE recno = $" + std::to_string(def_.fields.size() + 1);
}

Status PgFile::add() {
  if (!open_) return Status(Code::kRecordNotAvailable);
  heartbeat();
  std::string sql = "INSERT INTO " + table_ + " (recno";
  // As in the SQLite files: numbers of many records never come back, one
  // record is number 1.
  std::string values = def_.many ? "nextval('" + conn_quoted_schema_ + "." +
                                       conn().quote(server_table_name(def_) + "_recno") + "')"
                                 : "(SELECT coalesce(max(recno), 0) + 1 FROM " + table_ + ")";
  for (size_t i = 0; i < def_.fields.size(); ++i) {
    sql += ", " + std::string(def_.fields[i].column);
    values += ", $" + std::to_string(i + 1);
  }
  sql += ") VALUES (" + values + ") RETURNING recno";
  if (batch_ && gathers_adds()) return gather_add();
  int64_t recno = 0;
  auto insert = [&](bool&) {
    PgRows rows;
    Status st = conn().run(sql, field_params(), &rows);
    if (st.ok()) recno = rows.number(0, 0);
    return st;
  };
  const Status st = batch_ ? batch_add(insert) : write(0, insert);
  if (st.ok()) current_ = recno;
  return st;
}

// A write of the current record: waits for other stations' holds, and ends
// this station's hold once it is done.
Status PgFile::write_record(int64_t recno, const std::function<Status(bool& missing)>& body,
                            bool compares) {
  if (batch_) return Status(Code::kRecordNotAvailable);
  Wait w;
  const Status st = write(recno, [&](bool& again) {
    Status s;
    const Verdict v = pass_record(recno, w, s, compares);
    if (!s.ok()) return s;
    if (v == Verdict::kWait) {
      again = true;
      return s;
    }
    bool missing = false;
    s = body(missing);
    if (s.ok() && missing) return Status(Code::kRecordNotFound);
    return s.ok() && held_ == recno ? drop_own_hold() : s;
  });
  if (st.ok() && held_ == recno) set_held(0, 0);
  return st;
}

Status PgFile::put() {
  if (!open_ || current_ == 0) return Status(Code::kRecordNotAvailable);
  heartbeat();
  const int64_t recno = current_;
  return write_record(recno, [&](bool& missing) {
    std::vector<PgParam> params = field_params();
    params.push_back(PgParam::number(recno));
    PgRows rows;
    const Status st = conn().run(update_sql(), params, &rows);
    missing = st.ok() && rows.affected() == 0;
    return st;
  });
}

Status PgFile::update(int64_t recno, const std::function<void(Record&)>& change) {
  if (!open_) return Status(Code::kRecordNotAvailable);
  heartbeat();
  if (batch_) return Status(Code::kRecordNotAvailable);
  current_ = 0;
  if (recno <= 0) return Status(Code::kRecordNotFound);
  const std::string before = buffer_.image();
  const Status st = write_record(recno, [&](bool& missing) {
    std::optional<Row> row;
    Status s = read_by_recno(recno, false, row);
    if (!s.ok()) return s;
    missing = !row;
    if (missing) return s;
    if (!row->fits) return Status(Code::kFileMismatch);
    buffer_.set_image(row->image);
    change(buffer_);
    std::vector<PgParam> params = field_params();
    params.push_back(PgParam::number(recno));
    return conn().run(update_sql(), params);
  });
  if (st.ok()) {
    current_ = recno;
  } else {
    buffer_.set_image(before);  // the changed image was not stored
  }
  return st;
}

Status PgFile::compare_and_put(int64_t recno, const std::string& expected, bool& changed) {
  return compare_and_write(recno, expected, false, changed);
}

Status PgFile::compare_and_remove(int64_t recno, const std::string& expected, bool& changed) {
  return compare_and_write(recno, expected, true, changed);
}

Status PgFile::compare_and_write(int64_t recno, const std::string& expected, bool remove,
                                 bool& changed) {
  changed = false;
  if (!open_ || batch_) return Status(Code::kRecordNotAvailable);
  heartbeat();
  if (recno <= 0) return Status(Code::kRecordNotFound);
  std::string stored;
  // A record that differs already is refused with a read, waiting for no
  // file lock; anything else (a hold of our own to end included) goes on
  // to the write, which compares again.
  if (held_ != recno) {
    std::optional<Row> row;
    if (read_by_recno(recno, false, row).ok() && row && row->fits && row->image != expected) {
      changed = true;
      buffer_.set_image(row->image);
      current_ = recno;
      return Status();
    }
  }
  const auto compare = [&](bool& missing) {
    std::optional<Row> row;
    Status s = read_by_recno(recno, false, row);
    missing = !row;
    if (!s.ok() || missing) return s;
    changed = row->image != expected;
    if (changed) {
      stored = row->image;
      return s;
    }
    if (remove) return delete_record(recno, missing);
    std::vector<PgParam> params = field_params();
    params.push_back(PgParam::number(recno));
    return conn().run(update_sql(), params);
  };
  const Status st = write_record(recno, compare, true);
  if (!st.ok()) {
    changed = false;
    if (st.code() == Code::kRecordNotFound) current_ = 0;
    return st;
  }
  if (changed) buffer_.set_image(stored);
  current_ = remove && !changed ? 0 : recno;
  return st;
}

// Inside a write: the record and any hold row naming it.
Status PgFile::delete_record(int64_t recno, bool& missing) {
  PgRows rows;
  Status s =
      conn().run("DELETE FROM " + table_ + " WHERE recno = $1", {PgParam::number(recno)}, &rows);
  missing = s.ok() && rows.affected() == 0;
  if (!s.ok() || missing) return s;
  return conn().run("DELETE FROM " + holds() + " WHERE tab = $1 AND recno = $2",
                    {PgParam::text(server_table_name(def_)), PgParam::number(recno)});
}

Status PgFile::remove() {
  if (!open_ || current_ == 0) return Status(Code::kRecordNotAvailable);
  heartbeat();
  const int64_t recno = current_;
  const Status st =
      write_record(recno, [&](bool& missing) { return delete_record(recno, missing); });
  if (st.ok()) current_ = 0;
  return st;
}

Status PgFile::remove_below_key(int64_t& removed) {
  removed = 0;
  if (!open_ || batch_) return Status(Code::kRecordNotAvailable);
  heartbeat();
  current_ = 0;
  const PgParam key = PgParam::text(recfile::pg_key_of(def_, buffer_));
  const std::string below = " FROM " + table_ + " WHERE " + key_ + " < $1";
  const Status st = write(0, [&](bool&) {
    // A hold of another station's, alive or not, is left to be judged by a
    // write that can wait for it: nothing goes this time.
    PgRows rows;
    Status s = conn().run("SELECT 1 FROM " + holds() +
                              " WHERE tab = $2 AND recno IN (SELECT recno" + below + ") LIMIT 1",
                          {key, PgParam::text(server_table_name(def_))}, &rows);
    if (!s.ok()) return s;
    if (rows.size() > 0) return Status(Code::kRecordHeld);
    s = conn().run("DELETE" + below, {key}, &rows);
    if (s.ok()) removed = rows.affected();
    return s;
  });
  if (!st.ok()) removed = 0;
  return st;
}

// --- Batch of adds ---
// One transaction from begin_batch to commit_batch, with the file lock
// taken alone; each add in a savepoint, so that the unique key refuses its
// record only. Any other failure undoes the batch.

Status PgFile::begin_batch() {
  store_.end_reads();
  if (!open_ || batch_ || hold_token_ != 0 || exclusive_ || store_.in_batch)
    return Status(Code::kRecordNotAvailable);
  Status st = conn().begin();
  if (st.ok()) st = queue_for_lock("pg_advisory_xact_lock");
  if (!st.ok()) {
    conn().rollback();
    return st;
  }
  batch_ = store_.in_batch = true;
  batch_failure_ = Status();
  block_ = 0;
  return st;
}

Status PgFile::batch_add(const std::function<Status(bool&)>& insert) {
  store_.end_reads();
  if (!conn().in_transaction())
    return batch_failure_.ok() ? Status(Code::kGeneralFailure) : batch_failure_;
  Status st = conn().run("SAVEPOINT one_add");
  bool unused = false;
  if (st.ok()) st = insert(unused);
  if (st.ok()) return conn().run("RELEASE SAVEPOINT one_add");
  if (st.code() == Code::kDuplicateKey && conn().in_transaction() &&
      conn().run("ROLLBACK TO SAVEPOINT one_add").ok())
    return st;
  conn().rollback();
  batch_failure_ = st;
  current_ = 0;
  return st;
}

// Where no add can be refused for its key (the key allows equal values and
// the numbers come from the sequence), a batch's adds are gathered and sent
// some hundred rows a statement: a round trip per row made an import of a
// long list take minutes. Their numbers are taken from the sequence ahead,
// in blocks that grow, so a short batch uses few. Anything but an add
// sends them first, so that every read sees them.
bool PgFile::gathers_adds() const {
  return def_.many && (!def_.key || !def_.key->unique);
}

Status PgFile::gather_add() {
  store_.end_reads();
  if (!conn().in_transaction())
    return batch_failure_.ok() ? Status(Code::kGeneralFailure) : batch_failure_;
  Status st;
  if (numbers_.empty()) {
    block_ = std::min<int64_t>(std::max<int64_t>(block_ * 2, 8), kGatheredRows);
    PgRows rows;
    st = conn().run("SELECT nextval('" + conn_quoted_schema_ + "." +
                        conn().quote(server_table_name(def_) + "_recno") +
                        "') FROM generate_series(1, $1::int) ORDER BY 1 DESC",
                    {PgParam::number(block_)}, &rows);
    for (int i = 0; st.ok() && i < rows.size(); ++i) numbers_.push_back(rows.number(i, 0));
  }
  if (st.ok() && numbers_.empty()) st = Status(Code::kGeneralFailure);
  if (st.ok()) {
    current_ = numbers_.back();
    numbers_.pop_back();
    gathered_.push_back(PgParam::number(current_));
    for (PgParam& p : field_params()) gathered_.push_back(std::move(p));
    if (gathered_.size() >= kGatheredRows * (def_.fields.size() + 1)) st = send_gathered();
  }
  if (!st.ok()) fail_batch(st);
  return st;
}

// The gathered adds in one statement; a failure undoes the batch.
Status PgFile::send_gathered() {
  if (gathered_.empty()) return Status();
  std::string sql = "INSERT INTO " + table_ + " (recno";
  for (const FieldDef& f : def_.fields) sql += ", " + std::string(f.column);
  sql += ") VALUES ";
  const size_t width = def_.fields.size() + 1;
  for (size_t i = 0; i < gathered_.size(); ++i)
    sql += std::string(i == 0 ? "(" : i % width == 0 ? "), (" : ", ") + "$" + std::to_string(i + 1);
  sql += ")";
  Status st = conn().run(sql, gathered_);
  gathered_.clear();
  if (!st.ok()) fail_batch(st);
  return st;
}

void PgFile::fail_batch(const Status& st) {
  if (conn().in_transaction()) conn().rollback();
  batch_failure_ = st;
  gathered_.clear();
  current_ = 0;
}

Status PgFile::commit_batch() {
  store_.end_reads();
  if (!batch_) return Status(Code::kRecordNotAvailable);
  Status sent = send_gathered();
  numbers_.clear();
  batch_ = store_.in_batch = false;
  if (!conn().in_transaction())
    return batch_failure_.ok() ? Status(Code::kGeneralFailure) : batch_failure_;
  if (!sent.ok()) return sent;
  return conn().commit();
}

void PgFile::abandon_batch() {
  gathered_.clear();
  numbers_.clear();
  // Without a batch nothing else changes (every close comes here).
  if (!batch_) return;
  store_.end_reads();
  batch_ = store_.in_batch = false;
  conn().rollback();
  current_ = 0;
}

}  // namespace parcelo
