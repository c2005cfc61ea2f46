#include "recfile/internal/record_sql.h"

#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "recfile/internal/record_vfs.h"
#include "recfile/record_file.h"

namespace parcelo {

namespace recfile {
namespace {

uint32_t jitter(uint32_t below) {
  static std::minstd_rand gen;
  static pid_t seeded_for = 0;
  // A forked station must not pause in step with its parent.
  if (seeded_for != getpid()) {
    seeded_for = getpid();
    gen.seed(static_cast<unsigned>(seeded_for ^ Clock::now().time_since_epoch().count()));
  }
  return gen() % below;
}

Code code_for(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
      return Code::kOk;
    case SQLITE_NOMEM:
      return Code::kNoMemory;
    case SQLITE_FULL:
      return Code::kDiskFull;
    case SQLITE_IOERR:
      return Code::kIoError;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Code::kFileLocked;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
      return Code::kAccessDenied;
    case SQLITE_NOTADB:
      return Code::kInvalidDataFile;
    case SQLITE_CORRUPT:
      return rc == SQLITE_CORRUPT_INDEX ? Code::kRebuildKeys : Code::kInvalidDataFile;
    case SQLITE_CONSTRAINT:
      // Only the unique key makes a duplicate; a trigger or other check
      // planted in the file refuses the write for reasons of its own.
      return rc == SQLITE_CONSTRAINT_UNIQUE ? Code::kDuplicateKey : Code::kGeneralFailure;
    default:
      return Code::kGeneralFailure;
  }
}

}  // namespace

void pause_between_tries() {
  std::this_thread::sleep_for(std::chrono::microseconds(2000 + jitter(8000)));
}

Status sqlite_status(int rc) {
  return Status(code_for(rc));
}

bool is_corruption(int rc) {
  return (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB;
}

// --- Connection ---

Connection::~Connection() {
  close();
}

Status Connection::open(const std::string& path) {
  close();
  // Never through a symbolic link: the file would be elsewhere, and SQLite
  // would put its journal beside the link's target.
  int rc = sqlite3_open_v2(path.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                           data_file_vfs());
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return sqlite_status(rc);
  }
  sqlite3_extended_result_codes(db_, 1);
  if (sqlite3_db_readonly(db_, "main") == 1) {
    close();
    return Status(Code::kAccessDenied);
  }
  path_ = path;
  sqlite3_busy_handler(db_, busy_wait, this);
  queue_.attach(path);
  return Status();
}

void Connection::close() {
  if (!db_) return;
  release_write_lock();
  rollback();
  for (auto& [sql, st] : stmts_) sqlite3_finalize(st);
  stmts_.clear();
  sqlite3_close_v2(db_);
  db_ = nullptr;
  queue_.detach();
}

sqlite3_stmt* Connection::prepare(const std::string& sql, Status& status) {
  auto it = stmts_.find(sql);
  if (it != stmts_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* st = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    status = failure(rc);
    return nullptr;
  }
  stmts_.emplace(sql, st);
  return st;
}

int Connection::exec(const std::string& sql) {
  executed_ = true;  // its changes (the schema's, say) are not counted
  return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

int Connection::run(const char* sql) {
  Status st;
  sqlite3_stmt* s = prepare(sql, st);
  if (!s) return sqlite3_errcode(db_) == SQLITE_OK ? SQLITE_ERROR : sqlite3_errcode(db_);
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

Status Connection::failure(int rc) const {
  return sqlite_status(rc == SQLITE_OK && db_ ? sqlite3_extended_errcode(db_) : rc);
}

Status Connection::begin_read() {
  if (in_read_ || in_transaction()) return Status();
  const int rc = run("BEGIN");
  if (rc != SQLITE_OK) return failure(rc);
  in_read_ = true;
  session_.reading.push_back(this);
  return Status();
}

void Connection::end_read() {
  if (!in_read_) return;
  reset_statements();
  if (in_transaction() && run("COMMIT") != SQLITE_OK) run("ROLLBACK");
  ended();
}

void Connection::end_read_unless_deferred() {
  if (!session_.defer_read_ends) end_read();
}

Status Connection::begin_write() {
  session_.end_all_reads();
  // The exclusive open's lock went to another station after a write: the
  // file is that station's now, and no write of ours may come between.
  if (lock_lost_) return Status(Code::kFileLocked);
  if (keep_lock_ && in_transaction()) {
    const int rc = run("SAVEPOINT write");
    in_savepoint_ = rc == SQLITE_OK;
    return in_savepoint_ ? Status() : failure(rc);
  }
  keep_lock_ = false;
  if (!queue_.enter(Clock::now() + session_.lock_timeout())) return Status(Code::kFileLocked);
  const int rc = run("BEGIN IMMEDIATE");
  executed_ = false;
  changes_at_begin_ = sqlite3_total_changes64(db_);
  if (rc == SQLITE_OK) return Status();
  queue_.leave();
  return failure(rc);
}

Status Connection::commit() {
  reset_statements();
  if (in_savepoint_) {
    in_savepoint_ = false;
    int rc = run("RELEASE write");
    if (rc == SQLITE_OK) rc = run_commit();
    if (rc != SQLITE_OK) {
      if (in_transaction()) run("ROLLBACK");
    }
    ended();
    // The lock again at once; a station that got in between is waited for.
    if (run("BEGIN IMMEDIATE") != SQLITE_OK) lose_write_lock();
    return rc == SQLITE_OK ? Status() : failure(rc);
  }
  // SQLite's commit takes the exclusive lock even when nothing was written,
  // and so waits for every reader to leave: a write that changed nothing
  // (a compare that found the record changed) ends with a rollback instead.
  const bool unwritten = !executed_ && sqlite3_total_changes64(db_) == changes_at_begin_;
  const int rc = unwritten ? run("ROLLBACK") : run_commit();
  if (rc != SQLITE_OK) return failure(rc);
  ended();
  return Status();
}

int Connection::run_commit() {
  committing_ = true;
  const int rc = run("COMMIT");
  committing_ = false;
  return rc;
}

void Connection::rollback() {
  if (!db_) return;
  reset_statements();
  if (in_savepoint_) {
    in_savepoint_ = false;
    run("ROLLBACK TO write");
    run("RELEASE write");
  } else if (!keep_lock_ && in_transaction()) {
    run("ROLLBACK");
  }
  // Some failures roll the whole transaction back, and the lock with it.
  if (keep_lock_ && !in_transaction()) lose_write_lock();
  ended();
}

Status Connection::keep_write_lock() {
  release_write_lock();
  lock_lost_ = false;
  Status st = begin_write();
  keep_lock_ = st.ok();
  // SQLite's lock now keeps the others out; they queue on it as before.
  queue_.leave();
  return st;
}

void Connection::lose_write_lock() {
  keep_lock_ = in_savepoint_ = false;
  lock_lost_ = true;
}

void Connection::release_write_lock() {
  lock_lost_ = false;
  if (!keep_lock_) return;
  keep_lock_ = in_savepoint_ = false;
  reset_statements();
  if (in_transaction()) run("ROLLBACK");
  ended();
}

void Session::end_all_reads(Connection* keep) {
  // end_read() takes each one off the list.
  for (size_t i = reading.size(); i-- > 0;) {
    if (i < reading.size() && reading[i] != keep) reading[i]->end_read();
  }
}

void Session::set_defer_read_ends(bool on) {
  defer_read_ends = on;
  if (!on) end_all_reads();
}

void Connection::reset_statements() {
  for (sqlite3_stmt* st = sqlite3_next_stmt(db_, nullptr); st; st = sqlite3_next_stmt(db_, st))
    if (sqlite3_stmt_busy(st)) sqlite3_reset(st);
}

void Connection::ended() {
  ++epoch_;
  if (!in_transaction()) queue_.leave();
  if (!in_read_) return;
  in_read_ = false;
  auto& reading = session_.reading;
  reading.erase(std::find(reading.begin(), reading.end(), this));
}

int Connection::busy_wait(void* self, int count) {
  auto* c = static_cast<Connection*>(self);
  const auto now = Clock::now();
  if (count == 0) {
    c->busy_start_ = now;
    // While this one waits, the reads of the others must not hold up anyone.
    c->session_.end_all_reads(c);
  }
  if (now - c->busy_start_ >= c->session_.lock_timeout()) return 0;
  // A commit waits only for the readers already in (no new one comes in
  // meanwhile), and every writer queued behind it waits with it: it looks
  // again soon. Others take short fixed sleeps with a little jitter, which
  // keep many of them fair.
  if (c->committing_) {
    std::this_thread::sleep_for(std::chrono::microseconds(count < 50 ? 50 + jitter(50) : 1000));
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + jitter(1000)));
  }
  return 1;
}

// --- Query ---

Query::Query(Connection& c, const std::string& sql) : c_(c) {
  st_ = c.prepare(sql, status_);
  if (!st_) rc_ = SQLITE_ERROR;
}

Query::~Query() {
  if (st_) sqlite3_reset(st_);
}

Query& Query::bind(int i, int64_t value) {
  if (st_) sqlite3_bind_int64(st_, i, value);
  return *this;
}

Query& Query::bind_text(int i, std::string_view text) {
  if (st_) sqlite3_bind_text(st_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

bool Query::step() {
  if (!st_) return false;
  rc_ = sqlite3_step(st_);
  if (rc_ == SQLITE_ROW) return true;
  if (rc_ != SQLITE_DONE) status_ = c_.failure(rc_);
  return false;
}

Status Query::run() {
  while (step()) {
  }
  return status_;
}

std::string Query::text(int col) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(st_, col));
  return p ? std::string(p, sqlite3_column_bytes(st_, col)) : std::string();
}

}  // namespace recfile
}  // namespace parcelo
