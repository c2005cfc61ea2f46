/*
 * Gives the load driver a PostgreSQL server to run against, either a private one or one named in
 * the options, and reads results back from it. start connects or launches the server and decides
 * how stations reach it; make then fills the schema through the setup program, and the other
 * queries rely on that schema. Statements go through query, which shares one lazily opened
 * connection and repairs it after a restart. Whether server_ is set tells the run's own server
 * from somebody else's, and lab_ whether network namespaces are in use.
 */
#include "stations_server.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "recfile/pg_store.h"
#include "stations_data.h"
#include "stations_driver.h"
#include "support/netns.h"
#include "support/pg_server.h"

namespace parcelo::stations {

namespace {

// Runs `argv` inside network namespace `netns` ("" for none), its output
// in `log`; its exit status.
int run_in(const std::vector<std::string>& argv, const std::string& netns, const std::string& log) {
  // Built before the fork; execv wants a null-terminated array of non-const pointers into argv,
  // which outlives the call.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  // Entering the namespace in the child leaves the driver in its own. The child leaves by _exit so
  // that output buffered by the parent is not written twice; 124 means the namespace could not be
  // entered, 127 that the program could not be run.
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (!netns.empty() && !testing::enter_netns(netns).ok()) _exit(124);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  // A program ended by a signal has no exit status and gives -1, as a failed fork does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string whole_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::unique_ptr<ServerData> ServerData::start(const Options& o, std::string& error,
                                              std::vector<std::string>& notes, bool& missing) {
  // The constructor is private, so make_unique cannot be used.
  std::unique_ptr<ServerData> d(new ServerData);
  missing = false;
  if (!o.server.empty()) {
    // Somebody's server: a schema of the run's own, dropped at the end.
    d->conninfo_ = d->stations_conninfo_ = o.server;
    // The pid keeps runs at the same time on one server apart: process 4321 uses
    // parcelo_bench_4321.
    d->schema_ = "parcelo_bench_" + std::to_string(getpid());
    d->describe_ = "postgresql, the server named by --server";
    if (!d->conn()) {
      error = "cannot reach the server: " + std::string(PQerrorMessage(d->conn_));
      return nullptr;
    }
    return d;
  }
  testing::PgServer::Settings settings;
  settings.durable = true;
  // Each failure in here leaves a note and a null lab_, and the run goes on without namespaces.
  if (o.netns > 0) {
    if (geteuid() != 0) {
      notes.push_back("network namespaces: skipped (they need root); stations on the socket");
    } else {
      d->lab_ = std::make_unique<testing::NetLab>(o.netns);
      if (!d->lab_->available()) {
        notes.push_back("network namespaces: skipped (" + d->lab_->why() + ")");
        d->lab_.reset();
      } else {
        settings.net = testing::PgServer::Network{
            d->lab_->server_netns(), d->lab_->server_address(), testing::NetLab::subnet()};
        d->netns_ = o.netns;
      }
    }
  }
  d->server_ = testing::PgServer::own(settings);
  if (!d->server_->available()) {
    // Only a reason that begins with this text counts as missing binaries; another failure leaves
    // the flag false.
    missing = d->server_->why().find("no PostgreSQL server") == 0;
    error = "no server: " + d->server_->why();
    return nullptr;
  }
  d->conninfo_ = d->server_->conninfo();
  // The stations sit in other namespaces and need the TCP address, while the driver keeps its own
  // way in.
  d->stations_conninfo_ = d->lab_ ? d->server_->tcp_conninfo() : d->conninfo_;
  d->describe_ = d->lab_ ? "postgresql, a server of its own, stations in " +
                               std::to_string(d->netns_) + " network namespaces over TCP"
                         : "postgresql, a server of its own on a Unix socket";
  // The index check; the server's own contrib module.
  std::string e;
  // A failure is not reported here. If the extension is absent, check() later reports the failed
  // index check as a problem.
  if (PGresult* r = d->query("CREATE EXTENSION IF NOT EXISTS amcheck", {}, e)) PQclear(r);
  return d;
}

ServerData::~ServerData() {
  // A server of the run's own goes away whole, so the schema is dropped only on a named one.
  if (conn_ && !server_) {
    // Somebody's server keeps nothing of the run.
    std::string e;
    if (PGresult* r = query("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE", {}, e)) PQclear(r);
  }
  // Closed while the server still runs, and after the drop that needs it.
  if (conn_) PQfinish(conn_);
  server_.reset();  // before the namespaces it may run in
  lab_.reset();
}

// Connects on first use and tries one reset when the link is down. On failure conn_ stays set, so
// that query can take the error text from it. The connection belongs to this object; callers must
// not finish it.
PGconn* ServerData::conn() {
  if (!conn_) conn_ = PQconnectdb(conninfo_.c_str());
  if (PQstatus(conn_) != CONNECTION_OK) PQreset(conn_);
  return PQstatus(conn_) == CONNECTION_OK ? conn_ : nullptr;
}

// The caller owns the result and must PQclear it. Parameters travel as text and the server infers
// their types; names of tables and schemas cannot be bound and go into sql itself.
PGresult* ServerData::query(const std::string& sql, const std::vector<std::string>& params,
                            std::string& error) {
  PGconn* c = conn();
  if (!c) {
    error = PQerrorMessage(conn_);
    return nullptr;
  }
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  PGresult* r = nullptr;
  // A connection the restart ended is noticed at its next statement.
  for (int tries = 0; tries < 2; ++tries) {
    // Does nothing on the first pass, where r is null, and frees the failed result on the second.
    PQclear(r);
    r = PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                     nullptr, nullptr, 0);
    // Only a lost connection leads to a second try; an SQL error leaves the connection good. Since
    // a statement may run twice, those sent here must bear repeating, as the reads and the IF
    // EXISTS forms do.
    if (PQstatus(c) != CONNECTION_BAD) break;
    PQreset(c);
  }
  const ExecStatusType st = PQresultStatus(r);
  if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) return r;
  // The message belongs to the result, so it is copied before PQclear.
  error = PQresultErrorMessage(r);
  while (!error.empty() && error.back() == '\n') error.pop_back();
  PQclear(r);
  return nullptr;
}

// The name goes into the SQL unquoted, so schema_ must be a plain lower-case identifier.
std::string ServerData::table(FileId f) const {
  return schema_ + "." + server_table_name(file_def(f));
}

bool ServerData::make(const std::string& dir, const std::string& seed, std::string& error) {
  // Beside the directory and not in it, so the log does not become part of the data.
  const std::string log = dir + ".setup.log";
  // Runs in the first station's namespace, because stations_conninfo_ is the address that stations
  // use.
  const int rc = run_in({PARCELO_SETUP_BINARY, dir, "--server", stations_conninfo_, "--schema",
                         schema_, "--copy", seed},
                        lab_ ? lab_->station_netns(0) : "", log);
  if (rc == 0) return true;
  error = "parcelo-setup failed (" + std::to_string(rc) + "): " + whole_file(log);
  while (!error.empty() && error.back() == '\n') error.pop_back();
  return false;
}

bool ServerData::read_contents(Contents& out, std::string& error) {
  for (FileId f : kFiles) {
    const FileDef& def = file_def(f);
    std::string sql = "SELECT ";
    // Columns are named in field order, so each tuple lines up with the record's fields and with
    // the forms as read from the screen.
    for (size_t i = 0; i < def.fields.size(); ++i)
      sql += (i ? ", " : "") + std::string(def.fields[i].column);
    sql += " FROM " + table(f) + " ORDER BY recno";
    PGresult* r = query(sql, {}, error);
    if (!r) {
      error = std::string(def.dos_name) + ": " + error;
      return false;
    }
    // Earlier contents of this file are replaced. If a later file fails, those already read stay
    // in out.
    std::vector<Tuple>& rows = out[f];
    rows.clear();
    for (int i = 0; i < PQntuples(r); ++i) {
      Tuple t;
      for (int c = 0; c < PQnfields(r); ++c) t.emplace_back(PQgetvalue(r, i, c));
      rows.push_back(std::move(t));
    }
    PQclear(r);
  }
  return true;
}

void ServerData::check(std::vector<std::string>& problems) {
  std::string error;
  // Each key index and primary key against its table, every row in it.
  PGresult* r = query(
      "SELECT c.relname, bt_index_check(c.oid, true) FROM pg_index i JOIN pg_class c ON c.oid = "
      "i.indexrelid JOIN pg_namespace n ON n.oid = c.relnamespace JOIN pg_am a ON a.oid = "
      "c.relam WHERE n.nspname = $1 AND a.amname = 'btree'",
      {schema_}, error);
  if (r)
    PQclear(r);
  else
    problems.push_back("index check: " + error);
  // Recipients' numbers are never handed out twice: none is at or past
  // what the sequence hands out next.
  r = query("SELECT (SELECT coalesce(max(recno), 0) FROM " + table(FileId::kTo) +
                ") <= (SELECT last_value FROM " + table(FileId::kTo) + "_recno)",
            {}, error);
  if (!r) {
    problems.push_back("record numbers: " + error);
    return;
  }
  // Booleans arrive as the text t or f. With last_value 12 a highest number of 12 passes and 13
  // fails; an empty table counts as 0 and passes.
  if (std::string(PQgetvalue(r, 0, 0)) != "t")
    problems.push_back("a recipient's number is past the sequence that hands them out");
  PQclear(r);
}

// A failed query gives an empty list, just as a schema without holds does.
std::vector<int64_t> ServerData::hold_keys() {
  std::vector<int64_t> out;
  std::string error;
  if (PGresult* r = query("SELECT station FROM " + schema_ + ".holds", {}, error)) {
    for (int i = 0; i < PQntuples(r); ++i) out.push_back(std::stoll(PQgetvalue(r, i, 0)));
    PQclear(r);
  }
  return out;
}

bool ServerData::holds(FileId f, int64_t station_key) {
  std::string error;
  PGresult* r = query("SELECT count(*) FROM " + schema_ + ".holds WHERE station = $1 AND tab = $2",
                      {std::to_string(station_key), server_table_name(file_def(f))}, error);
  if (!r) return false;
  const bool held = std::string(PQgetvalue(r, 0, 0)) != "0";
  PQclear(r);
  return held;
}

// The session is found by the application name that run_station sets from its pid. The pattern
// also matches an aborted transaction, and a statement in progress counts as inside.
bool ServerData::in_transaction(pid_t pid) {
  std::string error;
  PGresult* r = query(
      "SELECT count(*) FROM pg_stat_activity WHERE application_name = $1 AND (state = 'active' "
      "OR state LIKE 'idle in transaction%')",
      {station_app_name(pid)}, error);
  if (!r) return false;
  const bool inside = std::string(PQgetvalue(r, 0, 0)) != "0";
  PQclear(r);
  return inside;
}

// The time covers the whole restart call: 2500 ms prints as 2.5 s. The driver's own connection
// breaks here and is renewed by the next query.
std::string ServerData::restart() {
  if (!server_) return "not possible: the server is not the run's own";
  const int64_t t0 = now_ns();
  const bool back = server_->restart();
  char buf[160];
  std::snprintf(buf, sizeof buf, "server restarted, down for %.1f s%s", ms_of(now_ns() - t0) / 1000,
                back ? "" : " and it did not come back");
  return buf;
}

// Slots count from 1 and are dealt round: with 3 namespaces, slots 1 to 4 get 0, 1, 2, 0. lab_ is
// kept only together with a positive netns_, so the remainder never divides by zero.
std::string ServerData::netns_of(int slot) const {
  return lab_ ? lab_->station_netns((slot - 1) % netns_) : "";
}

}  // namespace parcelo::stations
