/*
 * Turns a file's definition into the server's SQL: the key expression, the statements that make
 * the schema, tables and indexes, and the parameters for a record's fields. Text passes through
 * one escaping on its way to the server, keys included, so stored values and search keys compare
 * alike. The checks at the end read the server's catalog into a map and compare it with the names
 * and column order that the builders here produce, so a change to a builder must be matched there.
 */
#include "recfile/internal/pg_schema.h"

#include "recfile/internal/record_schema.h"
#include "recfile/pg_store.h"
#include "records/text.h"

namespace parcelo::recfile {

// Without a key every row gets the same empty text, so ordering by key and then recno comes down
// to recno alone.
std::string pg_key_expr(const FileDef& def) {
  if (!def.key) return "''::text";
  // Like SQLite's upper(): ASCII letters only, then the bytes compared.
  return "(translate(" + std::string(def.fields[def.key->field].column) +
         ", 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ') COLLATE \"C\")";
}

std::string pg_index_name(const FileDef& def) {
  return server_table_name(def) + "_" + std::string(def.key ? def.key->index : "");
}

// PostgreSQL text cannot hold a zero byte, so 0x00 becomes 01 01 and 0x01 becomes 01 02. Byte
// order survives: 0x00 still sorts before 0x01, and both before 0x02.
std::string pg_text(std::string_view value) {
  // The length is given because the literal begins with a zero byte and would otherwise count as
  // empty.
  if (value.find_first_of(std::string_view("\0\x01", 2)) == std::string_view::npos)
    return std::string(value);
  std::string out;
  out.reserve(value.size() + 4);
  for (const char c : value) {
    if (c == '\0' || c == '\x01') {
      out += '\x01';
      out += static_cast<char>(c + 1);
    } else {
      out += c;
    }
  }
  return out;
}

std::string from_pg_text(std::string_view column) {
  if (column.find('\x01') == std::string_view::npos) return std::string(column);
  std::string out;
  out.reserve(column.size());
  for (size_t i = 0; i < column.size(); ++i) {
    const char next = i + 1 < column.size() ? column[i + 1] : ' ';
    if (column[i] == '\x01' && (next == '\x01' || next == '\x02')) {
      out += static_cast<char>(next - 1);
      // The second byte of a pair must not start another: 01 01 02 is 0x00 followed by 0x02, not
      // two pairs.
      ++i;
    } else {
      out += column[i];
    }
  }
  return out;
}

std::string pg_key_of(const FileDef& def, const Record& buffer) {
  return pg_text(key_of(def, buffer));
}

// The parameters follow the order of def.fields, which the INSERT and UPDATE texts number by; the
// caller adds recno itself, before or after them. Bytes fields skip the escaping, since bytea
// takes zero bytes.
std::vector<PgParam> pg_field_params(const FileDef& def, const Record& buffer) {
  std::vector<PgParam> out;
  for (size_t f = 0; f < def.fields.size(); ++f) {
    const int field = static_cast<int>(f);
    if (def.fields[f].type == FieldType::kBytes) {
      out.push_back(PgParam::bytes(field_bytes(buffer, field)));
    } else {
      std::string utf8;
      out.push_back(PgParam::text(pg_text(column_text(buffer, field, utf8))));
    }
  }
  return out;
}

std::vector<std::string> pg_schema_sql(const PgConn& c, const std::string& schema) {
  const std::string s = c.quote(schema);
  return {
      "CREATE SCHEMA " + s,
      "CREATE TABLE " + s + ".parcelo_version (version integer NOT NULL)",
      "INSERT INTO " + s + ".parcelo_version VALUES (" + std::to_string(kServerSchemaVersion) + ")",
      "CREATE TABLE " + s +
          ".holds (tab text NOT NULL, recno bigint NOT NULL, token bigint NOT NULL, station "
          "bigint NOT NULL, beat bigint NOT NULL, PRIMARY KEY (tab, recno))",
  };
}

std::string pg_index_sql(const PgConn& c, const std::string& schema, const FileDef& def) {
  if (!def.key) return "";
  // A unique index leaves recno out: with it, two rows of equal key would count as different and
  // both be let in.
  const std::string table = c.quote(schema) + "." + c.quote(server_table_name(def));
  // A key allowing duplicates is read in key and record number order.
  return std::string("CREATE ") + (def.key->unique ? "UNIQUE " : "") + "INDEX " +
         c.quote(pg_index_name(def)) + " ON " + table + " (" + pg_key_expr(def) +
         (def.key->unique ? "" : ", recno") + ")";
}

std::vector<std::string> pg_table_sql(const PgConn& c, const std::string& schema,
                                      const FileDef& def) {
  const std::string name = server_table_name(def);
  const std::string table = c.quote(schema) + "." + c.quote(name);
  const std::string seq = c.quote(schema) + "." + c.quote(name + "_recno");
  std::string create = "CREATE TABLE " + table + " (recno bigint PRIMARY KEY";
  for (const FieldDef& f : def.fields)
    create += ", " + std::string(f.column) + (f.type == FieldType::kBytes ? " bytea" : " text") +
              " NOT NULL";
  create += ")";
  // The order matters: OWNED BY needs both the sequence and the table, and makes the sequence go
  // when the table is dropped. recno has no default, so each insert must supply its number.
  std::vector<std::string> out{"CREATE SEQUENCE " + seq, create,
                               "ALTER SEQUENCE " + seq + " OWNED BY " + table + ".recno"};
  if (def.key) out.push_back(pg_index_sql(c, schema, def));
  return out;
}

namespace {

// Every table of `schema`, or the one named `only` when it is not empty.
Status tables_of(PgConn& c, const std::string& schema, const std::string& only,
                 std::map<std::string, ServerTable>& out) {
  out.clear();
  PgRows rows;
  // Gives one row per index, or a single row with a null index name for a table that has none.
  // Dropped and system columns are left out.
  Status st = c.run(
      "SELECT c.relname, c.oid::bigint, (SELECT string_agg(attname, ',' ORDER BY attnum) FROM "
      "pg_attribute WHERE attrelid = c.oid AND attnum > 0 AND NOT attisdropped), x.relname, "
      "i.indisvalid, i.indisunique FROM pg_class c JOIN pg_namespace n ON n.oid = "
      "c.relnamespace LEFT JOIN pg_index i ON i.indrelid = c.oid LEFT JOIN pg_class x ON x.oid = "
      "i.indexrelid WHERE n.nspname = $1 AND ($2::text = '' OR c.relname = $2::text) AND c.relkind "
      "= 'r'",
      {PgParam::text(schema), PgParam::text(only)}, &rows);
  for (int r = 0; st.ok() && r < rows.size(); ++r) {
    // A table with several indexes comes back in several rows, which all land in this one entry.
    ServerTable& t = out[rows.text(r, 0)];
    t.oid = rows.number(r, 1);
    t.columns = rows.null(r, 2) ? "" : rows.text(r, 2);
    if (!rows.null(r, 3))
      t.indexes[rows.text(r, 3)] = {rows.text(r, 4) == "t", rows.text(r, 5) == "t"};
  }
  return st;
}

}  // namespace

Status read_tables(PgConn& c, const std::string& schema, std::map<std::string, ServerTable>& out) {
  return tables_of(c, schema, "", out);
}

Status check_table(const std::map<std::string, ServerTable>& tables, const FileDef& def,
                   bool with_index, int64_t& oid) {
  const auto t = tables.find(server_table_name(def));
  if (t == tables.end()) return Status(Code::kFileNotFound);
  // Set before the comparisons, so the caller has the oid even when the answer is kFileMismatch or
  // kRebuildKeys.
  oid = t->second.oid;
  std::string expected = "recno";
  for (const FieldDef& f : def.fields) expected += "," + std::string(f.column);
  // Case is ignored because PostgreSQL folds unquoted column names to lower case; a missing, extra
  // or reordered column is a mismatch.
  if (!equal_ignoring_case(t->second.columns, expected)) return Status(Code::kFileMismatch);
  if (!with_index || !def.key) return Status();
  const auto i = t->second.indexes.find(pg_index_name(def));
  // The pair holds valid, then unique: a plain index where the key is unique asks for a rebuild,
  // as does a missing one.
  const bool fits =
      i != t->second.indexes.end() && i->second.first && i->second.second == def.key->unique;
  return fits ? Status() : Status(Code::kRebuildKeys);
}

Status check_table(PgConn& c, const std::string& schema, const FileDef& def, bool with_index,
                   int64_t& oid) {
  std::map<std::string, ServerTable> tables;
  const Status st = tables_of(c, schema, server_table_name(def), tables);
  return st.ok() ? check_table(tables, def, with_index, oid) : st;
}

}  // namespace parcelo::recfile
