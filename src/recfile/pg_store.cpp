// The server store's connection and schema: checking where a data
// directory lives, connecting, and making the schema and its tables.
#include "recfile/pg_store.h"

#include <libpq-fe.h>

#include "recfile/internal/pg_conn.h"
#include "recfile/internal/pg_schema.h"
#include "recfile/internal/record_station.h"
#include "records/text.h"

namespace parcelo {

using recfile::PgConn;
using recfile::PgParam;
using recfile::PgRows;

Status check_server_place(const ServerPlace& place) {
  char* error = nullptr;
  PQconninfoOption* opts = PQconninfoParse(place.conninfo.c_str(), &error);
  if (!opts) {
    const std::string why = error ? recfile::reason_in_words(error) : "it cannot be read";
    PQfreemem(error);
    return Status::failed("the server's connection string is not valid: " + why);
  }
  bool password = false;
  for (PQconninfoOption* o = opts; o->keyword; ++o)
    if (std::string_view(o->keyword) == "password" && o->val && *o->val) password = true;
  PQconninfoFree(opts);
  if (password)
    return Status::failed(
        "the server's connection string holds a password; keep it in ~/.pgpass or a service "
        "file instead");
  if (!recfile::valid_schema_name(place.schema))
    return Status::failed(
        "the schema name must be letters, digits and underscores, starting "
        "with a letter or underscore (at most 63)");
  return Status();
}

std::string server_table_name(const FileDef& def) {
  const std::string_view name = def.dos_name.substr(0, def.dos_name.find('.'));
  return lower(name);
}

PgStore::PgStore() : conn_(std::make_unique<PgConn>()) {}
PgStore::~PgStore() = default;

int PgStore::reconnects() const {
  return conn_->reconnects();
}

std::string PgStore::table(const FileDef& def) const {
  return conn_->quote(schema_) + "." + conn_->quote(server_table_name(def));
}

Status PgStore::open(const ServerPlace& place, std::shared_ptr<PgStore>& out) {
  out.reset();
  Status st = check_server_place(place);
  if (!st.ok()) return st;
  std::shared_ptr<PgStore> s(new PgStore());
  s->schema_ = place.schema;
  st = s->conn_->connect(place.conninfo);
  if (!st.ok()) return Status::failed("SERVER: " + st.text());
  PgRows rows;
  st = s->conn_->run("SELECT count(*) FROM pg_namespace WHERE nspname = $1",
                     {PgParam::text(place.schema)}, &rows);
  if (st.ok() && rows.number(0, 0) == 0)
    return Status::failed("SERVER: no schema " + place.schema + " (parcelo-setup --server)");
  if (st.ok())
    st = s->conn_->run(
        "SELECT max(version) FROM " + s->conn_->quote(place.schema) + ".parcelo_version", {},
        &rows);
  if (st.ok() && (rows.null(0, 0) || rows.number(0, 0) != kServerSchemaVersion))
    return Status::failed("SERVER: schema " + place.schema + " is of another version");
  if (!st.ok()) return Status::failed("SERVER: schema " + place.schema + ": " + st.text());
  // The station's key, locked for as long as the connection lasts: a
  // hold naming it is alive exactly while the lock is held.
  s->station_key_ = recfile::new_token();
  const std::string lock =
      "SELECT pg_advisory_lock($1::bigint), set_config('tcp_keepalives_idle', '30', false), "
      "set_config('tcp_keepalives_interval', '10', false), "
      "set_config('tcp_keepalives_count', '3', false)";
  const std::vector<PgParam> params{PgParam::number(s->station_key_)};
  st = s->conn_->run(lock, params);
  if (!st.ok()) return Status::failed("SERVER: " + st.text());
  s->conn_->on_reconnect(lock, params);
  out = std::move(s);
  return Status();
}

Status PgStore::make_schema(const ServerPlace& place) {
  Status st = check_server_place(place);
  if (!st.ok()) return st;
  PgConn c;
  st = c.connect(place.conninfo);
  if (!st.ok()) return Status::failed("SERVER: " + st.text());
  PgRows rows;
  st = c.run("SELECT count(*) FROM pg_namespace WHERE nspname = $1", {PgParam::text(place.schema)},
             &rows);
  if (!st.ok()) return st;
  if (rows.number(0, 0) != 0) return Status(Code::kFileExists);
  st = c.begin();
  for (const std::string& sql : recfile::pg_schema_sql(c, place.schema)) {
    if (st.ok()) st = c.run(sql);
  }
  if (st.ok()) return c.commit();
  c.rollback();
  return st;
}

}  // namespace parcelo
