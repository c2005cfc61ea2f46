// What a test does to a data file behind the record services' back, as
// another tool could have done it, on whichever store the test's directory
// has: rows planted, a check (trigger) that refuses writes, an index
// dropped; and what it reads back that the services do not show (the
// holds, the file's own integrity check).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/layout.h"
#include "support/temp_dir.h"

namespace parcelo::testing {

// Runs `sql` on `def`'s data file: in the SQLite file, or in the
// directory's schema on the server (its search path). The file's table is
// written {T} in `sql` (records in the SQLite file, the file's own table on
// the server). "" when it ran, else "ERROR: ..." with the reason.
std::string file_sql(const TempDir& dir, const FileDef& def, const std::string& sql);

// Plants a check of the file's own that refuses each `event` (INSERT,
// UPDATE) of a row, or only those where `when` holds (of NEW, the row
// written): a trigger, as someone with the store's own tools could add.
// "" when it is in place.
std::string refuse_writes(const TempDir& dir, const FileDef& def, const std::string& event,
                          const std::string& when = "");

// The first value of the first row `sql` gives ("" when none), as the
// column holds it; "ERROR: ..." when it fails.
std::string file_value(const TempDir& dir, const FileDef& def, const std::string& sql);

// The record numbers the holds of `def`'s file name, in order.
std::vector<int64_t> held_records(const TempDir& dir, const FileDef& def);

// A count that grows by one with each transaction that wrote to the file:
// SQLite's file change counter, or on the server the transactions that
// wrote anything (the test server runs nothing else of its own).
int64_t write_commits(const TempDir& dir, const FileDef& def);

// Stations waiting in the queue for `def`'s file (for its write lock, or
// on the server for the file's lock that its writes share).
int writers_waiting(const TempDir& dir, const FileDef& def);

// The store's own check of `def`'s file and its key index: "ok" when whole.
std::string file_integrity(const TempDir& dir, const FileDef& def);

}  // namespace parcelo::testing
