// Inside the record file services: one connection to a PostgreSQL server
// (libpq), the statements run on it and the services' codes for the
// server's answers.
//
// Every value goes to the server as a bound parameter; the only names put
// into SQL text are the schema's (checked by valid_schema_name and quoted)
// and the program's own table, column and index names.
//
// A connection lost between transactions is made again once, and the
// statement tried again; a transaction the server lost is over, and the
// caller decides whether it may try again (a commit whose answer was lost
// cannot be told stored or not). What goes with the session (the
// station's lock) is taken again before any statement runs on the new one,
// without ever waiting past a bound: the server may keep the old session,
// and its locks, until it sees that it is gone.
#pragma once

#include <libpq-fe.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/status.h"

namespace parcelo::recfile {

// One parameter: text (the default) or raw bytes; null when absent.
struct PgParam {
  std::string value;
  bool binary = false;
  bool null = false;
  static PgParam text(std::string_view v) { return PgParam{std::string(v), false, false}; }
  static PgParam bytes(std::string_view v) { return PgParam{std::string(v), true, false}; }
  static PgParam number(int64_t v) { return PgParam{std::to_string(v), false, false}; }
};

// The rows of one statement, in text form (bytea as raw bytes).
class PgRows {
 public:
  PgRows() = default;
  explicit PgRows(PGresult* r) : r_(r, PQclear) {}
  int size() const { return r_ ? PQntuples(r_.get()) : 0; }
  bool null(int row, int col) const { return PQgetisnull(r_.get(), row, col); }
  std::string text(int row, int col) const;
  std::string bytes(int row, int col) const;  // a bytea column
  int64_t number(int row, int col) const;
  int64_t affected() const;  // rows an INSERT, UPDATE or DELETE touched

 private:
  std::shared_ptr<PGresult> r_;
};

// Schema names are plain: a letter or underscore, then letters, digits and
// underscores, at most 63 characters.
bool valid_schema_name(std::string_view name);

// The reason a server gave, as one line of printable ASCII the screen may
// show (at most `width` characters).
std::string reason_in_words(std::string_view message, size_t width = 60);

// The bound, in seconds, put on each connect when the connection's own
// places (its string, a service, libpq's environment) set none: the value
// to give libpq, or "" when they set one.
inline constexpr std::string_view kConnectTimeoutSeconds = "10";
std::string connect_timeout_default(const std::string& conninfo);

class PgConn {
 public:
  PgConn() = default;
  ~PgConn();
  PgConn(const PgConn&) = delete;
  PgConn& operator=(const PgConn&) = delete;

  // Connects; a failure's text is the server's reason in words.
  Status connect(const std::string& conninfo);
  void close();
  // Open, and this process's own: a forked child never speaks on its
  // parent's connection (it makes its own).
  bool is_open() const;

  // Runs one statement. `rows` receives its rows. The status of a failed
  // statement is the services' code for it.
  Status run(const std::string& sql, const std::vector<PgParam>& params, PgRows* rows = nullptr);
  Status run(const std::string& sql) { return run(sql, {}); }

  Status begin();
  // A lost answer to COMMIT gives kIoError with a text that says so.
  Status commit();
  void rollback();  // best effort; nothing of the transaction stays
  bool in_transaction() const { return in_tx_; }

  // The schema quoted for SQL text.
  std::string quote(std::string_view name) const;
  // Whether the last failure was the connection's (not the statement's).
  bool lost() const { return lost_; }
  // The connection's value of a libpq option ("" when none or not open).
  std::string option(std::string_view key) const;
  // Times the connection was made again (tests).
  int reconnects() const { return reconnects_; }
  // What a session of this connection must have (the station's lock):
  // `sql` answers "t" in its first value once it is taken, and is tried
  // again, never waiting on the server, until the session is `within` old.
  // Taken now, and again on each new session before anything else runs on
  // it; until it is, every statement fails with kIoError and a text that
  // says so (after that time, having tried once more).
  Status keep_in_session(std::string sql, std::vector<PgParam> params,
                         std::chrono::milliseconds within);
  void set_session_bound(std::chrono::milliseconds within) { within_ = within; }

 private:
  Status exec(const std::string& sql, const std::vector<PgParam>& params, PgRows* rows);
  Status reconnect();
  Status take_session_needs();

  PGconn* c_ = nullptr;
  pid_t owner_ = 0;  // the process that connected
  std::string conninfo_;
  bool in_tx_ = false;
  bool lost_ = false;
  int reconnects_ = 0;
  std::string again_sql_;
  std::vector<PgParam> again_params_;
  std::chrono::milliseconds within_{0};
  std::chrono::steady_clock::time_point again_until_;
  bool again_pending_ = false;  // the new session lacks it
};

}  // namespace parcelo::recfile
