// Inside the record file services: the storage format of a data file (one
// table `records`, one index on upper(key column), text columns in UTF-8),
// the checks that a file is one of this program's, and making and
// rebuilding files.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "recfile/internal/record_sql.h"
#include "records/layout.h"
#include "records/status.h"

namespace parcelo::recfile {

// The key as the index holds it ("''" for a file without a key).
std::string key_expr(const FileDef& def);
// The columns every record read selects: recno, the fields, the key.
std::string select_columns(const FileDef& def);

// One record as read: its number, its key value, its buffer image.
struct Row {
  int64_t recno = 0;
  std::string key;
  std::string image;
  // Every raw-bytes field held exactly its width. Another tool may store a
  // shorter or longer value, which no padding makes right (a colour scheme
  // of two bytes): a read of such a row fails with 47.
  bool fits = true;
};
// The row a statement selecting select_columns() is on.
Row read_row(const FileDef& def, sqlite3_stmt* st);
// Binds the buffer's fields to parameters 1..n in layout order, without
// copies: the statement reads the buffer, and `converted` for the values
// that are not plain ASCII, when it runs, so neither may change before.
// (The next use of a cached statement clears its bindings first.)
void bind_fields(sqlite3_stmt* st, const FileDef& def, const Record& buffer,
                 std::vector<std::string>& converted);
// The field's bytes in the buffer itself.
std::string_view field_bytes(const Record& r, int field);
// A text field without trailing blanks, as it is when it is plain ASCII
// (nearly every value, the same in both), else converted into `utf8`.
std::string_view column_text(const Record& r, int field, std::string& utf8);
// The key value of the buffer, as the index compares it.
std::string key_of(const FileDef& def, const Record& buffer);

// Opens `def`'s file at `path` on `c` and checks that it is a data file of this
// program: 2 missing, 5 no permission, 36 not a database or damaged, 47
// other tables, and with `with_index` 46 when the key index is missing,
// unusable or damaged. On failure `c` is closed.
Status connect(Connection& c, const std::string& path, const FileDef& def, bool with_index);

// Makes the empty file with its table and key at `path`; 80 when
// something of that name exists. No station ever sees a half-made file.
Status install(const std::string& path, const FileDef& def);

// Gives the file `from` the name `to` unless something has that name (80,
// a link to nowhere included), so that two installers never both succeed:
// a hard link where `hard_links` and the file system allow (`from` keeps
// its name), else a rename that does not replace.
Code place_file(const std::string& from, const std::string& to, bool hard_links);

// Rebuilds the key index of the file `c` has open (connected without the
// index check), also when the old index's pages are damaged.
Status rebuild_keys(Connection& c, const FileDef& def);

}  // namespace parcelo::recfile
