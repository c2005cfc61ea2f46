// The server store's connection and schema: checking where a data
// directory lives, connecting, and making the schema and its tables.
#include "recfile/pg_store.h"

#include <libpq-fe.h>
#include <unistd.h>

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
    return Status::failed("the connection string is not valid: " + why);
  }
  bool password = false;
  for (PQconninfoOption* o = opts; o->keyword; ++o)
    if (std::string_view(o->keyword) == "password" && o->val && *o->val) password = true;
  PQconninfoFree(opts);
  if (password)
    return Status::failed("the connection string holds a password: use ~/.pgpass or a service");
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

PgStore::PgStore(ServerPlace place, Status refused)
    : place_(std::move(place)), conn_(std::make_unique<PgConn>()), refused_(std::move(refused)) {
  connect().ignore();  // a failure is said again by each share
}
PgStore::~PgStore() = default;

void PgStore::set_lock_timeout_ms(int milliseconds) {
  lock_timeout_ms_ = std::max(0, milliseconds);
  conn_->set_session_bound(lock_timeout_ms());
}

int PgStore::reconnects() const {
  return conn_->reconnects();
}

std::string PgStore::table(const FileDef& def) const {
  return conn_->quote(place_.schema) + "." + conn_->quote(server_table_name(def));
}

Status PgStore::open(const ServerPlace& place, std::unique_ptr<PgStore>& out) {
  out = std::make_unique<PgStore>(place);
  Status st = out->connect();
  if (!st.ok()) out.reset();
  return st;
}

Status PgStore::check_table(const FileDef& def, int64_t& oid) {
  if (tables_epoch_ != read_epoch) {
    tables_.clear();
    if (recfile::read_tables(*conn_, place_.schema, tables_).ok()) tables_epoch_ = read_epoch;
  }
  // Each table's answer is used once: a second share of a file looks anew.
  const auto found = tables_.find(server_table_name(def));
  if (tables_epoch_ == read_epoch && found != tables_.end()) {
    const bool fits = recfile::check_table(tables_, def, true, oid).ok();
    tables_.erase(found);
    if (fits) return Status();
  }
  return recfile::check_table(*conn_, place_.schema, def, true, oid);
}

std::unique_ptr<StoreFile> PgStore::file(const FileDef& def, Record& buffer) {
  return std::make_unique<PgFile>(*this, def, buffer);
}

Status PgStore::install(const FileDef& def) {
  Record buffer(def);
  return PgFile(*this, def, buffer).install();
}

Status PgStore::connect() {
  if (!refused_.ok()) return refused_;
  if (conn_->is_open() && connected_.ok()) return Status();
  Status st = check_server_place(place_);
  if (st.ok()) st = conn_->connect(place_.conninfo);
  if (!st.ok()) return connected_ = Status::failed("SERVER: " + st.text());
  const std::string& schema = place_.schema;
  PgRows rows;
  // The version first: one statement when all is well; the schema's
  // absence is asked about only when it failed.
  st = conn_->run("SELECT max(version) FROM " + conn_->quote(schema) + ".parcelo_version", {},
                  &rows);
  if (st.ok() && (rows.null(0, 0) || rows.number(0, 0) != kServerSchemaVersion)) {
    st = Status::failed("SERVER: schema " + schema + " is of another version");
  } else if (!st.ok()) {
    const Status failed = st;
    st = conn_->run("SELECT count(*) FROM pg_namespace WHERE nspname = $1", {PgParam::text(schema)},
                    &rows);
    if (st.ok() && rows.number(0, 0) == 0)
      st = Status::failed("SERVER: no schema " + schema + " (parcelo-setup --server)");
    else if (st.ok())
      st = Status::failed("SERVER: schema " + schema + ": " + failed.text());
  }
  if (st.ok()) {
    // The station's key, locked for as long as the connection lasts: a
    // hold naming it is alive exactly while the lock is held. Keepalive
    // times of our own, unless the server's configuration or the
    // connection string sets them. A forked child is a station of its own.
    if (station_key_ == 0 || key_owner_ != getpid()) station_key_ = recfile::new_token();
    key_owner_ = getpid();
    // The lock is only tried: on a new session after a lost one the server
    // may still keep the old one, which holds it, until it sees it gone.
    const std::string lock =
        "SELECT pg_try_advisory_lock($1::bigint), (SELECT count(set_config(name, v, false)) "
        "FROM (VALUES ('tcp_keepalives_idle', '30'), ('tcp_keepalives_interval', '10'), "
        "('tcp_keepalives_count', '3')) AS d(name, v) JOIN pg_settings USING (name) "
        "WHERE source = 'default')";
    st = conn_->keep_in_session(lock, {PgParam::number(station_key_)}, lock_timeout_ms());
    if (!st.ok()) st = Status::failed("SERVER: " + st.text());
  }
  if (!st.ok()) conn_->close();
  return connected_ = st;
}

namespace {

// One file's table with its records, their numbers kept, and its count
// checked, inside the caller's transaction.
Status seed_table(PgConn& c, const std::string& schema, const SeedFile& seed) {
  const FileDef& def = *seed.def;
  Status st;
  for (const std::string& sql : recfile::pg_table_sql(c, schema, def))
    if (st.ok()) st = c.run(sql);
  const std::string table = c.quote(schema) + "." + c.quote(server_table_name(def));
  std::string insert = "INSERT INTO " + table + " (recno";
  std::string values = "$1";
  for (size_t i = 0; i < def.fields.size(); ++i) {
    insert += ", " + std::string(def.fields[i].column);
    values += ", $" + std::to_string(i + 2);
  }
  insert += ") VALUES (" + values + ")";
  Record rec(def);
  int64_t high = 0;
  for (const auto& [recno, image] : seed.records) {
    if (!st.ok()) break;
    rec.set_image(image);
    std::vector<PgParam> params{PgParam::number(recno)};
    for (PgParam& p : recfile::pg_field_params(def, rec)) params.push_back(std::move(p));
    st = c.run(insert, params);
    high = std::max(high, recno);
  }
  PgRows rows;
  if (st.ok() && high > 0)
    st = c.run("SELECT setval($1, $2::bigint)",
               {PgParam::text(c.quote(schema) + "." + c.quote(server_table_name(def) + "_recno")),
                PgParam::number(high)});
  if (st.ok()) st = c.run("SELECT count(*) FROM " + table, {}, &rows);
  if (st.ok() && rows.number(0, 0) != static_cast<int64_t>(seed.records.size()))
    st = Status::failed(std::string(def.dos_name) + ": " + std::to_string(rows.number(0, 0)) +
                        " records on the server, not " + std::to_string(seed.records.size()));
  if (st.ok() || st.code() == Code::kFailed) return st;
  return Status(st.code(), std::string(def.dos_name) + ": " + st.text());
}

}  // namespace

Status PgStore::make_schema(const ServerPlace& place, const std::vector<SeedFile>& files) {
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
  for (const SeedFile& seed : files)
    if (st.ok()) st = seed_table(c, place.schema, seed);
  if (st.ok()) return c.commit();
  c.rollback();
  return st;
}

}  // namespace parcelo
