// A page of the recipient list (12 recipients in key order from a locate
// key, each row after a look for the end, as the list fills it) read
// through the server store, against the same rows fetched with
// raw libpq on the same server and table in one statement. The store's
// time is printed as a ratio to libpq's (aim: at most 1.3).
//
// The server is a private one in a temporary directory, started as the
// tests start theirs; without the server's binaries the run says why and
// does nothing.
//
// Full size: build/bench_server_page (100,000 recipients).
// PARCELO_BENCH_SMALL=1: 2,000.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "recfile/pg_store.h"
#include "support/pg_server.h"

namespace parcelo {
namespace {

constexpr int kPage = 12;

struct Server {
  testing::PgServer& pg = testing::PgServer::shared();
  ServerPlace place;
  std::unique_ptr<PgStore> store;
  PGconn* raw = nullptr;
  std::string page_sql;
  bool ok = false;

  explicit Server(int64_t n) {
    if (!pg.available()) {
      std::fprintf(stderr, "no server: %s\n", pg.why().c_str());
      return;
    }
    place = {pg.conninfo(), pg.fresh_schema()};
    SeedFile seed{&fed_to_file(), {}};
    Record rec(fed_to_file());
    for (int64_t i = 1; i <= n; ++i) {
      rec.clear();
      rec.set(Rec::R_NAME, bench::spread_name(i));
      rec.set(Rec::R_COMPANY, "Company " + std::to_string(i));
      rec.set(Rec::R_STREET, std::to_string(i) + " Main St");
      rec.set(Rec::R_CITY, "Springfield");
      rec.set(Rec::R_STATE, "IL");
      rec.set(Rec::R_ZIP, "62701");
      seed.records.emplace_back(i, rec.image());
    }
    Status st = PgStore::make_schema(place, {seed});
    if (st.ok()) st = PgStore::open(place, store);
    if (!st.ok()) {
      std::fprintf(stderr, "schema: %s\n", st.text().c_str());
      return;
    }
    raw = PQconnectdb(place.conninfo.c_str());
    if (PQstatus(raw) != CONNECTION_OK) {
      std::fprintf(stderr, "libpq: %s\n", PQerrorMessage(raw));
      return;
    }
    // What the page needs: every column, from the locate key on, in the
    // key index's order.
    const FileDef& def = fed_to_file();
    std::string cols = "recno";
    for (const FieldDef& f : def.fields) cols += ", " + std::string(f.column);
    // The key index's expression, as the store makes it.
    const std::string key =
        "(translate(r_name, 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ') COLLATE "
        "\"C\")";
    page_sql = "SELECT " + cols + " FROM " + store->table(def) + " WHERE recno >= 1 AND " + key +
               " >= $1 ORDER BY " + key + ", recno LIMIT " + std::to_string(kPage);
    ok = true;
  }
  ~Server() {
    if (raw) PQfinish(raw);
  }
};

// The locate keys, a different one each page so no page is the last one's.
std::string locate_key(int64_t i) {
  std::string k;
  k.push_back(static_cast<char>('A' + i % 26));
  k.push_back(static_cast<char>('A' + i / 26 % 26));
  return k;
}

void store_page(benchmark::State& state, Server& s) {
  Record rec(fed_to_file());
  PgFile f(*s.store, fed_to_file(), rec);
  if (!f.share().ok()) {
    state.SkipWithError("share");
    return;
  }
  // As the program reads between two key waits, and as the list fills
  // its page: a look for the end, then the step.
  s.store->defer_read_ends(true);
  int64_t i = 0, rows = 0;
  for (auto _ : state) {
    rec.clear();
    rec.set(Rec::R_NAME, locate_key(i++));
    f.set_at_key();
    for (int r = 0; r < kPage && !f.eof() && f.next().ok(); ++r) {
      benchmark::DoNotOptimize(rec.image());
      ++rows;
    }
    s.store->end_reads();
  }
  s.store->defer_read_ends(false);
  state.counters["rows"] = static_cast<double>(rows) / state.iterations();
}

void libpq_page(benchmark::State& state, Server& s) {
  int64_t i = 0, rows = 0;
  for (auto _ : state) {
    const std::string k = locate_key(i++);
    const char* values[1] = {k.c_str()};
    PGresult* r = PQexecParams(s.raw, s.page_sql.c_str(), 1, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      state.SkipWithError(PQresultErrorMessage(r));
      PQclear(r);
      return;
    }
    for (int row = 0; row < PQntuples(r); ++row) {
      for (int c = 0; c < PQnfields(r); ++c) benchmark::DoNotOptimize(PQgetvalue(r, row, c));
      ++rows;
    }
    PQclear(r);
  }
  state.counters["rows"] = static_cast<double>(rows) / state.iterations();
}

}  // namespace
}  // namespace parcelo

int main(int argc, char** argv) {
  using namespace parcelo;
  const int64_t n = std::getenv("PARCELO_BENCH_SMALL") ? 2000 : 100000;
  benchmark::Initialize(&argc, argv);
  Server s(n);
  if (!s.ok) return s.pg.available() ? 1 : 0;
  benchmark::RegisterBenchmark("page/libpq", [&s](benchmark::State& st) {
    libpq_page(st, s);
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("page/store", [&s](benchmark::State& st) {
    store_page(st, s);
  })->Unit(benchmark::kMicrosecond);
  bench::Times report;
  benchmark::RunSpecifiedBenchmarks(&report);
  std::printf("\npage of %d on %lld recipients: store / libpq = %.2f (aim: at most 1.3)\n", kPage,
              static_cast<long long>(n), report.ratio("page/store", "page/libpq"));
  benchmark::Shutdown();
  return 0;
}
