// The store behind the record files: where the data files of one data
// directory live and how their operations are carried out. Callers use
// DataFile (record_file.h); a Store makes one StoreFile per DataFile, and
// the StoreFile does the work on that DataFile's record buffer. The SQLite
// store (one database file per data file in the directory) is the default.
//
// What every store keeps to, so that the callers cannot tell them apart:
// - Codes and texts are those of record_file.h, for the same causes; no
//   operation throws.
// - Opening: share() opens for shared use and never creates. open_exclusive()
//   keeps every other station from writing the file until close() (32 when
//   another station's exclusive open or write goes on for the lock timeout);
//   a station that dies loses it at once. Other stations still read.
// - Records are numbered by the store: add() gives the new record the
//   number pointer() then shows. Rows numbered below 1 are not records.
// - Key order: upper-cased key column as the key index orders it, then
//   record number. set_at_key()/set_at_record() position only; next() and
//   previous() read, 33 past the end.
// - Holds: hold() makes the next read also hold its record, for this
//   station, until put(), remove(), release(), close() or its death. A held
//   read or a write of a record another station holds waits: a hold whose
//   holder is gone is cleared at once, one that shows no sign of life for
//   the lock timeout is cleared, one whose holder works on past it gives
//   43 (the timeout counts from when the waiter first saw that very hold:
//   holds that come and go before it never give 43). A put, update or
//   remove whose own hold was cleared by another station gives 43;
//   compare_and_put() and compare_and_remove() then go on as any write
//   does, since their compare finds a change made meanwhile.
// - Writes of one file take their turns in the order the writers came
//   (no waiter polls for the file's write lock); a turn not come within
//   the lock timeout gives 32.
// - update(), compare_and_put() and compare_and_remove() read and write in
//   one write transaction: no other station's write comes between, no hold
//   row is written, and one commit is made. update() may run its change
//   once per try (each on the record read afresh); a failed update leaves
//   the buffer as it was. put() ends only a hold on the record it writes.
// - Batches: begin_batch() to commit_batch() is one write transaction of
//   adds, all or nothing (see DataFile); other stations see none of it
//   until the commit, and the death of the process undoes it.
// - Read transactions: each operation ends its own before it returns,
//   unless the store defers read ends (then end_reads() ends them all, and
//   any write, hold or wait ends them first). A hold is never kept across
//   a wait for a key (at_key_wait checks it in debug builds).
// - One thread. One Store per data directory per process: its files share
//   the lock timeout, the deferred reads and the count of held records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "records/layout.h"
#include "records/status.h"

namespace parcelo {

class StoreFile {
 public:
  virtual ~StoreFile() = default;

  virtual Status share() = 0;
  virtual Status open_exclusive() = 0;
  virtual void close() = 0;
  virtual Status create() = 0;        // the empty file; 80 when it exists
  virtual Status rebuild_keys() = 0;  // the key index made anew from the records

  virtual Status get(int64_t recno) = 0;
  virtual void set_start() = 0;
  virtual void set_at_key() = 0;  // at the buffer's key value
  virtual Status set_at_record(int64_t recno) = 0;
  virtual Status next() = 0;
  virtual Status previous() = 0;
  virtual bool eof() = 0;  // true too when the look failed
  virtual bool bof() = 0;
  virtual Status skip(int n) = 0;

  virtual Status add() = 0;
  virtual Status put() = 0;
  virtual Status remove() = 0;
  virtual Status update(int64_t recno, const std::function<void(Record&)>& change) = 0;
  // Record `recno` compared with `expected` (a buffer image) and, when they
  // are equal, the buffer written over it, in one write transaction. When
  // they differ nothing is written, `changed` is true and the buffer holds
  // the stored record. 35 when there is none. Record `recno` is then the
  // current record and this station's hold on it (if any) is over.
  virtual Status compare_and_put(int64_t recno, const std::string& expected, bool& changed) = 0;
  // The same for a removal: record `recno` removed only when it equals
  // `expected`; no record is then current. When they differ, as above.
  virtual Status compare_and_remove(int64_t recno, const std::string& expected, bool& changed) = 0;
  // Every record whose key is below the buffer's key value removed in one
  // write transaction (pruning a log); `removed` tells how many. 43 and
  // nothing removed when another station holds one of them.
  virtual Status remove_below_key(int64_t& removed) = 0;
  virtual Status hold() = 0;
  virtual Status release() = 0;
  virtual int64_t pointer() const = 0;
  virtual bool duplicate() = 0;  // false too when the look failed

  virtual Status begin_batch() = 0;
  virtual Status commit_batch() = 0;
  virtual void abandon_batch() = 0;
  virtual bool in_batch() const = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  // A closed file of `def` working on `buffer` (which outlives it).
  virtual std::unique_ptr<StoreFile> file(const FileDef& def, Record& buffer) = 0;
  // Makes the empty file of `def`, creatable or not; 80 when it exists.
  virtual Status install(const FileDef& def) = 0;

  // Wait this long on another station's hold before clearing it, or on
  // its lock of the file before giving up (32).
  virtual void set_lock_timeout_ms(int milliseconds) = 0;
  virtual void defer_read_ends(bool on) = 0;
  virtual void end_reads() = 0;
  // Records held by the files of this store, over all of them.
  virtual int records_held() const = 0;
};

// The SQLite store: each data file a database at its DOS name in `dir`.
std::unique_ptr<Store> make_sqlite_store(const std::filesystem::path& dir);

}  // namespace parcelo
