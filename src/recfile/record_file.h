// Record file services: indexed files of fixed-length records, shared by
// several stations on one data directory.
//
// A DataFile is one data file of a data directory (data_directory.h), kept
// by the directory's store (store.h); with the SQLite store it is a
// database at its DOS name in the directory, with one table `records`
// (recno INTEGER PRIMARY KEY, one TEXT column per field) and one index on
// upper(key column). A DataFile works on the program-wide record buffer of
// its file: reads fill it, writes store it.
//
// Every fallible operation returns its Status; none throws. Codes: 2 FILE NOT FOUND, 5 ACCESS
// DENIED, 32 FILE IS ALREADY LOCKED, 33 RECORD NOT AVAILABLE, 35 RECORD NOT FOUND, 36 INVALID DATA
// FILE, 40 CREATES DUPLICATE KEY, 43 RECORD IS ALREADY HELD, 46 KEY FILE MUST BE REBUILT, 47 DATA
// FILE DOES NOT MATCH PROGRAM, 64 SHARING VIOLATION; other failures have codes and texts of their
// own (never an empty text).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "recfile/data_directory.h"
#include "recfile/store.h"
#include "records/layout.h"
#include "records/status.h"

namespace parcelo {

class DataFile {
 public:
  // `buffer` is the file's record buffer; it and `dir` must outlive this
  // object.
  DataFile(DataDirectory& dir, const FileDef& def, Record& buffer);
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Opens for shared use: 2 if missing, 36 not a database, 47 wrong table,
  // 46 key index missing or damaged, 5 no permission. Never creates.
  Status share();
  // Opens with other stations denied writing until close (COLOR.DAT): 32
  // when another station's open or write went on for the lock timeout. The
  // lock goes with the process that holds it. Each write takes it again
  // as it commits; should another station get it first, the write is
  // stored but every later one fails with 32 (none is made unlocked)
  // until the file is opened again.
  Status open();
  void close();
  // Creates the empty file with its table and key index (creatable files only).
  Status create();
  // Rebuilds the key index from the records (works when its pages are damaged).
  Status build();

  // Buffer to blanks and zero patterns / to lowest / to highest values.
  void clear();
  void clear_low();
  void clear_high();

  // Record n into the buffer; 35 when there is none (n = 0 included), and
  // then no record is current. 47 when a raw-bytes field of the record is
  // not its width (another tool wrote it): the buffer is left as it was,
  // and the record is current all the same, so that put can write it anew.
  // Sequences fail with 47 on such a record too.
  Status get(int64_t recno);

  // Key-order sequences (rows numbered below 1, which another tool may have
  // written, are not records and never come up). set_start: before the first record for next, after
  // the last for previous. set_at_key: at the buffer's key value (next gives
  // the first record whose key is not below it, previous the last not above
  // it). set_at_record: at that very record (next or previous returns it).
  void set_start();
  void set_at_key();
  Status set_at_record(int64_t recno);
  Status next();      // 33 past the end
  Status previous();  // 33 past the beginning
  // No record left forward / backward (true too when the look failed: the
  // next step then reports why).
  bool eof();
  bool bof();
  Status skip(int n);  // n = -1: the next `next` returns the last record read again

  // A new record, which becomes current (in a file of many records a deleted
  // record's number never comes back).
  Status add();
  // Rewrites the current record. It ends this station's hold on that
  // record; a hold on another record stays. A failed write leaves the
  // buffer as given (the user's entries), nothing of it stored.
  Status put();
  Status remove();  // deletes the current record
  // Record n read into the buffer, changed by `change` and written back in
  // one write transaction, so that no other station's write comes between
  // the read and the write (and only one synced commit is made). Waits, as
  // put does, while another station holds the record; 35 when there is
  // none. Record n is then the current record. `change` may run more than
  // once: a try that waited for another station's hold reads the record
  // afresh and changes that, and only the last try is written, so it must
  // depend on the record it is given alone. When the write fails, the
  // buffer is as it was before the call and no record is current.
  Status update(int64_t recno, const std::function<void(Record&)>& change);
  // The save of a record form in one write transaction: record n compared
  // with `expected` (the image the form started from) and, only when equal,
  // the buffer written over it. When another station changed it meanwhile
  // nothing is written, `changed` is true and the buffer holds the stored
  // record. 35 when there is none; waits as put does.
  Status compare_and_put(int64_t recno, const std::string& expected, bool& changed);
  // The delete of a record form the same way: record n removed only when it
  // equals `expected`; no record is current afterwards.
  Status compare_and_remove(int64_t recno, const std::string& expected, bool& changed);
  // Removes, in one write transaction, every record whose key is below the
  // buffer's key value (the old end of a log); `removed` tells how many.
  // 43 and nothing removed when another station holds one of them; 33 in
  // a batch. No record is current afterwards.
  Status remove_below_key(int64_t& removed);
  Status hold();  // the next read also holds its record (waits while another station holds it)
  Status release();
  int64_t pointer() const;  // record number of the current record, 0 when none
  // add/put of the buffer would give 40 (false when the look failed: the
  // write then reports why).
  bool duplicate();

  // --- Batch of adds, all or nothing (bulk import) ---
  // begin_batch waits, as a write does, for the file's write lock (which
  // another station's open() also holds), then keeps one write transaction
  // open until commit_batch or abandon_batch. add() calls in between go into
  // it: this DataFile's own reads see the new records, other stations see none
  // of them until commit_batch shows them all at once. Meanwhile other
  // stations' writes wait for the batch (failing with 32 after the lock
  // timeout), and so do their reads once the batch has outgrown SQLite's page
  // cache. abandon_batch, close, the object's end and the death of the process
  // (kill -9 included) undo every add of the batch.
  // An add that fails with 40 refuses only its record; any other failed add
  // undoes the whole batch, and then every later add and commit_batch fail
  // until abandon_batch ends it (the server store sends adds of a key that
  // allows duplicates some hundred a statement: a refusal of its own then
  // comes with a later add or with commit_batch). put, remove and held
  // reads fail with 33 during a batch; a DataFile that holds a record or has the file open()
  // cannot begin one (33). commit_batch: 0 when every add is stored; otherwise
  // nothing is and the batch is over.
  Status begin_batch();
  Status commit_batch();
  void abandon_batch();  // always succeeds; no-op outside a batch
  bool in_batch() const;

  const FileDef& def() const { return def_; }
  Record& buffer() { return buffer_; }

 private:
  const FileDef& def_;
  Record& buffer_;
  std::unique_ptr<StoreFile> file_;
};

// Makes an empty data file of `def` in `dir`, whatever def.creatable says;
// 80 when it exists.
Status install_data_file(DataDirectory& dir, const FileDef& def);

// Gives the finished file `from` of the current directory the name `to`,
// never replacing anything of that name (80, a link to nowhere included),
// so that of two installers only one succeeds. `from` may keep its name as
// well (a hard link); the caller removes it.
Status place_new_file(const std::string& from, const std::string& to);

}  // namespace parcelo
