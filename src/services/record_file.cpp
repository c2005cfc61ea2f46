// Data files on SQLite.
//
// Reading: key-order reads run inside a short read transaction (a few
// milliseconds, ended by a background thread, and before any write or
// wait). With the rollback journal no other station can commit while it is
// open, so what it serves is always the latest committed data; it only
// saves the lock and cache check that every statement would pay on its own,
// and lets a sequence step one open statement instead of seeking again.
//
// Holds and the file lock of open() are rows of a `holds` table (recno 0 is
// the file lock), made on first use: the holder's host, boot, process and
// start time, a token per hold, and a heartbeat counter that the holder
// bumps while it works. A waiter clears a hold at once when its process is
// gone from this host, or after waiting the lock timeout on a row that did
// not change meanwhile; a write whose own hold was cleared fails with 43.
#include "services/record_file.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>

#include "services/record_codepage.h"
#include "services/record_station.h"

namespace parcelo {

using recfile::Holder;
using Clock = std::chrono::steady_clock;

// An unknown code gets the same text as kGeneralFailure; only kOk gives an empty text.
const char* error_text_for(int code) {
  switch (code) {
    case err::kOk:
      return "";
    case err::kFileNotFound:
      return "FILE NOT FOUND";
    case err::kAccessDenied:
      return "ACCESS DENIED";
    case err::kNoMemory:
      return "INSUFFICIENT MEMORY";
    case err::kIoError:
      return "I/O ERROR";
    case err::kGeneralFailure:
      return "GENERAL FAILURE";
    case err::kFileLocked:
      return "FILE IS ALREADY LOCKED";
    case err::kRecordNotAvailable:
      return "RECORD NOT AVAILABLE";
    case err::kRecordNotFound:
      return "RECORD NOT FOUND";
    case err::kInvalidDataFile:
      return "INVALID DATA FILE";
    case err::kDiskFull:
      return "DISK FULL";
    case err::kDuplicateKey:
      return "CREATES DUPLICATE KEY";
    case err::kRecordHeld:
      return "RECORD IS ALREADY HELD";
    case err::kRebuildKeys:
      return "KEY FILE MUST BE REBUILT";
    case err::kFileMismatch:
      return "DATA FILE DOES NOT MATCH PROGRAM";
    case err::kSharingViolation:
      return "SHARING VIOLATION";
    case err::kFileExists:
      return "FILE EXISTS";
    default:
      return "GENERAL FAILURE";
  }
}

namespace {

// One value serves all files of the process. It is atomic because it is set without taking any
// file's mutex.
std::atomic<int> g_lock_timeout_ms{60000};
// Long enough for one keystroke's reads, short enough not to hold up writers.
constexpr auto kReadWindow = std::chrono::milliseconds(4);

Clock::duration lock_timeout() {
  return std::chrono::milliseconds(g_lock_timeout_ms.load());
}

// Each thread seeds its own generator from the process, the time and the thread, so that stations
// waiting for the same row do not retry in step. `below` must not be 0.
uint32_t jitter(uint32_t below) {
  thread_local std::minstd_rand gen(
      static_cast<unsigned>(getpid() ^ Clock::now().time_since_epoch().count() ^
                            std::hash<std::thread::id>{}(std::this_thread::get_id())));
  return gen() % below;
}

void pause_between_tries() {
  // Sleeps from 2 ms to just under 10 ms.
  std::this_thread::sleep_for(std::chrono::microseconds(2000 + jitter(8000)));
}

std::string trim_blanks(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

// Folds ASCII letters only, as SQLite's built-in upper() does. Keys computed here are compared
// with upper(column) in SQL, so the two must fold alike.
std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool iequal(std::string_view a, std::string_view b) {
  return upper_ascii(std::string(a)) == upper_ascii(std::string(b));
}

// Text is stored without its trailing blanks; read_row() pads it back to the field width.
std::string column_text(const Record& r, int field) {
  return recfile::cp437_to_utf8(trim_blanks(r.get(field)));
}

// A file without a key uses the constant '' instead. Every record then has an equal key, and the
// same queries run in record number order.
std::string key_expr(const FileDef& def) {
  if (!def.key) return "''";
  return "upper(" + std::string(def.fields[def.key->field].column) + ")";
}

std::string table_sql(const FileDef& def) {
  // An INTEGER PRIMARY KEY is SQLite's own row id, which lets add() learn the new record number
  // from the last insert. check_schema() expects the columns in just this order.
  std::string sql = "CREATE TABLE records (recno INTEGER PRIMARY KEY";
  for (const FieldDef& f : def.fields) {
    sql += ", ";
    sql += f.column;
    sql += f.type == FieldType::kBytes ? " BLOB NOT NULL" : " TEXT NOT NULL";
  }
  return sql + ")";
}

// The index is on the expression key_expr() gives. Queries must use that same expression, or the
// planner cannot seek with this index.
std::string index_sql(const FileDef& def) {
  if (!def.key) return "";
  return std::string("CREATE ") + (def.key->unique ? "UNIQUE " : "") + "INDEX " +
         std::string(def.key->index) + " ON records(" + key_expr(def) + ")";
}

int busy_wait(void* arg, int count);

// Maps an SQLite result to a code; corruption is judged by the caller.
int code_for(int rc) {
  // The low byte is the primary result code. The constraint case below looks at the whole extended
  // code, which connect() switches on.
  switch (rc & 0xFF) {
    case SQLITE_OK:
      return err::kOk;
    case SQLITE_NOMEM:
      return err::kNoMemory;
    case SQLITE_FULL:
      return err::kDiskFull;
    case SQLITE_IOERR:
      return err::kIoError;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return err::kFileLocked;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
      return err::kAccessDenied;
    case SQLITE_NOTADB:
      return err::kInvalidDataFile;
    case SQLITE_CORRUPT:
      return err::kInvalidDataFile;
    case SQLITE_CONSTRAINT:
      // Only the unique key makes a duplicate; a trigger or other check
      // planted in the file refuses the write for reasons of its own.
      return rc == SQLITE_CONSTRAINT_UNIQUE ? err::kDuplicateKey : err::kGeneralFailure;
    default:
      return err::kGeneralFailure;
  }
}

// Permission checks SQLite would only stumble on later (it opens a
// write-protected file read-only, and needs the directory for its journal).
int file_access(const std::string& name) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return err::kFileNotFound;
    if (errno == EACCES) return err::kAccessDenied;
    return err::kIoError;
  }
  if (S_ISDIR(st.st_mode)) return err::kInvalidDataFile;
  if (access(name.c_str(), R_OK | W_OK) != 0) return err::kAccessDenied;
  const size_t slash = name.rfind('/');
  // The slash stays in the directory name, so "/x" gives "/" and not an empty string. A name
  // without a slash is looked up in the current directory.
  const std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  if (access(dir.c_str(), W_OK | X_OK) != 0) return err::kAccessDenied;
  return err::kOk;
}

// What the window thread and the busy handler see of an open file.
struct Windowed {
  virtual ~Windowed() = default;
  virtual void expire(Clock::time_point now) = 0;
  virtual void end_window() = 0;
  std::mutex mu;  // every operation, and the window thread, take it
  // Guarded by `mu`. `read_deadline` has meaning only while `in_read` is set.
  bool in_read = false;
  Clock::time_point read_deadline;
  Clock::time_point busy_start;
};

// Closes windows of read transactions that outlived their time. One thread
// per process, started on first use and made again in a forked child.
class ReadWindows;
// Created by ReadWindows::get() and never deleted, since its detached thread uses it until the
// process ends.
ReadWindows* g_windows = nullptr;
std::mutex g_windows_mu;

}  // namespace

// Holds the connection, the position in key order and the holds of one DataFile. `def`, `buffer`,
// `code` and `text` are references, so what they refer to must outlive this object.
struct DataFile::Impl : Windowed {
  Impl(const FileDef& d, Record& b, int& c, std::string& t)
      : def(d), buffer(b), code(c), text(t), keyx(key_expr(d)) {
    cols = "recno";
    // The column order is fixed here: recno, the fields, then the key expression. read_row() finds
    // the columns by these positions.
    for (const FieldDef& f : def.fields) cols += ", " + std::string(f.column);
    cols += ", " + keyx;
  }
  ~Impl();

  struct Row {
    int64_t recno = 0;
    std::string key;
    std::string image;
  };
  // The limit a sequence starts from in one direction: kAll is no limit, kNone means nothing lies
  // that way, and kKey starts strictly beyond (key, recno). Forward from (SMITH, 7) come the SMITH
  // records above number 7, then the higher keys.
  struct Bound {
    enum Kind { kAll, kNone, kKey } kind = kAll;
    std::string key;
    int64_t recno = 0;  // exclusive
  };
  struct Blocker {
    int64_t token = 0;
    Holder holder;
    int64_t beat = 0;
  };
  // What a waiter saw of one blocking hold, judged on its own clock.
  struct Wait {
    Clock::time_point start = Clock::now();
    bool seen = false, changed = false;
    int64_t token = 0, beat = 0;
  };
  // kClear lets the caller go on, kWait asks it to roll back and try again, and kGiveUp means the
  // timeout passed while the holder showed signs of life.
  enum class Verdict { kClear, kWait, kGiveUp };

  const FileDef& def;
  Record& buffer;
  int& code;
  std::string& text;
  const std::string keyx;
  std::string cols;

  sqlite3* db = nullptr;
  // Owns the prepared statements, by SQL text. Pointers elsewhere, such as the one in `cur`, are
  // borrowed and must not be finalized.
  std::unordered_map<std::string, sqlite3_stmt*> stmts;
  bool holds_ready = false;

  // The record that put() and remove() act on; 0 when there is none.
  int64_t current = 0;
  // Where next() and previous() go on from. They are two bounds because a set position must
  // include matching records in either direction.
  Bound fwd, bwd;
  // Raised by set_bounds(), so that fetch() does not step on with a statement opened for an
  // earlier position.
  uint64_t gen = 0;
  // The open statement that fetch() steps. `from` keeps the bound it was opened at, because the
  // second phase needs that key after `fwd` and `bwd` have moved on.
  struct Cursor {
    bool valid = false;
    bool back = false;
    int phase = 0;  // 0: same key, higher (lower) recno; 1: higher (lower) keys
    uint64_t gen = 0;
    Bound from;
    sqlite3_stmt* st = nullptr;
  } cur;
  // Indexed by direction, 1 for backward. The outer optional tells whether a look ahead was made,
  // the inner one whether it found a record.
  std::optional<std::optional<Row>> ahead[2];

  // Set by hold() and used up by the next get(), next() or previous(). `held_recno` and
  // `hold_token` describe a hold already taken and are 0 without one.
  bool hold_pending = false;
  int64_t held_recno = 0;
  int64_t hold_token = 0;
  int64_t lock_token = 0;
  // A hold whose release failed (the file could not be written just then):
  // dropped with the next hold or at close, and never kept alive.
  int64_t stale_token = 0;
  Clock::time_point last_beat;

  void ok() {
    code = err::kOk;
    text.clear();
  }
  void fail(int c) {
    code = c;
    text = error_text_for(c);
  }

  // --- statements ---
  sqlite3_stmt* stmt(const std::string& sql, int* rc_out = nullptr) {
    // A cached statement is rewound and its bindings cleared before reuse. Two users of the same
    // SQL text would share one statement, so one must finish with it before the other asks.
    auto it = stmts.find(sql);
    if (it != stmts.end()) {
      sqlite3_reset(it->second);
      sqlite3_clear_bindings(it->second);
      return it->second;
    }
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc_out) *rc_out = rc;
    if (rc != SQLITE_OK) {
      sqlite3_finalize(st);
      return nullptr;
    }
    stmts.emplace(sql, st);
    return st;
  }
  // `rc_out` is written only when a prepare is attempted, so callers preset it to SQLITE_OK; if it
  // is still that, the connection's last error is used.
  int prep_rc(int rc) { return rc == SQLITE_OK ? sqlite3_errcode(db) : rc; }

  int exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

  void bind_text(sqlite3_stmt* st, int i, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, since the strings passed here are often
    // temporaries.
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  void bind_fields(sqlite3_stmt* st) {
    // Field 0 goes to parameter 1 and so on. add() and put() number their placeholders to match.
    for (size_t i = 0; i < def.fields.size(); ++i) {
      const int field = static_cast<int>(i);
      if (def.fields[i].type == FieldType::kBytes) {
        const std::string bytes = buffer.get(field);
        sqlite3_bind_blob(st, field + 1, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT);
      } else {
        bind_text(st, field + 1, column_text(buffer, field));
      }
    }
  }

  // Rebuilds the fixed-width record image from the columns. A short text is padded with blanks and
  // a short byte field with zeros, and a value longer than its field is cut: "AB" in a field of 5
  // becomes "AB   ".
  Row read_row(sqlite3_stmt* st) {
    Row r;
    r.recno = sqlite3_column_int64(st, 0);
    r.image.assign(def.record_size, ' ');
    for (size_t i = 0; i < def.fields.size(); ++i) {
      const FieldDef& f = def.fields[i];
      const int col = static_cast<int>(i) + 1;
      // SQLite's column pointers last only until the statement is stepped or reset, so the bytes
      // are copied at once. The pointer may be null for an empty value.
      const auto* p = static_cast<const char*>(sqlite3_column_blob(st, col));
      const int n = sqlite3_column_bytes(st, col);
      std::string v = p ? std::string(p, n) : std::string();
      if (f.type == FieldType::kBytes) {
        v.resize(f.width, '\0');
      } else {
        v = recfile::utf8_to_cp437(v);
        v.resize(f.width, ' ');
      }
      r.image.replace(f.offset, f.width, v);
    }
    const int kc = static_cast<int>(def.fields.size()) + 1;
    const auto* k = static_cast<const char*>(sqlite3_column_blob(st, kc));
    r.key.assign(k ? k : "", sqlite3_column_bytes(st, kc));
    return r;
  }

  // --- errors ---
  void rollback() {
    // Autocommit is off only while a transaction is open. SQLite ends the transaction itself on
    // some errors, and ROLLBACK would then fail.
    if (db && !sqlite3_get_autocommit(db)) exec("ROLLBACK");
  }
  // Damage in the index only can be mended by a rebuild; damage in the
  // records cannot.
  int corrupt_code(int rc) {
    if (rc == SQLITE_CORRUPT_INDEX) return err::kRebuildKeys;
    if (!def.key) return err::kInvalidDataFile;
    int prc = SQLITE_OK;
    // No length is below 0, so this query returns no row but has to visit the whole table, and NOT
    // INDEXED keeps it off the indexes. Reaching the end shows that the rows can be read and the
    // damage is in the index.
    sqlite3_stmt* st = stmt("SELECT 1 FROM records NOT INDEXED WHERE length(" +
                                std::string(def.fields[0].column) + ") < 0",
                            &prc);
    if (!st) return err::kInvalidDataFile;
    int src = sqlite3_step(st);
    sqlite3_reset(st);
    return src == SQLITE_DONE ? err::kRebuildKeys : err::kInvalidDataFile;
  }
  void fail_sql(int rc) {
    // The order matters: the statement is reset before its transaction is undone, and
    // corrupt_code() runs its own query only after the rollback.
    reset_cursor();
    rollback();
    in_read = false;
    if ((rc & 0xFF) == SQLITE_CORRUPT) {
      fail(corrupt_code(rc));
    } else {
      fail(code_for(rc));
    }
  }

  // --- read window ---
  void reset_cursor() {
    // The bounds are kept, so the next fetch() opens a new statement from the same position. Rows
    // read ahead are dropped because they may be out of date once the transaction ends.
    if (cur.st) sqlite3_reset(cur.st);
    cur = Cursor{};
    ahead[0].reset();
    ahead[1].reset();
  }
  int begin_read();
  void end_read();
  void expire(Clock::time_point now) override {
    if (in_read && now >= read_deadline) end_read();
  }
  void end_window() override { end_read(); }

  // --- sequences ---
  void set_bounds(Bound f, Bound b) {
    fwd = std::move(f);
    bwd = std::move(b);
    ++gen;
    reset_cursor_if_stale();
  }
  void reset_cursor_if_stale() {
    if (cur.st) sqlite3_reset(cur.st);
    cur.valid = false;
    cur.st = nullptr;
    ahead[0].reset();
    ahead[1].reset();
  }
  sqlite3_stmt* phase_stmt(bool back, int phase, const Bound& b, int& rc) {
    // "After (key, recno)" is split into two queries, each of which can seek by the key: first the
    // same key with numbers beyond `recno`, then the keys beyond it. kAll needs one query and no
    // parameters. kNone must not be passed in; fetch() tests for it.
    const std::string base = "SELECT " + cols + " FROM records ";
    std::string sql;
    if (b.kind == Bound::kAll) {
      sql = base + "ORDER BY " + keyx + (back ? " DESC, recno DESC" : ", recno");
    } else if (phase == 0) {
      sql = base + "WHERE " + keyx + " = ?1 AND recno " +
            (back ? "< ?2 ORDER BY recno DESC" : "> ?2 ORDER BY recno");
    } else {
      sql = base + "WHERE " + keyx +
            (back ? " < ?1 ORDER BY " + keyx + " DESC, recno DESC"
                  : " > ?1 ORDER BY " + keyx + ", recno");
    }
    int prc = SQLITE_OK;
    sqlite3_stmt* st = stmt(sql, &prc);
    if (!st) {
      rc = prep_rc(prc);
      return nullptr;
    }
    if (b.kind == Bound::kKey) {
      bind_text(st, 1, b.key);
      if (phase == 0) sqlite3_bind_int64(st, 2, b.recno);
    }
    return st;
  }
  // Next row in direction `back` from the bounds; `out` empty when none.
  int fetch(bool back, std::optional<Row>& out) {
    out.reset();
    // A row that eof() or bof() read ahead is handed out first, so testing for the end and then
    // stepping costs one read.
    if (ahead[back]) {
      out = std::move(*ahead[back]);
      ahead[back].reset();
      return SQLITE_OK;
    }
    int rc = begin_read();
    if (rc != SQLITE_OK) return rc;
    if (!(cur.valid && cur.back == back && cur.gen == gen)) {
      if (cur.st) sqlite3_reset(cur.st);
      cur = Cursor{};
      cur.valid = true;
      cur.back = back;
      cur.gen = gen;
      cur.from = back ? bwd : fwd;
      if (cur.from.kind != Bound::kNone) {
        // The kAll query already covers the whole file. Starting it in phase 1 keeps the loop
        // below from opening a second query after it.
        cur.phase = cur.from.kind == Bound::kAll ? 1 : 0;
        rc = SQLITE_OK;
        cur.st = phase_stmt(back, cur.phase, cur.from, rc);
        if (!cur.st) {
          cur.valid = false;
          return rc;
        }
      }
    }
    while (cur.st) {
      rc = sqlite3_step(cur.st);
      if (rc == SQLITE_ROW) {
        out = read_row(cur.st);
        return SQLITE_OK;
      }
      sqlite3_reset(cur.st);
      cur.st = nullptr;
      if (rc != SQLITE_DONE) {
        cur.valid = false;
        return rc;
      }
      // When the records with the same key run out, the search goes on with the keys beyond. When
      // phase 1 ends too, `cur.st` stays null and `out` stays empty, which means no more records.
      if (cur.phase == 0) {
        cur.phase = 1;
        rc = SQLITE_OK;
        cur.st = phase_stmt(back, 1, cur.from, rc);
        if (!cur.st) {
          cur.valid = false;
          return rc;
        }
      }
    }
    return SQLITE_OK;
  }
  void land_on(const Row& r) {
    // Both bounds take the same record, so previous() after next() gives the record before it.
    // `gen` is left alone, and a run of next() calls goes on stepping one statement.
    fwd = Bound{Bound::kKey, r.key, r.recno};
    bwd = fwd;
    ahead[0].reset();
    ahead[1].reset();
  }
  Bound key_bound_of_buffer(bool back) {
    // A key field full of zero bytes stands before all records and one full of 0xFF after them, as
    // clear_low() and clear_high() are used to set. Otherwise the record limits 0 and INT64_MAX
    // let records with an equal key in from both directions.
    const std::string raw = buffer.get(def.key ? def.key->field : 0);
    if (def.key && std::all_of(raw.begin(), raw.end(), [](char c) { return c == '\0'; }))
      return Bound{back ? Bound::kNone : Bound::kAll, "", 0};
    if (def.key &&
        std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<uint8_t>(c) == 0xFF; }))
      return Bound{back ? Bound::kAll : Bound::kNone, "", 0};
    std::string k = def.key ? upper_ascii(column_text(buffer, def.key->field)) : std::string();
    return Bound{Bound::kKey, k, back ? INT64_MAX : 0};
  }

  // --- holds ---
  int ensure_holds() {
    if (holds_ready) return SQLITE_OK;
    // Creating the table is a write, so the read window must be closed first. IF NOT EXISTS lets
    // several stations do this at the same time.
    end_read();
    int rc = exec(
        "CREATE TABLE IF NOT EXISTS holds (recno INTEGER PRIMARY KEY, token INTEGER NOT NULL, "
        "host TEXT NOT NULL, boot TEXT NOT NULL, pid INTEGER NOT NULL, started INTEGER NOT "
        "NULL, beat INTEGER NOT NULL)");
    if (rc == SQLITE_OK) holds_ready = true;
    return rc;
  }
  int begin_write() {
    end_read();
    int rc = ensure_holds();
    if (rc != SQLITE_OK) return rc;
    // BEGIN IMMEDIATE takes the write lock at once. No other station can then change a hold
    // between the check of the `holds` table and the write that depends on it.
    return exec("BEGIN IMMEDIATE");
  }
  int commit() {
    // A failed commit returns with the transaction perhaps still open; callers pass the code to
    // fail_sql(), which rolls back.
    int rc = exec("COMMIT");
    if (rc != SQLITE_OK) return rc;
    reset_cursor();
    return SQLITE_OK;
  }
  // The hold row of `recno` (0: the file lock); rc set on failure.
  int hold_row(int64_t recno, std::optional<Blocker>& out) {
    out.reset();
    int prc = SQLITE_OK;
    sqlite3_stmt* st =
        stmt("SELECT token, host, boot, pid, started, beat FROM holds WHERE recno = ?1", &prc);
    if (!st) return prep_rc(prc);
    sqlite3_bind_int64(st, 1, recno);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      Blocker b;
      b.token = sqlite3_column_int64(st, 0);
      const auto* h = sqlite3_column_text(st, 1);
      const auto* bo = sqlite3_column_text(st, 2);
      b.holder.host = h ? reinterpret_cast<const char*>(h) : "";
      b.holder.boot = bo ? reinterpret_cast<const char*>(bo) : "";
      b.holder.pid = sqlite3_column_int64(st, 3);
      b.holder.started = sqlite3_column_int64(st, 4);
      b.beat = sqlite3_column_int64(st, 5);
      out = b;
      rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
      rc = SQLITE_OK;
    }
    sqlite3_reset(st);
    return rc;
  }
  int clear_hold(int64_t recno, int64_t token) {
    int prc = SQLITE_OK;
    // The token must match as well, so only the hold that was judged goes, not a newer one on the
    // same record.
    sqlite3_stmt* st = stmt("DELETE FROM holds WHERE recno = ?1 AND token = ?2", &prc);
    if (!st) return prep_rc(prc);
    sqlite3_bind_int64(st, 1, recno);
    sqlite3_bind_int64(st, 2, token);
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  int put_hold(int64_t recno, int64_t token) {
    int prc = SQLITE_OK;
    // `recno` is the primary key of `holds`, so a record has at most one hold and this replaces
    // any row left there. The heartbeat starts at 0.
    sqlite3_stmt* st = stmt(
        "INSERT OR REPLACE INTO holds (recno, token, host, boot, pid, started, beat) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, 0)",
        &prc);
    if (!st) return prep_rc(prc);
    const Holder& me = recfile::this_station();
    sqlite3_bind_int64(st, 1, recno);
    sqlite3_bind_int64(st, 2, token);
    bind_text(st, 3, me.host);
    bind_text(st, 4, me.boot);
    sqlite3_bind_int64(st, 5, me.pid);
    sqlite3_bind_int64(st, 6, me.started);
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  int drop_token(int64_t token) {
    // Deleting nothing also succeeds, so it does not matter if another station has already cleared
    // the hold.
    int prc = SQLITE_OK;
    sqlite3_stmt* st = stmt("DELETE FROM holds WHERE token = ?1", &prc);
    if (!st) return prep_rc(prc);
    sqlite3_bind_int64(st, 1, token);
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  Verdict judge(Wait& w, const Blocker& b) {
    // A dead process on this host loses its hold without any wait. Otherwise the token and beat
    // are compared at each try. With a timeout of 60 s, a row still at beat 3 after that time is
    // cleared; if the beat went to 4 meanwhile, the waiter gives up instead.
    if (recfile::holder_gone(b.holder)) return Verdict::kClear;
    if (!w.seen) {
      w.seen = true;
    } else if (w.token != b.token || w.beat != b.beat) {
      w.changed = true;
    }
    w.token = b.token;
    w.beat = b.beat;
    if (Clock::now() - w.start >= lock_timeout())
      return w.changed ? Verdict::kGiveUp : Verdict::kClear;
    return Verdict::kWait;
  }
  // Inside a write transaction: deals with another station's hold on
  // `recno`. Returns kClear when the way is free (cleared if need be).
  Verdict pass(int64_t recno, int64_t mine, Wait& w, int& rc) {
    // `mine` is the caller's own token, or 0 if it has none. The result is kClear on an SQL
    // failure too, so `rc` must be checked before the verdict is used.
    std::optional<Blocker> b;
    rc = hold_row(recno, b);
    if (rc != SQLITE_OK || !b || b->token == mine) return Verdict::kClear;
    Verdict v = judge(w, *b);
    if (v == Verdict::kClear) rc = clear_hold(recno, b->token);
    return v;
  }
  // Keeps this station's holds looking alive while it works.
  void heartbeat() {
    if (!db || (hold_token == 0 && lock_token == 0)) return;
    const auto now = Clock::now();
    // With the default timeout of 60 s the counter moves at most every 15 s, which leaves a waiter
    // several chances to see it change.
    if (now - last_beat < lock_timeout() / 4) return;
    end_read();
    int prc = SQLITE_OK;
    sqlite3_stmt* st = stmt("UPDATE holds SET beat = beat + 1 WHERE token IN (?1, ?2)", &prc);
    if (!st) return;
    sqlite3_bind_int64(st, 1, hold_token);
    sqlite3_bind_int64(st, 2, lock_token);
    // A failed update is not reported. `last_beat` stays as it was, so the next operation tries
    // again.
    if (sqlite3_step(st) == SQLITE_DONE) last_beat = now;
    sqlite3_reset(st);
  }

  // A read that takes a hold on the row `read` finds.
  void held_read(const std::function<int(std::optional<Row>&)>& read, int none_code);
  // A write of the current record (recno > 0) or a new one (recno 0).
  void write(int64_t recno, const std::function<int(bool& missing)>& body);

  // --- open and close ---
  int connect(bool check_index);
  void report_connect(int rc);
  bool not_open();
  void step(bool back);
  bool at_end(bool back);
  int check_schema();
  int check_index();
  void close_db();
};

namespace {

// Keeps a deadline for each file with an open read window and ends the windows from one background
// thread. An operation calls watch() while it holds its file's `mu`, so code holding `mu_` may
// only try to lock a file's `mu`; waiting for it there could deadlock.
class ReadWindows {
 public:
  static ReadWindows& get() {
    std::lock_guard lock(g_windows_mu);
    if (!g_windows) {
      // Fork handlers cannot be taken back, so they are registered once. A forked child inherits
      // the flag along with the handlers and only makes a new object.
      static bool registered = false;
      if (!registered) {
        registered = true;
        // A child inherits the parent's SQLite lock bookkeeping: no read
        // transaction may be open across fork, or the child's writes on that
        // file would never get their lock.
        pthread_atfork(
            [] {
              // The mutex stays locked until the handler that runs in the parent after the fork,
              // so no watcher can be created in between.
              g_windows_mu.lock();
              if (g_windows) g_windows->end_all();
            },
            [] { g_windows_mu.unlock(); },
            [] {
              // The thread did not come along; the child starts its own.
              new (&g_windows_mu) std::mutex();
              g_windows = nullptr;
            });
      }
      g_windows = new ReadWindows();
      std::thread([w = g_windows] { w->loop(); }).detach();
    }
    return *g_windows;
  }
  void watch(Windowed* f, Clock::time_point deadline) {
    // A later window of the same file replaces its old deadline. The wake-up makes the thread work
    // out its next waiting time again.
    std::lock_guard lock(mu_);
    open_[f] = deadline;
    cv_.notify_one();
  }
  void end_all() {
    std::lock_guard lock(mu_);
    for (auto& [f, d] : open_) {
      if (f->mu.try_lock()) {
        f->end_window();
        f->mu.unlock();
      }
    }
    open_.clear();
  }
  void unwatch(Windowed* f) {
    std::lock_guard lock(mu_);
    open_.erase(f);
  }

 private:
  // Sleeps until the earliest deadline, or until watch() wakes it when nothing is open, then ends
  // the windows whose time is up.
  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (open_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto next = Clock::time_point::max();
      for (auto& [f, d] : open_) next = std::min(next, d);
      const auto now = Clock::now();
      if (next > now) {
        cv_.wait_until(lock, next);
        continue;
      }
      for (auto it = open_.begin(); it != open_.end();) {
        if (it->second > now) {
          ++it;
          continue;
        }
        Windowed* f = it->first;
        // The owner may be inside an operation; it ends the window itself
        // then, or we try again shortly.
        if (f->mu.try_lock()) {
          // The entry goes before `mu_` is released for expire(), which may have to wait for the
          // database. The map can change meanwhile, so the scan starts again from the beginning.
          it = open_.erase(it);
          lock.unlock();
          f->expire(now);
          // The owner may have closed this window and opened a later one since the deadline was
          // noted. expire() leaves that one open, and it goes back on the list with its own
          // deadline.
          const bool still = f->in_read;
          const auto deadline = f->read_deadline;
          lock.lock();
          if (still) open_[f] = deadline;
          f->mu.unlock();
          it = open_.begin();
        } else {
          it->second = now + std::chrono::milliseconds(1);
          ++it;
        }
      }
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<Windowed*, Clock::time_point> open_;
};

// SQLite calls this when a lock is taken, with `count` starting at 0 for each new wait. Returning
// 0 makes the statement fail with SQLITE_BUSY, which becomes kFileLocked; returning 1 makes SQLite
// try again.
int busy_wait(void* arg, int count) {
  auto* f = static_cast<Windowed*>(arg);
  const auto now = Clock::now();
  if (count == 0) f->busy_start = now;
  if (now - f->busy_start >= lock_timeout()) return 0;
  // Short fixed sleeps with a little jitter keep many writers fair.
  std::this_thread::sleep_for(std::chrono::microseconds(1000 + jitter(1000)));
  return 1;
}

}  // namespace

int DataFile::Impl::begin_read() {
  // Nothing to do inside an open transaction. This covers write transactions too, which is how
  // held_read() can call fetch() without a window being opened.
  if (in_read || !sqlite3_get_autocommit(db)) return SQLITE_OK;
  int rc = exec("BEGIN");
  if (rc != SQLITE_OK) return rc;
  in_read = true;
  read_deadline = Clock::now() + kReadWindow;
  ReadWindows::get().watch(this, read_deadline);
  return SQLITE_OK;
}

void DataFile::Impl::end_read() {
  if (!in_read) return;
  in_read = false;
  // The open statement is reset before COMMIT, because SQLite keeps the read lock as long as a
  // read statement is unfinished, and writers would go on waiting.
  reset_cursor();
  if (db && !sqlite3_get_autocommit(db)) exec("COMMIT");
  // The watcher drops this entry when it finds the window closed.
}

DataFile::Impl::~Impl() {
  // The window thread must not look at this object any more.
  {
    std::lock_guard lock(g_windows_mu);
    if (g_windows) g_windows->unwatch(this);
  }
  // Wait for the window thread if it is inside expire() right now.
  { std::lock_guard lock(mu); }
  close_db();
}

void DataFile::Impl::close_db() {
  if (!db) return;
  // The order matters: any open transaction ends first, then the holds are deleted while the
  // statements still work, then the statements are finalized. sqlite3_close_v2() would keep the
  // connection alive as long as one of them remained.
  end_read();
  rollback();
  if (hold_token != 0 || lock_token != 0 || stale_token != 0) {
    // Best effort: a hold left behind is cleared by the next station anyway.
    for (int64_t t : {hold_token, lock_token, stale_token})
      if (t != 0) drop_token(t);
  }
  for (auto& [sql, st] : stmts) sqlite3_finalize(st);
  stmts.clear();
  sqlite3_close_v2(db);
  db = nullptr;
  holds_ready = false;
  hold_pending = false;
  held_recno = hold_token = lock_token = stale_token = 0;
  cur = Cursor{};
  ahead[0].reset();
  ahead[1].reset();
}

int DataFile::Impl::check_schema() {
  int prc = SQLITE_OK;
  sqlite3_stmt* st = stmt("PRAGMA table_info(records)", &prc);
  if (!st) return prep_rc(prc);
  std::vector<std::pair<std::string, int>> columns;  // name, pk
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const auto* n = sqlite3_column_text(st, 1);
    columns.emplace_back(n ? reinterpret_cast<const char*>(n) : "", sqlite3_column_int(st, 5));
  }
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) return rc;
  // recno must come first as the primary key, followed by the fields in order and nothing else:
  // four fields need five columns. Names are compared without regard to case, and column types are
  // not checked.
  bool match = columns.size() == def.fields.size() + 1 && iequal(columns[0].first, "recno") &&
               columns[0].second == 1;
  for (size_t i = 0; match && i < def.fields.size(); ++i)
    match = iequal(columns[i + 1].first, def.fields[i].column) && columns[i + 1].second == 0;
  // SQLite's result codes are not negative, so a negated program code can travel in the same int.
  // report_connect() turns it back.
  return match ? SQLITE_OK : -err::kFileMismatch;
}

// An index serves the key when the planner can seek upper(column) with it
// alone, it has that one key column, is not partial, and is unique exactly
// when the key is.
int DataFile::Impl::check_index() {
  int prc = SQLITE_OK;
  sqlite3_stmt* list = stmt("PRAGMA index_list(records)", &prc);
  if (!list) return prep_rc(prc);
  std::vector<std::pair<std::string, bool>> candidates;
  int rc;
  while ((rc = sqlite3_step(list)) == SQLITE_ROW) {
    const auto* n = sqlite3_column_text(list, 1);
    const bool unique = sqlite3_column_int(list, 2) != 0;
    const bool partial = sqlite3_column_int(list, 4) != 0;
    if (n && !partial) candidates.emplace_back(reinterpret_cast<const char*>(n), unique);
  }
  sqlite3_reset(list);
  if (rc != SQLITE_DONE) return rc;
  for (const auto& [name, unique] : candidates) {
    // A unique index on a key that allows duplicates would refuse valid records, and the opposite
    // would let duplicates in, so either is passed over.
    if (unique != def.key->unique) continue;
    sqlite3_stmt* info = nullptr;
    std::string q = "PRAGMA index_xinfo(\"" + name + "\")";
    if (sqlite3_prepare_v2(db, q.c_str(), -1, &info, nullptr) != SQLITE_OK) {
      sqlite3_finalize(info);
      continue;
    }
    int keys = 0;
    bool expression = false;
    while (sqlite3_step(info) == SQLITE_ROW) {
      if (sqlite3_column_int(info, 5) == 0) continue;  // not a key column
      ++keys;
      // SQLite reports -2 as the column number of an indexed expression.
      expression = sqlite3_column_int(info, 1) == -2;
    }
    sqlite3_finalize(info);
    if (keys != 1 || !expression) continue;
    sqlite3_stmt* probe = nullptr;
    // INDEXED BY makes the prepare fail when the planner cannot use the index for this search. The
    // query is only prepared, never run.
    q = "SELECT recno FROM records INDEXED BY \"" + name + "\" WHERE " + keyx + " = ?1";
    const bool usable = sqlite3_prepare_v2(db, q.c_str(), -1, &probe, nullptr) == SQLITE_OK;
    sqlite3_finalize(probe);
    if (usable) return SQLITE_OK;
  }
  return -err::kRebuildKeys;
}

// Opens the connection and checks the file; negative results are our codes.
int DataFile::Impl::connect(bool with_index) {
  // Any earlier connection goes first, along with its holds. On failure the new one may be left
  // open here; report_connect() closes it.
  close_db();
  const std::string name(def.dos_name);
  int ac = file_access(name);
  if (ac != err::kOk) return -ac;
  // SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking of the connection. Since the window thread
  // uses it too, `mu` must be held around its use.
  int rc = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can hand back a connection even when the open fails, and that must be closed as well.
    sqlite3_close_v2(db);
    db = nullptr;
    return rc;
  }
  sqlite3_extended_result_codes(db, 1);
  if (sqlite3_db_readonly(db, "main") == 1) return -err::kAccessDenied;
  sqlite3_busy_handler(db, busy_wait, this);
  // A file that is not a database fails only at its first statement.
  rc = exec("SELECT 1 FROM sqlite_schema LIMIT 1");
  if ((rc & 0xFF) == SQLITE_NOTADB || (rc & 0xFF) == SQLITE_CORRUPT) return -err::kInvalidDataFile;
  if (rc != SQLITE_OK) return rc;
  // The rollback journal works on network shares, where WAL's shared memory does not.
  rc = exec("PRAGMA journal_mode=DELETE");
  if (rc == SQLITE_OK) rc = exec("PRAGMA synchronous=FULL");
  if (rc != SQLITE_OK) return rc;
  rc = check_schema();
  if (rc != SQLITE_OK) return rc;
  int prc = SQLITE_OK;
  // max() gives one row even for an empty table, so any result but SQLITE_ROW is an error.
  sqlite3_stmt* st = stmt("SELECT max(recno) FROM records", &prc);
  if (!st) return prep_rc(prc);
  rc = sqlite3_step(st);
  sqlite3_reset(st);
  if ((rc & 0xFF) == SQLITE_CORRUPT) return -err::kInvalidDataFile;
  if (rc != SQLITE_ROW) return rc;
  // build() passes false, since it must be able to open a file whose index is missing or damaged.
  if (with_index && def.key) {
    rc = check_index();
    if (rc != SQLITE_OK) return rc;
    // Touch the index and the table once, without scanning either.
    st = stmt("SELECT recno FROM records ORDER BY " + keyx + ", recno LIMIT 1", &prc);
    if (!st) return prep_rc(prc);
    rc = sqlite3_step(st);
    sqlite3_reset(st);
    if ((rc & 0xFF) == SQLITE_CORRUPT) return -err::kRebuildKeys;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;
  }
  return SQLITE_OK;
}

// Reads a record and puts the hold on it in one write transaction, so that nobody can change the
// record in between. `hold_pending` is cleared at the start, so after a failure hold() must be
// called again.
void DataFile::Impl::held_read(const std::function<int(std::optional<Row>&)>& read, int none_code) {
  hold_pending = false;
  Wait w;
  for (;;) {
    int rc = begin_write();
    if (rc != SQLITE_OK) return fail_sql(rc);
    reset_cursor();
    std::optional<Row> r;
    // Read anew at each try, because the record or the order may have changed during the wait.
    rc = read(r);
    if (rc != SQLITE_OK) return fail_sql(rc);
    if (!r) {
      rollback();
      reset_cursor();
      current = 0;
      return fail(none_code);
    }
    Verdict v = pass(r->recno, hold_token, w, rc);
    if (rc != SQLITE_OK) return fail_sql(rc);
    if (v == Verdict::kGiveUp) {
      rollback();
      return fail(err::kRecordHeld);
    }
    if (v == Verdict::kWait) {
      rollback();
      reset_cursor();
      pause_between_tries();
      continue;
    }
    // One hold per file: holding this record ends the hold on any other.
    if (hold_token != 0) rc = drop_token(hold_token);
    if (rc == SQLITE_OK && stale_token != 0) rc = drop_token(stale_token);
    // The members below are set only after the commit, so a failed transaction does not leave a
    // token in memory that has no row in the table.
    const int64_t token = recfile::new_token();
    if (rc == SQLITE_OK) rc = put_hold(r->recno, token);
    if (rc == SQLITE_OK) rc = commit();
    if (rc != SQLITE_OK) return fail_sql(rc);
    stale_token = 0;
    held_recno = r->recno;
    hold_token = token;
    last_beat = Clock::now();
    // `none_code` also tells the callers apart: step() passes kRecordNotAvailable and moves the
    // sequence, while get() passes kRecordNotFound and leaves it where it was.
    if (none_code == err::kRecordNotAvailable) land_on(*r);
    buffer.set_image(r->image);
    current = r->recno;
    return ok();
  }
}

// Checks the file lock, then the record's hold, and runs `body` in the same transaction. Each try
// that has to wait rolls back first, so that the holder can go on writing.
void DataFile::Impl::write(int64_t recno, const std::function<int(bool& missing)>& body) {
  Wait file_wait, record_wait;
  for (;;) {
    int rc = begin_write();
    if (rc != SQLITE_OK) return fail_sql(rc);
    Verdict v = pass(0, lock_token, file_wait, rc);
    if (rc != SQLITE_OK) return fail_sql(rc);
    if (v == Verdict::kGiveUp) {
      rollback();
      return fail(err::kFileLocked);
    }
    // A new record has no number yet and so no hold to check; add() is stopped only by the file
    // lock.
    if (v == Verdict::kClear && recno > 0) {
      if (held_recno == recno && hold_token != 0) {
        // Our hold must still be ours: another station may have cleared it
        // after the lock timeout and written since.
        std::optional<Blocker> b;
        rc = hold_row(recno, b);
        if (rc != SQLITE_OK) return fail_sql(rc);
        if (!b || b->token != hold_token) {
          rollback();
          // The lost hold is forgotten, so a later write of this record goes through pass() like
          // that of any record without a hold.
          held_recno = hold_token = 0;
          return fail(err::kRecordHeld);
        }
      } else {
        v = pass(recno, 0, record_wait, rc);
        if (rc != SQLITE_OK) return fail_sql(rc);
        if (v == Verdict::kGiveUp) {
          rollback();
          return fail(err::kRecordHeld);
        }
      }
    }
    if (v == Verdict::kWait) {
      rollback();
      pause_between_tries();
      continue;
    }
    bool missing = false;
    // `body` returns an SQLite result and sets `missing` when its statement matched no row;
    // nothing is committed then.
    rc = body(missing);
    if (rc != SQLITE_OK) return fail_sql(rc);
    if (missing) {
      rollback();
      return fail(err::kRecordNotFound);
    }
    rc = commit();
    if (rc != SQLITE_OK) return fail_sql(rc);
    return ok();
  }
}

// --- DataFile ---

DataFile::DataFile(const FileDef& def, Record& buffer)
    : def_(def), buffer_(buffer), impl_(std::make_unique<Impl>(def, buffer, code_, text_)) {}

DataFile::~DataFile() = default;

void DataFile::set_lock_timeout(int seconds) {
  // Negative values count as 0, and the setting applies to every file of the process.
  g_lock_timeout_ms = std::max(0, seconds) * 1000;
}
void DataFile::set_lock_timeout_ms(int milliseconds) {
  g_lock_timeout_ms = std::max(0, milliseconds);
}

void DataFile::Impl::report_connect(int rc) {
  // Turns the result of connect() into the error code and text. After a failure the connection is
  // closed, so the other operations find the file not open.
  if (rc == SQLITE_OK) return ok();
  close_db();
  if (rc < 0) return fail(-rc);
  fail((rc & 0xFF) == SQLITE_CORRUPT ? err::kInvalidDataFile : code_for(rc));
}

void DataFile::share() {
  // Opens the file without taking the file lock, so other stations may write to it as well.
  std::lock_guard lock(impl_->mu);
  impl_->report_connect(impl_->connect(true));
  impl_->current = 0;
}

void DataFile::open() {
  std::lock_guard lock(impl_->mu);
  Impl& f = *impl_;
  f.report_connect(f.connect(true));
  f.current = 0;
  if (code_ != err::kOk) return;
  Impl::Wait w;
  for (;;) {
    int rc = f.begin_write();
    if (rc != SQLITE_OK) {
      f.fail_sql(rc);
      break;
    }
    // Token 0 stands for no hold of its own: connect() has just dropped any earlier lock, so a row
    // found here blocks.
    Impl::Verdict v = f.pass(0, 0, w, rc);
    if (rc != SQLITE_OK) {
      f.fail_sql(rc);
      break;
    }
    if (v == Impl::Verdict::kGiveUp) {
      f.rollback();
      f.fail(err::kFileLocked);
      break;
    }
    if (v == Impl::Verdict::kWait) {
      f.rollback();
      pause_between_tries();
      continue;
    }
    const int64_t token = recfile::new_token();
    rc = f.put_hold(0, token);
    if (rc == SQLITE_OK) rc = f.commit();
    if (rc != SQLITE_OK) {
      f.fail_sql(rc);
      break;
    }
    f.lock_token = token;
    f.last_beat = Clock::now();
    return f.ok();
  }
  // Without the lock the file does not stay open. The code is put back after closing, for the
  // caller to see.
  const int c = code_;
  f.close_db();
  f.fail(c);
}

void DataFile::close() {
  std::lock_guard lock(impl_->mu);
  impl_->close_db();
  impl_->current = 0;
  impl_->ok();
}

namespace {

int install(const FileDef& def) {
  const std::string name(def.dos_name);
  struct stat st {};
  // lstat() does not follow links, so even a link that points nowhere counts as an existing file.
  if (lstat(name.c_str(), &st) == 0) return err::kFileExists;
  if (errno != ENOENT) return errno == EACCES ? err::kAccessDenied : err::kIoError;
  // Built under a private name and linked into place, so that no station
  // ever sees a half-made file and two installers cannot both succeed.
  const std::string tmp = name + ".new-" + std::to_string(getpid()) + "-" +
                          std::to_string(recfile::new_token() % 1000000);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) {
    // Table and index are made in one transaction. Without a key there is no index statement, and
    // its separator is left out too.
    const std::string sql = "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; BEGIN; " +
                            table_sql(def) + "; " + index_sql(def) + (def.key ? "; " : "") +
                            "COMMIT;";
    rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  int code = rc == SQLITE_OK ? err::kOk : code_for(rc);
  if (rc == SQLITE_CANTOPEN && errno == ENOSPC) code = err::kDiskFull;
  sqlite3_close_v2(db);
  if (code == err::kOk) {
    // link() fails if the name exists, in one step, whereas rename() would replace the file
    // another installer had just put there.
    if (link(tmp.c_str(), name.c_str()) != 0) {
      if (errno == EEXIST) {
        code = err::kFileExists;
      } else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP) {
        // No hard links on this file system: the check above has to do.
        if (lstat(name.c_str(), &st) == 0) {
          code = err::kFileExists;
        } else if (rename(tmp.c_str(), name.c_str()) != 0) {
          code = errno == ENOSPC ? err::kDiskFull : err::kAccessDenied;
        }
      } else {
        code = errno == ENOSPC   ? err::kDiskFull
               : errno == EACCES ? err::kAccessDenied
                                 : err::kIoError;
      }
    }
  }
  // After a successful link the file lives on under its real name, so this removes only the second
  // name. After a failure it removes the unfinished file.
  unlink(tmp.c_str());
  unlink((tmp + "-journal").c_str());
  return code;
}

}  // namespace

bool install_data_file(const FileDef& def, std::string& error) {
  const int code = install(def);
  error = error_text_for(code);
  return code == err::kOk;
}

void DataFile::create() {
  std::lock_guard lock(impl_->mu);
  impl_->close_db();
  impl_->current = 0;
  // The new file is not left open here; open() or share() must follow.
  if (!def_.creatable) return impl_->fail(err::kAccessDenied);
  const int code = install(def_);
  if (code != err::kOk) return impl_->fail(code);
  impl_->ok();
}

void DataFile::build() {
  std::lock_guard lock(impl_->mu);
  Impl& f = *impl_;
  f.current = 0;
  // Connects without the index check. If the file has no key there is nothing to rebuild, and it
  // is closed again.
  int rc = f.connect(false);
  if (rc != SQLITE_OK) return f.report_connect(rc);
  if (!def_.key) {
    f.close_db();
    return f.ok();
  }
  // Every index that the key could be read through goes, then the key's own.
  std::vector<std::string> old;
  {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(f.db, "PRAGMA index_list(records)", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      const auto* n = sqlite3_column_text(st, 1);
      const auto* origin = sqlite3_column_text(st, 3);
      // "c" marks an index made by CREATE INDEX. Those that SQLite makes for a constraint cannot
      // be dropped.
      if (!n || !origin || std::strcmp(reinterpret_cast<const char*>(origin), "c") != 0) continue;
      const std::string name = reinterpret_cast<const char*>(n);
      sqlite3_stmt* probe = nullptr;
      const std::string q =
          "SELECT recno FROM records INDEXED BY \"" + name + "\" WHERE " + f.keyx + " = ?1";
      const bool usable = sqlite3_prepare_v2(f.db, q.c_str(), -1, &probe, nullptr) == SQLITE_OK;
      sqlite3_finalize(probe);
      // An index with the key's own name goes even when it could not serve the key, since its name
      // is needed for the new one.
      if (usable || iequal(name, def_.key->index)) old.push_back(name);
    }
    sqlite3_finalize(st);
  }
  std::string drops;
  for (const std::string& n : old) drops += "DROP INDEX \"" + n + "\"; ";
  const std::string create = index_sql(def_) + ";";
  // Dropping and creating form one transaction, so the rollback below brings the old indexes back
  // if creation fails. Records with equal keys make a unique index fail, which is reported as
  // kDuplicateKey.
  rc = f.exec(("BEGIN IMMEDIATE; " + drops + create + " COMMIT;").c_str());
  if ((rc & 0xFF) == SQLITE_CORRUPT) {
    // Dropping walks the old index's pages, which may be what is damaged:
    // forget it in the schema instead, then copy the file afresh so that no
    // page of it stays behind.
    f.rollback();
    std::string names;
    for (const std::string& n : old) names += (names.empty() ? "'" : ", '") + n + "'";
    std::string sql =
        "PRAGMA writable_schema=ON; BEGIN IMMEDIATE; DELETE FROM sqlite_schema "
        "WHERE type = 'index' AND tbl_name = 'records' AND name IN (" +
        names + "); COMMIT; PRAGMA writable_schema=OFF;";
    rc = f.exec(sql.c_str());
    if (rc == SQLITE_OK) {
      // The connection has to read the changed schema, so the file is opened again. VACUUM cannot
      // run inside a transaction and therefore stands alone.
      f.close_db();
      rc = f.connect(false);
      if (rc != SQLITE_OK) return f.report_connect(rc);
      rc = f.exec("VACUUM");
      if (rc == SQLITE_OK) rc = f.exec(("BEGIN IMMEDIATE; " + create + " COMMIT;").c_str());
    }
  }
  if (rc != SQLITE_OK) {
    f.rollback();
    f.fail((rc & 0xFF) == SQLITE_CORRUPT ? err::kInvalidDataFile : code_for(rc));
    const int c = code_;
    f.close_db();
    return f.fail(c);
  }
  // The file is closed after a rebuild, whether it succeeded or not, and must be opened again
  // before use.
  f.close_db();
  f.ok();
}

void DataFile::clear() {
  // These three change only the buffer and the error state, not the file, the current record or
  // the position in the sequence.
  buffer_.clear();
  impl_->ok();
}
void DataFile::clear_low() {
  buffer_.clear_low();
  impl_->ok();
}
void DataFile::clear_high() {
  buffer_.clear_high();
  impl_->ok();
}

bool DataFile::Impl::not_open() {
  // The guard for operations that need a connection: reports kRecordNotAvailable when there is
  // none.
  if (db) return false;
  fail(err::kRecordNotAvailable);
  return true;
}

void DataFile::get(int64_t recno) {
  std::lock_guard lock(impl_->mu);
  Impl& f = *impl_;
  if (f.not_open()) return;
  f.heartbeat();
  auto read = [&](std::optional<Impl::Row>& out) {
    out.reset();
    // A number of 0 or less counts as not found without asking the database.
    if (recno <= 0) return SQLITE_OK;
    int prc = SQLITE_OK;
    sqlite3_stmt* st = f.stmt("SELECT " + f.cols + " FROM records WHERE recno = ?1", &prc);
    if (!st) return f.prep_rc(prc);
    sqlite3_bind_int64(st, 1, recno);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) out = f.read_row(st);
    sqlite3_reset(st);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
  };
  if (f.hold_pending) return f.held_read(read, err::kRecordNotFound);
  int rc = f.begin_read();
  std::optional<Impl::Row> row;
  if (rc == SQLITE_OK) rc = read(row);
  if (rc != SQLITE_OK) {
    f.current = 0;
    return f.fail_sql(rc);
  }
  if (!row) {
    f.current = 0;
    return f.fail(err::kRecordNotFound);
  }
  // Only the buffer and the current record change. The bounds are untouched, so next() goes on
  // from where the sequence stood, not from this record.
  buffer_.set_image(row->image);
  f.current = row->recno;
  f.ok();
}

void DataFile::set_start() {
  std::lock_guard lock(impl_->mu);
  // With no limit on either side, next() gives the first record in key order and previous() the
  // last.
  impl_->set_bounds(Impl::Bound{}, Impl::Bound{});
  impl_->ok();
}

void DataFile::set_at_key() {
  std::lock_guard lock(impl_->mu);
  // Both bounds come from the buffer's key: next() then finds the first record at or above it, and
  // previous() the last one at or below it.
  impl_->set_bounds(impl_->key_bound_of_buffer(false), impl_->key_bound_of_buffer(true));
  impl_->ok();
}

void DataFile::set_at_record(int64_t recno) {
  std::lock_guard lock(impl_->mu);
  Impl& f = *impl_;
  if (f.not_open()) return;
  f.heartbeat();
  // At the record's own key when it is there, else at the buffer's key.
  std::string key = f.key_bound_of_buffer(false).key;
  int rc = f.begin_read();
  if (rc == SQLITE_OK) {
    int prc = SQLITE_OK;
    sqlite3_stmt* st = f.stmt("SELECT " + f.keyx + " FROM records WHERE recno = ?1", &prc);
    if (!st) {
      rc = f.prep_rc(prc);
    } else {
      sqlite3_bind_int64(st, 1, recno);
      rc = sqlite3_step(st);
      if (rc == SQLITE_ROW) {
        const auto* k = static_cast<const char*>(sqlite3_column_blob(st, 0));
        key.assign(k ? k : "", sqlite3_column_bytes(st, 0));
      }
      sqlite3_reset(st);
      if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
    }
  }
  if (rc != SQLITE_OK) return f.fail_sql(rc);
  // The bounds are exclusive, so they are set one number to each side to take in the record
  // itself: for record 7, forward starts above 6 and backward below 8.
  f.set_bounds(Impl::Bound{Impl::Bound::kKey, key, recno - 1},
               Impl::Bound{Impl::Bound::kKey, key, recno + 1});
  f.ok();
}

void DataFile::Impl::step(bool back) {
  Impl& f = *this;
  if (f.not_open()) return;
  f.heartbeat();
  // The same read serves both ways: within a read window for a plain step, or inside held_read()'s
  // write transaction after hold().
  auto read = [&](std::optional<Row>& out) { return f.fetch(back, out); };
  if (f.hold_pending) return f.held_read(read, err::kRecordNotAvailable);
  std::optional<Row> row;
  int rc = read(row);
  if (rc != SQLITE_OK) return f.fail_sql(rc);
  if (!row) return f.fail(err::kRecordNotAvailable);
  f.land_on(*row);
  buffer.set_image(row->image);
  f.current = row->recno;
  f.ok();
}

// Looks one record ahead; true when there is none (or the read failed).
bool DataFile::Impl::at_end(bool back) {
  Impl& f = *this;
  if (f.not_open()) return true;
  if (!f.ahead[back]) {
    std::optional<Row> row;
    int rc = f.fetch(back, row);
    if (rc != SQLITE_OK) {
      f.fail_sql(rc);
      return true;
    }
    // Kept for the next step in this direction. Neither the buffer nor the current record changes.
    f.ahead[back] = std::move(row);
  }
  f.ok();
  return !f.ahead[back]->has_value();
}

void DataFile::next() {
  std::lock_guard lock(impl_->mu);
  impl_->step(false);
}

void DataFile::previous() {
  std::lock_guard lock(impl_->mu);
  impl_->step(true);
}

bool DataFile::eof() {
  std::lock_guard lock(impl_->mu);
  return impl_->at_end(false);
}

bool DataFile::bof() {
  std::lock_guard lock(impl_->mu);
  return impl_->at_end(true);
}

void DataFile::skip(int n) {
  std::lock_guard lock(impl_->mu);
  Impl& f = *impl_;
  if (f.not_open()) return;
  // Moves only the sequence, not the buffer or the current record: from the start, skip(3) makes
  // next() give the fourth record. A negative `n` goes backward, and 0 does nothing.
  const bool back = n < 0;
  for (int i = 0; i < std::abs(n); ++i) {
    std::optional<Impl::Row> row;
    int rc = f.fetch(back, row);
    if (rc != SQLITE_OK) return f.fail_sql(rc);
    if (!row) {
      // Past the end: before the first (after the last) record.
      Impl::Bound all, none{Impl::Bound::kNone, "", 0};
      if (back) {
        // Running off the front leaves everything ahead and nothing behind, so next() gives the
        // first record. Off the end it is the other way round. Neither counts as an error.
        f.set_bounds(all, none);
      } else {
        f.set_bounds(none, all);
      }
      break;
    }
    f.land_on(*row);
  }
  f.ok();
}

void DataFile::add() {
  std::lock_guard lock(impl_->mu);
  Impl& f = *impl_;
  if (f.not_open()) return;
  f.heartbeat();
  int64_t recno = 0;
  f.write(0, [&](bool&) {
    std::string sql = "INSERT INTO records (";
    std::string values;
    // Three fields give "VALUES (?1, ?2, ?3)", in the order bind_fields() uses.
    for (size_t i = 0; i < def_.fields.size(); ++i) {
      sql += (i ? ", " : "") + std::string(def_.fields[i].column);
      values += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    int prc = SQLITE_OK;
    sqlite3_stmt* st = f.stmt(sql + ") VALUES (" + values + ")", &prc);
    if (!st) return f.prep_rc(prc);
    f.bind_fields(st);
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return rc;
    recno = sqlite3_last_insert_rowid(f.db);
    // A new record is held by nobody, whatever an old row of its number says.
    sqlite3_stmt* clear = f.stmt("DELETE FROM holds WHERE recno = ?1", &prc);
    if (!clear) return f.prep_rc(prc);
    sqlite3_bind_int64(clear, 1, recno);
    rc = sqlite3_step(clear);
    sqlite3_reset(clear);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  });
  // The new record becomes current only after the commit, so a following put() or remove() acts on
  // it.
  if (code_ == err::kOk) f.current = recno;
}

void DataFile::put() {
  std::lock_guard lock(impl_->mu);
  Impl& f = *impl_;
  if (f.not_open()) return;
  f.heartbeat();
  if (f.current == 0) return f.fail(err::kRecordNotAvailable);
  const int64_t recno = f.current;
  f.write(recno, [&](bool& missing) {
    std::string sql = "UPDATE records SET ";
    for (size_t i = 0; i < def_.fields.size(); ++i)
      sql += (i ? ", " : "") + std::string(def_.fields[i].column) + " = ?" + std::to_string(i + 1);
    // The record number takes the parameter after the fields: ?4 when there are three.
    sql += " WHERE recno = ?" + std::to_string(def_.fields.size() + 1);
    int prc = SQLITE_OK;
    sqlite3_stmt* st = f.stmt(sql, &prc);
    if (!st) return f.prep_rc(prc);
    f.bind_fields(st);
    sqlite3_bind_int64(st, static_cast<int>(def_.fields.size()) + 1, recno);
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return rc;
    // SQLite counts matched rows even if their values stay the same, so 0 means the record is
    // gone, and write() reports kRecordNotFound.
    missing = sqlite3_changes(f.db) == 0;
    if (missing || f.hold_token == 0) return SQLITE_OK;
    return f.drop_token(f.hold_token);
  });
  if (code_ == err::kOk && f.held_recno == recno) f.held_recno = f.hold_token = 0;
}

void DataFile::remove() {
  std::lock_guard lock(impl_->mu);
  Impl& f = *impl_;
  if (f.not_open()) return;
  f.heartbeat();
  if (f.current == 0) return f.fail(err::kRecordNotAvailable);
  const int64_t recno = f.current;
  f.write(recno, [&](bool& missing) {
    int prc = SQLITE_OK;
    sqlite3_stmt* st = f.stmt("DELETE FROM records WHERE recno = ?1", &prc);
    if (!st) return f.prep_rc(prc);
    sqlite3_bind_int64(st, 1, recno);
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return rc;
    missing = sqlite3_changes(f.db) == 0;
    if (missing) return SQLITE_OK;
    // Any hold on the deleted record goes in the same transaction, so no row is left for a number
    // that no longer has a record.
    sqlite3_stmt* clear = f.stmt("DELETE FROM holds WHERE recno = ?1", &prc);
    if (!clear) return f.prep_rc(prc);
    sqlite3_bind_int64(clear, 1, recno);
    rc = sqlite3_step(clear);
    sqlite3_reset(clear);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  });
  if (code_ == err::kOk) {
    if (f.held_recno == recno) f.held_recno = f.hold_token = 0;
    // There is no current record now, but the bounds keep the old key and number, so next() goes
    // on with the record that followed.
    f.current = 0;
  }
}

void DataFile::hold() {
  std::lock_guard lock(impl_->mu);
  if (impl_->not_open()) return;
  // Nothing is locked yet. The hold is taken by the next get(), next() or previous(), on the
  // record it finds.
  impl_->hold_pending = true;
  impl_->ok();
}

void DataFile::release() {
  std::lock_guard lock(impl_->mu);
  Impl& f = *impl_;
  f.hold_pending = false;
  if (!f.db || f.hold_token == 0) return f.ok();
  // Deleting the hold is a write, so the read window ends first. The file lock of open() is not
  // affected.
  f.end_read();
  int rc = f.drop_token(f.hold_token);
  // The token is kept aside so that the row can be deleted later, while the program already counts
  // the hold as ended.
  if (rc != SQLITE_OK) f.stale_token = f.hold_token;
  f.held_recno = f.hold_token = 0;
  if (rc != SQLITE_OK) return f.fail_sql(rc);
  f.ok();
}

int64_t DataFile::pointer() const {
  // 0 when there is no current record.
  return impl_->current;
}

bool DataFile::duplicate() {
  std::lock_guard lock(impl_->mu);
  Impl& f = *impl_;
  if (f.not_open()) return false;
  f.ok();
  // A file without a unique key cannot have duplicates. False is also returned when the read
  // fails, so the caller must look at the error code too.
  if (!def_.key || !def_.key->unique) return false;
  int rc = f.begin_read();
  bool found = false;
  if (rc == SQLITE_OK) {
    int prc = SQLITE_OK;
    sqlite3_stmt* st =
        f.stmt("SELECT 1 FROM records WHERE " + f.keyx + " = ?1 AND recno <> ?2 LIMIT 1", &prc);
    if (!st) {
      rc = f.prep_rc(prc);
    } else {
      // The key is folded and trimmed just as it is stored and indexed. The current record is left
      // out, so a record being changed does not clash with itself. Another station may still add
      // the same key before the write; the unique index then refuses it.
      f.bind_text(st, 1, upper_ascii(column_text(buffer_, def_.key->field)));
      sqlite3_bind_int64(st, 2, f.current);
      rc = sqlite3_step(st);
      found = rc == SQLITE_ROW;
      sqlite3_reset(st);
      if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
    }
  }
  if (rc != SQLITE_OK) {
    f.fail_sql(rc);
    return false;
  }
  return found;
}

}  // namespace parcelo
