// Stations on other hosts: each in a network namespace of its own, reaching
// the server in a third over a bridge, one of them cut off from the network
// while it holds a record.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "recfile/pg_store.h"
#include "recfile/record_file.h"
#include "records/text.h"
#include "support/expect_ok.h"
#include "support/netns.h"
#include "support/pg_server.h"
#include "support/station.h"
#include "support/temp_dir.h"

namespace parcelo {
namespace {

using testing::ChildStation;
using testing::enter_netns;
using testing::NetLab;
using testing::PgServer;
using testing::TempDir;
using namespace std::chrono_literals;

// Short enough that a lost peer is noticed within seconds on both sides.
const char* const kStationTimeouts =
    " connect_timeout=2 keepalives=1 keepalives_idle=1 keepalives_interval=1"
    " keepalives_count=2 tcp_user_timeout=2000";

class NetnsStationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lab = std::make_unique<NetLab>(2);
    if (!lab->available()) GTEST_SKIP() << lab->why();
    server = PgServer::on_network({lab->server_netns(), lab->server_address(), NetLab::subnet()});
    if (!server->available()) GTEST_SKIP() << server->why();
    station_conninfo = server->tcp_conninfo() + kStationTimeouts;
  }

  // A process in station `i`'s namespace running `body`.
  ChildStation station(int i, const std::function<int(int in, int out)>& body) {
    const std::string ns = lab->station_netns(i);
    return ChildStation([ns, body](int in, int out) {
      if (!enter_netns(ns).ok()) return 3;
      return body(in, out);
    });
  }

  // A station in namespace `i` running `body` on FED_TO of data directory
  // `dir`, as the program opens it: its own store, the one FED_CTL.DAT
  // names. Its lock timeout is `lock_ms`.
  ChildStation file_station(int i, const std::filesystem::path& dir, int lock_ms,
                            const std::function<int(DataFile&, Record&, int in, int out)>& body) {
    return station(i, [dir, lock_ms, body](int in, int out) {
      DataDirectory data(dir);
      data.set_lock_timeout_ms(lock_ms);
      Record r(fed_to_file());
      DataFile f(data, fed_to_file(), r);
      if (!f.share().ok()) return 2;
      return body(f, r, in, out);
    });
  }

  // A new schema whose FED_TO holds records 1 "hot" and 2 "other", and the
  // data directories naming it: `local` over the server's socket for the
  // test, `office` over the bridge for the stations.
  std::string seed(TempDir& local, TempDir& office) {
    const std::string schema = server->fresh_schema();
    EXPECT_OK(PgStore::make_schema({server->conninfo(), schema}));
    EXPECT_OK(testing::name_server_in(local.path(), {server->conninfo(), schema}));
    EXPECT_OK(testing::name_server_in(office.path(), {station_conninfo, schema}));
    DataDirectory data(local.path());
    Record rec(fed_to_file());
    DataFile file(data, fed_to_file(), rec);
    EXPECT_OK(file.create());
    EXPECT_OK(file.share());
    for (const char* name : {"hot", "other"}) {
      rec.clear();
      rec.set(Rec::R_NAME, name);
      EXPECT_OK(file.add());
    }
    return schema;
  }

  // Polls the server (over its socket) until `sql` answers `want`.
  bool server_says_within(const std::string& sql, const std::string& want,
                          std::chrono::seconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      if (server->query(sql) == want) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::string sessions_from(int i) {
    return "SELECT count(*) FROM pg_stat_activity WHERE client_addr = '" + lab->station_address(i) +
           "'";
  }

  // The server is stopped before its namespaces go.
  std::unique_ptr<NetLab> lab;
  std::unique_ptr<PgServer> server;
  std::string station_conninfo;
};

// The harness itself: the server is reached over the bridge from the
// station's own address, a station cut off fails in bounded time instead
// of hanging, and reaches the server again once its network is back.
TEST_F(NetnsStationsTest, StationReachesTheServerOverTheBridgeAndACutOffFailsInTime) {
  // Each '?' asks the server where the station is; after a failure the next
  // one tries a new connection first (when it asks, not when the failure is
  // said: a try then could overlap the network's return). 'q' ends it.
  const std::string info = station_conninfo;
  const auto probe = [info](int in, int out) {
    PGconn* c = PQconnectdb(info.c_str());
    for (char command; (command = ChildStation::hear(in)) != 0 && command != 'q';) {
      if (PQstatus(c) != CONNECTION_OK) PQreset(c);
      PGresult* r = PQexec(c, "SELECT inet_client_addr()");
      const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
      ChildStation::say(out, (ok ? std::string(PQgetvalue(r, 0, 0)) : "failed") + "\n");
      PQclear(r);
    }
    PQfinish(c);
    return 0;
  };
  ChildStation a = station(0, probe);
  ChildStation b = station(1, probe);
  a.send('?');
  EXPECT_EQ(a.line(), lab->station_address(0));
  ASSERT_OK(lab->cut_off(0));
  a.send('?');
  EXPECT_EQ(a.line(20s), "failed");  // the deadline is far above the timeouts
  b.send('?');
  EXPECT_EQ(b.line(), lab->station_address(1));
  a.send('?');  // a new connection cannot be made either
  EXPECT_EQ(a.line(20s), "failed");
  ASSERT_OK(lab->restore(0));
  a.send('?');
  EXPECT_EQ(a.line(20s), lab->station_address(0));
  for (ChildStation* s : {&a, &b}) {
    s->send('q');
    EXPECT_EQ(s->wait_exit(), 0);
  }
}

// Station A holds record 1 as an open form does and is cut off; station B
// goes on: it saves other records and, when it wants record 1 too, waits
// until the server has ended A's session, which frees A's hold (B's own
// lock timeout is far past the test's deadline). When A's network is back
// its save (one compare_and_put, as the record form's) is stored only when
// nobody wrote the record meanwhile; a change of B's is shown to A, and a
// hold B keeps working on refuses it.
TEST_F(NetnsStationsTest, StationCutOffWhileHoldingNeverOverwritesAnotherStationsChange) {
  enum class B { kWritesIt, kOthersOnly, kHoldsIt };
  const struct {
    const char* name;
    B b;
    const char* saved;  // A's answer: its code, and whether it saw a change
    const char* city;   // record 1's afterwards
  } cases[] = {
      {"B writes the held record", B::kWritesIt, "0 changed", "From B"},
      {"B writes other records only", B::kOthersOnly, "0", "From A"},
      {"B holds the record and works on", B::kHoldsIt, "43", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir local, office;
    seed(local, office);
    DataDirectory data(local.path());
    Record rec(fed_to_file());
    DataFile file(data, fed_to_file(), rec);
    ASSERT_OK(file.share());

    // A waits no longer than this on a live hold.
    ChildStation a =
        file_station(0, office.path(), 2000, [](DataFile& f, Record& r, int in, int out) {
          if (!f.hold().ok() || !f.get(1).ok()) return 3;
          const std::string as_read = r.image();
          ChildStation::say(out, "held\n");
          ChildStation::hear(in);
          r.set(Rec::R_CITY, "From A");
          bool changed = false;
          const Status st = f.compare_and_put(1, as_read, changed);
          ChildStation::say(out, std::to_string(st.number()) + (changed ? " changed" : "") + "\n");
          ChildStation::hear(in);
          return 0;
        });
    ASSERT_EQ(a.line(), "held");
    ASSERT_EQ(server->query(sessions_from(0)), "1");  // over the bridge, from A's address
    ASSERT_OK(lab->cut_off(0));

    // A hold B works on beats within A's lock timeout.
    const B what = c.b;
    const int b_lock_ms = what == B::kHoldsIt ? 2000 : 60000;
    ChildStation b =
        file_station(1, office.path(), b_lock_ms, [what](DataFile& f, Record& r, int in, int out) {
          const Status changed = f.update(2, [](Record& x) { x.set(Rec::R_CITY, "From B"); });
          r.clear();
          r.set(Rec::R_NAME, "new");
          const Status added = f.add();
          ChildStation::say(out, "others " + std::to_string(changed.number()) + " " +
                                     std::to_string(added.number()) + "\n");
          if (what == B::kOthersOnly) return ChildStation::hear(in) ? 0 : 4;
          if (what == B::kHoldsIt) ChildStation::hear(in);  // once A's session has ended
          Status st = f.hold();
          if (st.ok()) st = f.get(1);
          if (what == B::kWritesIt) {
            r.set(Rec::R_CITY, "From B");
            if (st.ok()) st = f.put();
          }
          ChildStation::say(out, std::to_string(st.number()) + "\n");
          while (what == B::kHoldsIt && !ChildStation::told(in)) f.get(1).ignore();
          ChildStation::hear(in);
          return 0;
        });
    EXPECT_EQ(b.line(), "others 0 0");
    if (what == B::kWritesIt) {
      EXPECT_EQ(b.line(30s), "0");
    }
    ASSERT_TRUE(server_says_within(sessions_from(0), "0", 30s)) << "A's session never ended";
    if (what == B::kHoldsIt) {
      b.send('h');
      EXPECT_EQ(b.line(), "0");
    }

    ASSERT_OK(lab->restore(0));
    a.send('s');
    const std::string saved = a.line(30s);
    ASSERT_FALSE(saved.empty()) << "A did not answer";
    EXPECT_EQ(saved, c.saved);
    if (what == B::kWritesIt) {
      EXPECT_NE(saved, "0") << "A's save went over B's change";
    } else if (what == B::kOthersOnly) {
      EXPECT_EQ(saved, "0") << "A's save was refused though nobody wrote the record";
    }
    ASSERT_OK(file.get(1));
    EXPECT_EQ(trim(rec.get(Rec::R_CITY)), c.city);
    ASSERT_OK(file.get(2));
    EXPECT_EQ(trim(rec.get(Rec::R_CITY)), "From B");
    for (ChildStation* s : {&a, &b}) {
      s->send('q');
      EXPECT_EQ(s->wait_exit(), 0);
    }
  }
}

}  // namespace
}  // namespace parcelo
