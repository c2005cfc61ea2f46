// The record files of a data directory kept on a PostgreSQL server.
//
// A data directory is one schema of the server; each data file is one
// table of it named after the file (FED_TO.DAT is table fed_to), with the
// columns of the SQLite files (recno bigint primary key, one text column per
// field, bytea for raw bytes) and the key index on the ASCII-only upper case
// of the key column compared as bytes (COLLATE "C"), the order of the SQLite
// files. Record numbers come from a sequence per table and are never handed
// out twice. Table `parcelo_version` holds the schema's version.
//
// Holds are rows of table `holds`, each naming the station's key; a station
// keeps an advisory lock on its key for as long as its connection lasts, so
// a waiter sees at once that the holder's connection is gone (killed, or
// its host lost once TCP keepalive notices) and clears the hold. A live
// hold is waited on as in the SQLite files: cleared after the lock timeout
// when it did not change, RECORD IS ALREADY HELD when it did. The exclusive
// open is an advisory lock on the file that every write shares.
//
// The operations and their codes are those of DataFile (record_file.h).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recfile/store.h"
#include "records/layout.h"
#include "records/status.h"

namespace parcelo {

namespace recfile {
class PgConn;
class PgRows;
struct PgParam;
// A table of the schema as the server's catalog describes it: its columns
// in order (joined by commas), and each index with whether it is valid and
// unique.
struct ServerTable {
  int64_t oid = 0;
  std::string columns;
  std::map<std::string, std::pair<bool, bool>> indexes;
};
}  // namespace recfile

// Where a data directory's files live on a server: a libpq connection
// string or service ("service=office"), and the schema.
struct ServerPlace {
  std::string conninfo;
  std::string schema;
};

// A connection string libpq cannot read, one that holds a password (they
// belong in ~/.pgpass or a service file), or a schema name that is not plain
// letters, digits and underscores.
Status check_server_place(const ServerPlace& place);

// The version of the schema this program makes and reads.
constexpr int kServerSchemaVersion = 1;

// A file's table to make with a schema, with its records (number and
// buffer image).
struct SeedFile {
  const FileDef* def = nullptr;
  std::vector<std::pair<int64_t, std::string>> records;
};

// One station's connection to the server, shared by the data directory's
// files: their holds and the exclusive open go with it. It connects when
// made and, when that failed, again at each share, whose failure then
// says why in words (the start-up shows it and stops).
class PgStore final : public Store {
 public:
  // `refused`: the place could not be read; every share says so.
  explicit PgStore(ServerPlace place, Status refused = Status());
  ~PgStore() override;
  PgStore(const PgStore&) = delete;
  PgStore& operator=(const PgStore&) = delete;

  // A store that is connected, or the reason in words (a server that
  // cannot be reached or refuses the login, a schema that is missing or of
  // another version).
  static Status open(const ServerPlace& place, std::unique_ptr<PgStore>& out);
  // Makes the schema with its version, its holds and the tables of
  // `files`, their records numbered as given, in one transaction, and checks
  // each table's count; 80 when the schema exists. Nothing is made when
  // anything fails.
  static Status make_schema(const ServerPlace& place, const std::vector<SeedFile>& files = {});

  // Connected, or connects now.
  Status connect();
  recfile::PgConn& conn() { return *conn_; }
  const std::string& schema() const { return place_.schema; }
  // The schema-qualified, quoted name of a file's table.
  std::string table(const FileDef& def) const;
  int64_t station_key() const { return station_key_; }
  // Times the lost connection was made again.
  int reconnects() const;

  // --- Store ---
  std::unique_ptr<StoreFile> file(const FileDef& def, Record& buffer) override;
  Status install(const FileDef& def) override;
  // Also how long a new session after a lost one tries to take the
  // station's lock again.
  void set_lock_timeout_ms(int milliseconds) override;
  void defer_read_ends(bool on) override {
    defer_reads_ = on;
    ++read_epoch;
  }
  void end_reads() override { ++read_epoch; }
  int records_held() const override { return held_; }
  // A share's check of its table. The shares between two key waits (a
  // start's) are answered by one statement about the whole schema, each
  // table's answer once; a key wait or any write forgets it, and a table
  // not found as it must be is looked at again.
  Status check_table(const FileDef& def, int64_t& oid);

  std::chrono::steady_clock::duration lock_timeout() const { return lock_timeout_ms(); }
  std::chrono::milliseconds lock_timeout_ms() const {
    return std::chrono::milliseconds(lock_timeout_ms_);
  }
  // A batch of adds keeps a transaction open on the connection.
  bool in_batch = false;
  // While reads are deferred, a key-order read fetches the rows after it
  // too, and they answer the reads that follow until end_reads() or any
  // write of the store: what the SQLite files' shared read transaction
  // gives between two key waits.
  bool reads_deferred() const { return defer_reads_; }
  int64_t read_epoch = 0;

 private:
  ServerPlace place_;
  std::unique_ptr<recfile::PgConn> conn_;
  Status connected_;
  Status refused_;
  int64_t station_key_ = 0;
  int held_ = 0;  // records held by its files
  friend class PgFile;
  int64_t key_owner_ = 0;  // the process whose key it is
  int lock_timeout_ms_ = 60000;
  bool defer_reads_ = false;
  std::map<std::string, recfile::ServerTable> tables_;
  int64_t tables_epoch_ = -1;
};

// The table name of a data file: its DOS name before the dot, lower case.
std::string server_table_name(const FileDef& def);

class PgFile final : public StoreFile {
 public:
  PgFile(PgStore& store, const FileDef& def, Record& buffer);
  ~PgFile() override;
  PgFile(const PgFile&) = delete;
  PgFile& operator=(const PgFile&) = delete;

  Status share() override;
  Status open_exclusive() override;
  void close() override;
  Status create() override;
  Status rebuild_keys() override;

  Status get(int64_t recno) override;
  void set_start() override;
  void set_at_key() override;
  Status set_at_record(int64_t recno) override;
  Status next() override;
  Status previous() override;
  bool eof() override;
  bool bof() override;
  Status skip(int n) override;

  Status add() override;
  Status put() override;
  Status remove() override;
  Status update(int64_t recno, const std::function<void(Record&)>& change) override;
  Status compare_and_put(int64_t recno, const std::string& expected, bool& changed) override;
  Status compare_and_remove(int64_t recno, const std::string& expected, bool& changed) override;
  Status remove_below_key(int64_t& removed) override;
  Status hold() override;
  Status release() override;
  int64_t pointer() const override { return current_; }
  bool duplicate() override;

  Status begin_batch() override;
  Status commit_batch() override;
  void abandon_batch() override;
  bool in_batch() const override { return batch_; }
  // Makes the empty table of `def`, creatable or not; 80 when it exists.
  Status install();

 private:
  struct Row {
    int64_t recno = 0;
    std::string key;
    std::string image;
    bool fits = true;  // every raw-bytes field held exactly its width
  };
  // A position in a sequence, one per direction (as the SQLite cursor's).
  struct Bound {
    enum Kind { kAll, kNone, kKey, kFrom } kind = kAll;
    std::string key;
    int64_t recno = 0;
    bool operator==(const Bound&) const = default;
  };
  // Rows fetched in one statement from `from` on, in one direction; whole
  // when the sequence ends after them.
  struct Ahead {
    int64_t epoch = -1;
    bool back = false, whole = false;
    Bound from;
    std::vector<Row> rows;
  };
  // What a waiter saw of one blocking hold, judged on its own clock.
  struct Wait {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool seen = false, changed = false;
    int64_t token = 0, beat = 0;
  };
  enum class Verdict { kClear, kWait, kGiveUp };

  recfile::PgConn& conn();
  Status connect();
  std::string holds() const;
  recfile::PgParam file_key() const;
  void set_held(int64_t recno, int64_t token);

  Row read_row(const recfile::PgRows& rows, int i) const;
  std::vector<recfile::PgParam> field_params() const;
  Status read_by_recno(int64_t recno, bool lock, std::optional<Row>& out);
  Status fetch(bool back, std::optional<Row>& out);
  Status fetch_rows(bool back, const Bound& b, int limit, recfile::PgRows& rows);
  bool read_ahead(bool back, const Bound& b, std::optional<Row>& out) const;
  Status step(bool back);
  bool at_end(bool back);
  void land_on(const Row& r);
  Bound key_bound(bool back) const;
  std::string update_sql() const;
  Status compare_and_write(int64_t recno, const std::string& expected, bool remove, bool& changed);
  Status delete_record(int64_t recno, bool& missing);

  // The one write loop: a transaction (sharing the file lock, holding the
  // row of `recno` when it is not 0) around `attempt`, tried again after a
  // pause while `again` is set, and once more when the connection was lost
  // before the commit.
  Status write(int64_t recno, const std::function<Status(bool& again)>& attempt);
  Status write_record(int64_t recno, const std::function<Status(bool& missing)>& body,
                      bool compares = false);
  Status batch_add(const std::function<Status(bool&)>& insert);
  Status queue_for_lock(const std::string& lock);
  bool gathers_adds() const;
  Status gather_add();
  Status send_gathered();
  void fail_batch(const Status& st);
  Status file_lock_shared();
  Verdict pass(int64_t recno, Wait& w, Status& st);
  Verdict pass_record(int64_t recno, Wait& w, Status& st, bool compares);
  Status held_read(const std::function<Status(std::optional<Row>&)>& find, Code none, bool land);
  Status take_hold(int64_t recno, int64_t token);
  Status drop_own_hold();
  void heartbeat();

  PgStore& store_;
  const FileDef& def_;
  Record& buffer_;
  std::string table_, key_, cols_, conn_quoted_schema_;
  int64_t oid_ = 0;
  bool open_ = false, exclusive_ = false, batch_ = false;
  int exclusive_session_ = 0;  // the store's reconnects when the lock was taken
  Status batch_failure_;
  // A batch's adds not yet sent (their numbers and fields, row by row) and
  // the numbers taken for the next ones, the lowest last.
  static constexpr int64_t kGatheredRows = 500;
  std::vector<recfile::PgParam> gathered_;
  std::vector<int64_t> numbers_;
  int64_t block_ = 0;
  int64_t current_ = 0;
  Bound fwd_, bwd_;
  Ahead ahead_;
  bool pending_hold_ = false;
  int64_t held_ = 0, hold_token_ = 0;
  std::chrono::steady_clock::time_point last_beat_;
};

}  // namespace parcelo
