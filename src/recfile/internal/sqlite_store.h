// Inside the record file services: the SQLite store. Each data file is a
// database at its DOS name in the data directory, reached through the
// connection (record_sql), checked and made by the storage format
// (record_schema), with the holds (record_holds) and the key-order cursor
// (record_cursor). The operations' contract is the store's (store.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recfile/internal/record_cursor.h"
#include "recfile/internal/record_holds.h"
#include "recfile/internal/record_schema.h"
#include "recfile/internal/record_sql.h"
#include "recfile/store.h"

namespace parcelo::recfile {

class SqliteFile final : public StoreFile {
 public:
  SqliteFile(Session& session, std::string path, const FileDef& def, Record& buffer);
  ~SqliteFile() override { shut(); }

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
  int64_t pointer() const override { return current; }
  bool duplicate() override;

  Status begin_batch() override;
  Status commit_batch() override;
  void abandon_batch() override;
  bool in_batch() const override { return batch; }

 private:
  const FileDef& def;
  Record& buffer;
  const std::string path;
  Connection conn;
  Holds holds;
  Cursor cursor;
  int64_t current = 0;
  const std::string by_recno, key_by_recno, duplicate_sql, insert, update_sql;
  const std::string insert_at;         // with the number given: a batch's adds after its first
  std::vector<std::string> converted;  // bound field values (bind_fields)

  // A batch of adds: begin_batch's write transaction is open (see batch_write).
  bool batch = false;
  Status batch_failure;        // what undid the batch, once something has
  int64_t batch_holds_to = 0;  // no hold row names a record above this one
  int64_t batch_high = 0;      // the highest number a batch added, kept at its commit

  Status fail_sql(Status st);
  bool not_open() const { return !conn.is_open(); }
  void shut();

  using Read = std::function<Status(std::optional<Row>&)>;
  // A read that also holds the row it finds; `none_code` when it finds none.
  Status held_read(const Read& read, Code none_code, bool land);
  // A write of the current record (recno > 0) or of a new one (recno 0).
  // One that `compares` the stored record with an image goes on when this
  // station's hold on it was cleared.
  Status write(int64_t recno, const std::function<Status(bool& missing)>& body,
               bool compares = false);
  Status batch_write(int64_t recno, const std::function<Status(bool& missing)>& body);
  // The status of an add or commit after the batch was undone.
  Status batch_over() const {
    return batch_failure.ok() ? Status(Code::kGeneralFailure) : batch_failure;
  }
  Verdict pass_record(int64_t recno, Wait& w, Status& st, bool compares);
  Status step(bool back);
  bool at_end(bool back);
  // Record `recno` read inside a write: `row` empty when there is none.
  Status read_for_write(int64_t recno, std::optional<Row>& row);
  bool differs_already(int64_t recno, const std::string& expected, std::string& stored);
  // Keeps `recno` as the highest record number ever added.
  Status keep_high(int64_t recno);
  // The buffer written over record `recno` inside a write.
  Status write_buffer(int64_t recno);
  // Record `recno` compared with `expected` and, when equal, the buffer
  // written over it (or the record removed), in one write transaction.
  Status compare_and_write(int64_t recno, const std::string& expected, bool remove, bool& changed);
};

class SqliteStore final : public Store {
 public:
  explicit SqliteStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::unique_ptr<StoreFile> file(const FileDef& def, Record& buffer) override;
  Status install(const FileDef& def) override;
  void set_lock_timeout_ms(int milliseconds) override;
  void defer_read_ends(bool on) override { session_.set_defer_read_ends(on); }
  void end_reads() override { session_.end_all_reads(); }
  int records_held() const override { return session_.held; }

 private:
  std::string path_of(const FileDef& def) const;

  std::filesystem::path dir_;
  Session session_;
};

// Ends the read transaction of an operation as it returns (unless the
// store ends reads at key waits).
struct ReadScope {
  Connection& c;
  ~ReadScope() { c.end_read_unless_deferred(); }
};

}  // namespace parcelo::recfile
