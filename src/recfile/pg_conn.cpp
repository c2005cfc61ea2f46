#include "recfile/internal/pg_conn.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "recfile/internal/record_sql.h"

namespace parcelo::recfile {
namespace {

// The services' code for a failed statement's SQLSTATE.
Code code_for(std::string_view state) {
  if (state == "23505") return Code::kDuplicateKey;
  if (state == "42P01" || state == "3F000") return Code::kFileNotFound;
  if (state == "42703") return Code::kFileMismatch;
  if (state == "42501" || state.substr(0, 2) == "28") return Code::kAccessDenied;
  if (state == "53100") return Code::kDiskFull;
  if (state == "53200") return Code::kNoMemory;
  if (state == "55P03" || state == "40001" || state == "40P01") return Code::kFileLocked;
  if (state == "XX001") return Code::kInvalidDataFile;
  if (state == "XX002") return Code::kRebuildKeys;
  if (state == "58030" || state.substr(0, 2) == "08") return Code::kIoError;
  return Code::kGeneralFailure;
}

}  // namespace

std::string connect_timeout_default(const std::string& conninfo) {
  // libpq's own places win: the connection string, a service (its file may
  // set one) and libpq's environment.
  if (std::getenv("PGCONNECT_TIMEOUT") || std::getenv("PGSERVICE")) return "";
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr);
  if (!options) return "";  // the connect itself says what is wrong with it
  bool set = false;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    const std::string_view key = o->keyword;
    if ((key == "connect_timeout" || key == "service") && o->val && *o->val) set = true;
  }
  PQconninfoFree(options);
  return set ? "" : std::string(kConnectTimeoutSeconds);
}

std::string PgRows::text(int row, int col) const {
  return std::string(PQgetvalue(r_.get(), row, col), PQgetlength(r_.get(), row, col));
}

std::string PgRows::bytes(int row, int col) const {
  size_t n = 0;
  unsigned char* raw =
      PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r_.get(), row, col)), &n);
  if (!raw) return std::string();
  std::string out(reinterpret_cast<const char*>(raw), n);
  PQfreemem(raw);
  return out;
}

int64_t PgRows::number(int row, int col) const {
  return std::strtoll(PQgetvalue(r_.get(), row, col), nullptr, 10);
}

int64_t PgRows::affected() const {
  return r_ ? std::strtoll(PQcmdTuples(r_.get()), nullptr, 10) : 0;
}

bool valid_schema_name(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string reason_in_words(std::string_view message, size_t width) {
  std::string out;
  bool blank = true;
  for (const char c : message) {
    const bool space = c == '\n' || c == '\t' || c == '\r' || c == ' ';
    if (space) {
      if (!blank) out += ' ';
      blank = true;
    } else if (c > ' ' && c < 0x7F) {
      out += c;
      blank = false;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.rfind("FATAL:  ", 0) == 0 || out.rfind("FATAL: ", 0) == 0)
    out.erase(0, out.find(':') + 2);
  if (out.size() > width) out.resize(width);
  return out.empty() ? std::string("the server gave no reason") : out;
}

PgConn::~PgConn() {
  close();
}

bool PgConn::is_open() const {
  return c_ != nullptr && owner_ == getpid();
}

Status PgConn::connect(const std::string& conninfo) {
  close();
  conninfo_ = conninfo;
  owner_ = getpid();
  // Key values are compared as the files compare them: UTF-8 bytes. Asked
  // for with the connection, which also reports the server's encoding, so
  // that a start spends no round trip on either. A bound on the connect,
  // unless the connection's own places set one: without it a server whose
  // host is gone holds the station (and its reconnect) for the system's TCP
  // timeout, about two minutes. Keys later in the list win, so the
  // connection string overrides the default before it.
  const std::string timeout = connect_timeout_default(conninfo);
  const char* const keys[] = {"connect_timeout", "dbname", "client_encoding", nullptr};
  const char* const values[] = {timeout.c_str(), conninfo.c_str(), "UTF8", nullptr};
  c_ = PQconnectdbParams(timeout.empty() ? keys + 1 : keys, timeout.empty() ? values + 1 : values,
                         1);
  if (PQstatus(c_) != CONNECTION_OK) {
    const std::string why = reason_in_words(PQerrorMessage(c_));
    close();
    return Status(Code::kIoError, why);
  }
  // The server's notices are not for the screen.
  PQsetNoticeProcessor(
      c_, [](void*, const char*) {}, nullptr);
  const char* server = PQparameterStatus(c_, "server_encoding");
  const char* client = PQparameterStatus(c_, "client_encoding");
  if (!server || std::string_view(server) != "UTF8" || !client ||
      std::string_view(client) != "UTF8") {
    close();
    return Status(Code::kFailed, "the server's database must have encoding UTF8");
  }
  return Status();
}

std::string PgConn::option(std::string_view key) const {
  if (!c_) return "";
  PQconninfoOption* options = PQconninfo(c_);
  std::string out;
  for (PQconninfoOption* o = options; o && o->keyword; ++o)
    if (key == o->keyword && o->val) out = o->val;
  PQconninfoFree(options);
  return out;
}

void PgConn::close() {
  // A forked child leaves its parent's connection alone: finishing it
  // would end the parent's session.
  if (c_ && owner_ == getpid()) PQfinish(c_);
  c_ = nullptr;
  in_tx_ = false;
}

Status PgConn::keep_in_session(std::string sql, std::vector<PgParam> params,
                               std::chrono::milliseconds within) {
  again_sql_ = std::move(sql);
  again_params_ = std::move(params);
  within_ = within;
  again_until_ = std::chrono::steady_clock::now() + within_;
  return take_session_needs();
}

// Tried until the session is `within_` old, then once at each statement:
// one wait in all, however many operations come meanwhile.
Status PgConn::take_session_needs() {
  again_pending_ = !again_sql_.empty();
  while (again_pending_) {
    PgRows rows;
    const Status st = exec(again_sql_, again_params_, &rows);
    if (!st.ok()) return st;
    if (rows.size() > 0 && rows.text(0, 0) == "t") {
      again_pending_ = false;
    } else if (std::chrono::steady_clock::now() >= again_until_) {
      // Most likely the server has not yet seen that the old session is gone.
      return Status(Code::kIoError, "OLD SESSION STILL OPEN ON SERVER: TRY AGAIN");
    } else {
      pause_between_tries();
    }
  }
  return Status();
}

Status PgConn::reconnect() {
  ++reconnects_;
  PQreset(c_);
  if (PQstatus(c_) != CONNECTION_OK) return Status(Code::kIoError);
  again_until_ = std::chrono::steady_clock::now() + within_;
  // The encoding was asked for with the connection, which PQreset repeats.
  return take_session_needs();
}

Status PgConn::exec(const std::string& sql, const std::vector<PgParam>& params, PgRows* rows) {
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const PgParam& p : params) {
    values.push_back(p.null ? nullptr : p.value.data());
    lengths.push_back(static_cast<int>(p.value.size()));
    formats.push_back(p.binary ? 1 : 0);
  }
  PGresult* r = PQexecParams(c_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                             values.data(), lengths.data(), formats.data(), 0);
  const ExecStatusType kind = PQresultStatus(r);
  if (kind == PGRES_COMMAND_OK || kind == PGRES_TUPLES_OK) {
    lost_ = false;
    if (rows)
      *rows = PgRows(r);
    else
      PQclear(r);
    return Status();
  }
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  lost_ = PQstatus(c_) == CONNECTION_BAD;
  const Code code = lost_ || !state ? Code::kIoError : code_for(state);
  PQclear(r);
  return Status(code);
}

Status PgConn::run(const std::string& sql, const std::vector<PgParam>& params, PgRows* rows) {
  if (!is_open()) return Status(Code::kIoError);
  // A session that lacks what it must have runs nothing else.
  Status st = again_pending_ ? take_session_needs() : Status();
  if (st.ok()) st = exec(sql, params, rows);
  if (st.ok() || !lost_) return st;
  // Inside a transaction the server has undone it: the caller starts anew.
  const bool was_in_tx = in_tx_;
  in_tx_ = false;
  st = reconnect();
  if (!st.ok()) return st;
  return was_in_tx ? Status(Code::kIoError) : exec(sql, params, rows);
}

Status PgConn::begin() {
  Status st = run("BEGIN");
  in_tx_ = st.ok();
  return st;
}

Status PgConn::commit() {
  in_tx_ = false;
  Status st = exec("COMMIT", {}, nullptr);
  if (st.ok() || !lost_) return st;
  // The answer is lost: the server may or may not have stored it.
  reconnect().ignore();  // the next statement says when the new session fails
  return Status(Code::kIoError, "NOT KNOWN IF STORED");
}

void PgConn::rollback() {
  if (!in_tx_) return;
  in_tx_ = false;
  exec("ROLLBACK", {}, nullptr).ignore();  // a lost connection has undone it anyway
}

std::string PgConn::quote(std::string_view name) const {
  char* q = PQescapeIdentifier(c_, name.data(), name.size());
  std::string out = q ? q : "\"\"";
  PQfreemem(q);
  return out;
}

}  // namespace parcelo::recfile
