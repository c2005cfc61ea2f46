// The DataFile operations on a server table: reads as single statements,
// writes as transactions that wait for holds and for the file lock.
#include <algorithm>
#include <chrono>

#include "recfile/internal/pg_conn.h"
#include "recfile/internal/pg_schema.h"
#include "recfile/internal/record_schema.h"
#include "recfile/internal/record_sql.h"
#include "recfile/internal/record_station.h"
#include "recfile/pg_store.h"
#include "records/cp437.h"

namespace parcelo {

using recfile::PgConn;
using recfile::PgParam;
using recfile::PgRows;
using Clock = std::chrono::steady_clock;

PgFile::PgFile(PgStore& store, const FileDef& def, Record& buffer)
    : store_(store), def_(def), buffer_(buffer) {
  key_ = recfile::pg_key_expr(def);
  cols_ = "recno";
  for (const FieldDef& f : def.fields) cols_ += ", " + std::string(f.column);
  cols_ += ", " + key_;
}

PgFile::~PgFile() {
  close();
}

PgConn& PgFile::conn() {
  return store_.conn();
}

// The store connected, and the names quoted as its connection quotes them.
Status PgFile::connect() {
  Status st = store_.connect();
  if (!st.ok()) return st;
  table_ = store_.table(def_);
  conn_quoted_schema_ = conn().quote(store_.schema());
  return st;
}

void PgFile::set_held(int64_t recno, int64_t token) {
  store_.held_ += (token != 0) - (hold_token_ != 0);
  held_ = recno;
  hold_token_ = token;
}

// --- Opening ---

Status PgFile::share() {
  close();
  current_ = 0;
  Status st = connect();
  if (!st.ok()) return st;
  st = store_.check_table(def_, oid_);
  open_ = st.ok();
  return st;
}

Status PgFile::open_exclusive() {
  Status st = share();
  if (!st.ok()) return st;
  // Other stations' writes share this lock, one transaction at a time.
  st = queue_for_lock("pg_advisory_lock");
  if (st.ok()) {
    exclusive_ = true;
    exclusive_session_ = store_.reconnects();
    return st;
  }
  close();
  return st;
}

void PgFile::close() {
  abandon_batch();
  pending_hold_ = false;
  if (open_ && conn().is_open()) {
    // Best effort: a hold or lock left behind goes with the connection.
    if (hold_token_ != 0)
      conn()
          .run("DELETE FROM " + holds() + " WHERE token = $1", {PgParam::number(hold_token_)})
          .ignore();
    if (exclusive_)
      conn().run("SELECT pg_advisory_unlock($1::bigint::int, 0)", {file_key()}).ignore();
  }
  open_ = exclusive_ = false;
  ahead_ = Ahead{};
  set_held(0, 0);
  current_ = 0;
}

Status PgFile::create() {
  close();
  if (!def_.creatable) return Status(Code::kAccessDenied);
  return install();
}

Status PgFile::install() {
  store_.end_reads();  // the schema's tables change
  Status connected = connect();
  if (!connected.ok()) return connected;
  int64_t oid = 0;
  Status st = recfile::check_table(conn(), store_.schema(), def_, false, oid);
  if (st.code() != Code::kFileNotFound) return st.ok() ? Status(Code::kFileExists) : st;
  st = conn().begin();
  for (const std::string& sql : recfile::pg_table_sql(conn(), store_.schema(), def_))
    if (st.ok()) st = conn().run(sql);
  if (st.ok()) return conn().commit();
  conn().rollback();
  return st.code() == Code::kDuplicateKey ? Status(Code::kFileExists) : st;
}

Status PgFile::rebuild_keys() {
  close();
  store_.end_reads();  // the schema's tables change
  Status connected = connect();
  if (!connected.ok()) return connected;
  int64_t oid = 0;
  Status st = recfile::check_table(conn(), store_.schema(), def_, false, oid);
  if (!st.ok() || !def_.key) return st;
  st = conn().begin();
  if (st.ok())
    st = conn().run("DROP INDEX IF EXISTS " + conn().quote(store_.schema()) + "." +
                    conn().quote(recfile::pg_index_name(def_)));
  if (st.ok()) st = conn().run(recfile::pg_index_sql(conn(), store_.schema(), def_));
  if (st.ok()) return conn().commit();
  conn().rollback();
  return st;
}

// --- Rows ---

std::string PgFile::holds() const {
  return conn_quoted_schema_ + ".holds";
}

PgParam PgFile::file_key() const {
  // The table's oid as a signed 32-bit number, as the two-key lock takes it.
  return PgParam::number(static_cast<int32_t>(static_cast<uint32_t>(oid_)));
}

PgFile::Row PgFile::read_row(const PgRows& rows, int i) const {
  Row r;
  r.recno = rows.number(i, 0);
  r.image.assign(def_.record_size, ' ');
  for (size_t f = 0; f < def_.fields.size(); ++f) {
    const FieldDef& fd = def_.fields[f];
    const int col = static_cast<int>(f) + 1;
    std::string v;
    if (fd.type == FieldType::kBytes) {
      v = rows.bytes(i, col);
      if (v.size() != static_cast<size_t>(fd.width)) r.fits = false;
      r.image.replace(fd.offset, fd.width, fd.width, '\0');
    } else {
      v = utf8_to_cp437_text(recfile::from_pg_text(rows.text(i, col)));
    }
    r.image.replace(fd.offset, std::min<size_t>(v.size(), fd.width), v.substr(0, fd.width));
  }
  r.key = rows.text(i, static_cast<int>(def_.fields.size()) + 1);
  return r;
}

std::vector<PgParam> PgFile::field_params() const {
  return recfile::pg_field_params(def_, buffer_);
}

Status PgFile::read_by_recno(int64_t recno, bool lock, std::optional<Row>& out) {
  out.reset();
  if (recno <= 0) return Status();
  if (Status sent = send_gathered(); !sent.ok()) return sent;
  PgRows rows;
  Status st = conn().run(
      "SELECT " + cols_ + " FROM " + table_ + " WHERE recno = $1" + (lock ? " FOR UPDATE" : ""),
      {PgParam::number(recno)}, &rows);
  if (st.ok() && rows.size() == 1) out = read_row(rows, 0);
  return st;
}

// --- Holds ---

PgFile::Verdict PgFile::pass(int64_t recno, Wait& w, Status& st) {
  PgRows rows;
  // A holder's station key is locked while its connection lasts.
  st = conn().run("SELECT token, beat, NOT pg_try_advisory_xact_lock_shared(station) FROM " +
                      holds() + " WHERE tab = $1 AND recno = $2",
                  {PgParam::text(server_table_name(def_)), PgParam::number(recno)}, &rows);
  if (!st.ok() || rows.size() == 0) return Verdict::kClear;
  const int64_t token = rows.number(0, 0), beat = rows.number(0, 1);
  if (token == hold_token_ && hold_token_ != 0) return Verdict::kClear;
  Verdict v = Verdict::kWait;
  if (rows.text(0, 2) != "t") {
    v = Verdict::kClear;
  } else {
    // Another hold than the one seen is a wait of its own: holds that come
    // and go within the lock timeout are contention, never 43.
    if (!w.seen || w.token != token) {
      w = Wait{};
      w.seen = true;
    } else if (w.beat != beat) {
      w.changed = true;
    }
    w.token = token;
    w.beat = beat;
    if (Clock::now() - w.start >= store_.lock_timeout())
      v = w.changed ? Verdict::kGiveUp : Verdict::kClear;
  }
  if (v == Verdict::kClear)
    st = conn().run(
        "DELETE FROM " + holds() + " WHERE tab = $1 AND recno = $2 AND token = $3",
        {PgParam::text(server_table_name(def_)), PgParam::number(recno), PgParam::number(token)});
  if (v == Verdict::kGiveUp) st = Status(Code::kRecordHeld);
  return v;
}

// Inside a write of `recno`: the way past other stations' holds, and this
// station's own hold still its own (another may have cleared it after the
// lock timeout and written since). A write that compares the stored record
// sees such a write itself: it goes on as any writer.
PgFile::Verdict PgFile::pass_record(int64_t recno, Wait& w, Status& st, bool compares) {
  if (held_ != recno || hold_token_ == 0) return pass(recno, w, st);
  PgRows rows;
  st = conn().run("SELECT 1 FROM " + holds() + " WHERE tab = $1 AND recno = $2 AND token = $3",
                  {PgParam::text(server_table_name(def_)), PgParam::number(recno),
                   PgParam::number(hold_token_)},
                  &rows);
  if (!st.ok() || rows.size() > 0) return Verdict::kClear;
  set_held(0, 0);
  if (compares) return pass(recno, w, st);
  st = Status(Code::kRecordHeld);
  return Verdict::kClear;
}

Status PgFile::take_hold(int64_t recno, int64_t token) {
  Status st = drop_own_hold();
  if (!st.ok()) return st;
  return conn().run("INSERT INTO " + holds() +
                        " (tab, recno, token, station, beat) VALUES ($1, $2, $3, $4, 0) ON "
                        "CONFLICT (tab, recno) DO UPDATE SET token = EXCLUDED.token, station = "
                        "EXCLUDED.station, beat = 0",
                    {PgParam::text(server_table_name(def_)), PgParam::number(recno),
                     PgParam::number(token), PgParam::number(store_.station_key())});
}

Status PgFile::drop_own_hold() {
  if (hold_token_ == 0) return Status();
  return conn().run("DELETE FROM " + holds() + " WHERE token = $1", {PgParam::number(hold_token_)});
}

void PgFile::heartbeat() {
  if (hold_token_ == 0 || Clock::now() - last_beat_ < store_.lock_timeout() / 4) return;
  const Status st = conn().run("UPDATE " + holds() + " SET beat = beat + 1 WHERE token = $1",
                               {PgParam::number(hold_token_)});
  if (st.ok()) last_beat_ = Clock::now();
}

Status PgFile::hold() {
  if (!open_) return Status(Code::kRecordNotAvailable);
  pending_hold_ = true;
  return Status();
}

Status PgFile::release() {
  pending_hold_ = false;
  if (!open_ || hold_token_ == 0) return Status();
  const Status st = write(0, [&](bool&) { return drop_own_hold(); });
  set_held(0, 0);
  return st;
}

// --- The write loop ---

// Waiters for the file's lock queue on the server, which serves them in
// the order they came (none polls), for at most the lock timeout (32).
// The timeout is set first in the same statement and lasts to the end of
// its transaction.
Status PgFile::queue_for_lock(const std::string& lock) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(store_.lock_timeout());
  return conn().run("SELECT set_config('lock_timeout', $2, true), " + lock + "($1::bigint::int, 0)",
                    {file_key(), PgParam::text(std::to_string(std::max<int64_t>(1, ms.count())))});
}

Status PgFile::file_lock_shared() {
  return queue_for_lock("pg_advisory_xact_lock_shared");
}

Status PgFile::write(int64_t recno, const std::function<Status(bool& again)>& attempt) {
  if (store_.in_batch) return Status(Code::kRecordNotAvailable);
  store_.end_reads();  // the rows read ahead may change now
  bool retried = false;
  for (;;) {
    Status st = conn().begin();
    // The exclusive open's lock went with a session the server ended, and
    // another station may have had it since: no write until it is opened
    // again.
    if (st.ok() && exclusive_ && store_.reconnects() != exclusive_session_)
      st = Status(Code::kFileLocked);
    if (st.ok()) st = file_lock_shared();
    // Writers of one record meet at its row lock, then look at its holds.
    if (st.ok() && recno > 0) {
      PgRows rows;
      st = conn().run("SELECT 1 FROM " + table_ + " WHERE recno = $1 FOR UPDATE",
                      {PgParam::number(recno)}, &rows);
    }
    bool again = false;
    if (st.ok()) st = attempt(again);
    if (st.ok() && !again) return conn().commit();
    const bool lost = conn().lost();
    conn().rollback();
    if (!st.ok()) {
      // The server undid the transaction with the connection: once more.
      if (lost && !retried) {
        retried = true;
        continue;
      }
      return st;
    }
    recfile::pause_between_tries();
  }
}

}  // namespace parcelo
