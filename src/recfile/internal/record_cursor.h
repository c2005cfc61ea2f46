// Inside the record file services: the key-order cursor of one open file,
// behind next/previous/eof/bof/skip.
//
// The position is a bound per direction; stepping lands on a row, which
// becomes both bounds. From a row a direction reads in two phases: the rows
// of the row's key after (before) its record number, then the rows of
// higher (lower) keys. The phase's statement stays open while the read
// transaction lasts, so that consecutive steps do not seek again; once the
// transaction ends the next step seeks from the bound. Rows numbered below
// 1 are not records of the program (another tool may have written them)
// and are passed over.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "recfile/internal/record_schema.h"
#include "recfile/internal/record_sql.h"
#include "records/layout.h"
#include "records/status.h"

namespace parcelo::recfile {

struct Bound {
  enum Kind {
    kAll,   // every record
    kNone,  // no record
    kKey,   // the records of `key` after (before) `recno`, then the higher (lower) keys
    kFrom,  // every record of `key`, then the higher (lower) keys
  } kind = kAll;
  std::string key;
  int64_t recno = 0;

  static Bound all() { return Bound{}; }
  static Bound none() { return Bound{kNone, "", 0}; }
  static Bound at(std::string key, int64_t recno) { return Bound{kKey, std::move(key), recno}; }
  static Bound from(std::string key) { return Bound{kFrom, std::move(key), 0}; }
};

class Cursor {
 public:
  Cursor(Connection& c, const FileDef& def);
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // A new position: `forward` for next, `backward` for previous.
  void set(Bound forward, Bound backward);
  // The position at the buffer's key value, for one direction; lowest
  // values are before every record, highest values after every one.
  Bound key_bound(const Record& buffer, bool back) const;
  // The row after (before) the position; empty past the end. The caller
  // lands on it before it fetches again.
  Status fetch(bool back, std::optional<Row>& out);
  // Moves the position onto `r`.
  void land_on(const Row& r);
  // Whether no row is left after (before) the position. The row found is
  // kept for the next fetch while the transaction lasts.
  Status at_end(bool back, bool& end);
  // Forgets the open statement and the rows looked ahead.
  void reset();

 private:
  struct Open {
    bool valid = false;
    bool back = false;
    int phase = 0;  // of a kKey bound: 0 its own key, 1 the keys beyond
    uint64_t gen = 0, epoch = 0;
    Bound from;
    sqlite3_stmt* st = nullptr;
  };
  struct Ahead {
    bool has = false;
    uint64_t epoch = 0;
    std::optional<Row> row;
  };
  Status start(bool back);
  Status open_phase(int phase);

  Connection& c_;
  const FileDef& def_;
  std::string sql_[2][4];  // [back][kAll, kKey phase 0, kKey phase 1, kFrom]
  Bound fwd_, bwd_;
  uint64_t gen_ = 0;  // changes with every new position
  Open cur_;
  Ahead ahead_[2];
};

}  // namespace parcelo::recfile
