// Inside the record file services: the server store's tables, their key
// index and the checks that a table is one of this program's.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "recfile/internal/pg_conn.h"
#include "recfile/pg_store.h"
#include "records/layout.h"
#include "records/status.h"

namespace parcelo::recfile {

// The key as the index holds it: the key column with a to z made A to Z
// and nothing else changed, compared byte by byte ("''" for no key).
std::string pg_key_expr(const FileDef& def);

// The key index's name, which must be unique in the schema: the table's
// name, "_", the SQLite file's index name (fed_to_r_name_key).
std::string pg_index_name(const FileDef& def);

// A text field's value as its column holds it. PostgreSQL text cannot hold
// a zero byte (a printer code may need one): it is kept as bytes 01 01, and
// a byte 01 as 01 02; nothing else changes, so a value without them reads
// the same and byte order (the key order) stays as in the SQLite files.
std::string pg_text(std::string_view value);
// The value back from its column (a lone 01 that another tool wrote stays).
std::string from_pg_text(std::string_view column);
// The buffer's key value as the key index holds it.
std::string pg_key_of(const FileDef& def, const Record& buffer);

// The buffer's fields as the parameters $1..$n of a write, in layout order.
std::vector<PgParam> pg_field_params(const FileDef& def, const Record& buffer);

// The statements that make a schema: itself, its version and its holds.
std::vector<std::string> pg_schema_sql(const PgConn& c, const std::string& schema);
// The statements that make a file's empty table, its sequence and its key.
std::vector<std::string> pg_table_sql(const PgConn& c, const std::string& schema,
                                      const FileDef& def);
// The statement that makes a file's key index.
std::string pg_index_sql(const PgConn& c, const std::string& schema, const FileDef& def);

// Checks a file's table: 2 missing, 47 other columns, and with
// `with_index` 46 when the key index is missing or not valid. `oid` is the
// table's, which names its file lock.
Status check_table(PgConn& c, const std::string& schema, const FileDef& def, bool with_index,
                   int64_t& oid);
// The same from what read_tables found.
Status check_table(const std::map<std::string, ServerTable>& tables, const FileDef& def,
                   bool with_index, int64_t& oid);
// What check_table looks at, for every table of the schema in one
// statement, by table name.
Status read_tables(PgConn& c, const std::string& schema, std::map<std::string, ServerTable>& out);

}  // namespace parcelo::recfile
