// Inside the record file services: one SQLite connection with its cached
// statements and transactions, SQLite's waits on other stations, and the
// services' codes for SQLite's results.
//
// Read transactions: reads run inside one so that they pay the lock and
// cache check once, and a sequence can step one open statement. With the
// rollback journal no other station can commit while one is open, so it
// always serves the latest committed data but must be short: each
// operation ends its own (end_read_unless_deferred), or, in a program that
// ends them before every key wait, the session's end_all_reads() does. Any
// write or wait of the session ends every one first.
//
// A Session is what the connections of one data directory share in this
// process: the lock timeout, whether reads end at key waits, the open read
// transactions and the count of held records. It lives in the directory's
// store; one process keeps one store per directory.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "recfile/internal/record_queue.h"
#include "records/status.h"

namespace parcelo::recfile {

using Clock = std::chrono::steady_clock;

class Connection;

struct Session {
  // How long a station waits on another one (SQLite's lock, a hold) before
  // it clears the hold or gives up.
  int lock_timeout_ms = 60000;
  bool defer_read_ends = false;
  std::vector<Connection*> reading;  // with a read transaction open
  int held = 0;                      // records held over all files

  Clock::duration lock_timeout() const { return std::chrono::milliseconds(lock_timeout_ms); }
  // Ends the read transactions of every connection except `keep` (which
  // may be in the middle of a statement).
  void end_all_reads(Connection* keep = nullptr);
  void set_defer_read_ends(bool on);
};

// A short randomised pause between two tries of a wait.
void pause_between_tries();

// The status for an SQLite result code: corruption and a file that is no
// database give 36, corruption found in an index 46.
Status sqlite_status(int rc);
// True for the results that mean the file's pages are damaged.
bool is_corruption(int rc);

class Connection {
 public:
  explicit Connection(Session& session) : session_(session) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens an existing file for reading and writing, with extended result
  // codes and the services' busy wait; a file SQLite would open read-only
  // gives 5. On failure the connection stays closed.
  Status open(const std::string& path);
  const std::string& path() const { return path_; }
  Session& session() const { return session_; }
  void close();
  bool is_open() const { return db_ != nullptr; }
  sqlite3* db() const { return db_; }

  // A cached statement, reset and unbound; nullptr (and `status` set) when
  // it does not prepare. Owned by the connection.
  sqlite3_stmt* prepare(const std::string& sql, Status& status);
  // Runs SQL text without results; the raw SQLite result.
  int exec(const std::string& sql);
  // Runs one cached statement to its end; the raw SQLite result.
  int run(const char* sql);
  // The status of a failed call on this connection.
  Status failure(int rc) const;

  // Starts a read transaction unless one (or a write) is open already.
  Status begin_read();
  // Ends the read transaction; every statement stepped in it is reset.
  void end_read();
  // Ends it unless the program ends reads at its key waits.
  void end_read_unless_deferred();
  // BEGIN IMMEDIATE, after ending every read of this process and waiting
  // for this file's turn among the writers (write queue: 32 when it did not
  // come within the lock timeout); a savepoint while the write lock is kept.
  Status begin_write();
  Status commit();
  // Undoes the write (or ends the read) in progress; the kept write lock stays.
  void rollback();

  // Takes SQLite's write lock and keeps it until release_write_lock() or
  // close(): other stations still read but cannot write meanwhile, with
  // nothing written for it. Waits up to the lock timeout (then 32). The
  // connection's own writes go on: each commits and takes the lock again
  // at once; when another station gets it first, the lock is lost and
  // every later write fails with 32 until the lock is kept or released
  // again. The lock goes with the process, so a station that dies holding
  // it blocks nobody.
  Status keep_write_lock();
  void release_write_lock();
  bool keeps_write_lock() const { return keep_lock_; }
  bool in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }
  // A write transaction begun by begin_write() is open (not a read).
  bool in_write() const { return in_transaction() && !in_read_; }
  // Changes whenever a transaction of this connection ends: statements and
  // rows read before it no longer stand for the file.
  uint64_t epoch() const { return epoch_; }

 private:
  static int busy_wait(void* self, int count);
  int run_commit();
  void lose_write_lock();
  void reset_statements();
  void ended();

  Session& session_;
  std::string path_;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> stmts_;
  WriteQueue queue_;  // writers take SQLite's write lock in turn
  bool in_read_ = false;
  bool keep_lock_ = false;     // the write lock is kept between writes
  bool lock_lost_ = false;     // it was kept, and another station has it now
  bool in_savepoint_ = false;  // a write under the kept lock
  uint64_t epoch_ = 0;
  Clock::time_point busy_start_;
  bool committing_ = false;       // in a COMMIT (SQLite's busy wait looks)
  bool executed_ = false;         // SQL text run since the write began
  int64_t changes_at_begin_ = 0;  // rows changed before the write began
};

// One use of a cached statement: bound, stepped, reset when it goes out of
// scope. A statement that did not prepare steps to its failure.
class Query {
 public:
  Query(Connection& c, const std::string& sql);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& bind(int i, int64_t value);
  Query& bind_text(int i, std::string_view text);
  // True on a row; false when done or failed (then status() is not ok).
  bool step();
  // Steps a statement without rows to its end.
  Status run();
  const Status& status() const { return status_; }
  // The last step failed because the file is damaged.
  bool corrupt() const { return is_corruption(rc_); }
  sqlite3_stmt* stmt() const { return st_; }

  int64_t int64(int col) const { return sqlite3_column_int64(st_, col); }
  std::string text(int col) const;  // text or blob bytes; "" for NULL

 private:
  Connection& c_;
  sqlite3_stmt* st_ = nullptr;
  Status status_;
  int rc_ = SQLITE_OK;
};

}  // namespace parcelo::recfile
