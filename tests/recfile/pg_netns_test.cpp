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
#include "records/text.h"
#include "support/expect_ok.h"
#include "support/netns.h"
#include "support/pg_server.h"
#include "support/station.h"

namespace parcelo {
namespace {

using testing::ChildStation;
using testing::enter_netns;
using testing::NetLab;
using testing::PgServer;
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

  // A station in namespace `i` with its own connection to `place` and
  // FED_TO shared, running `body`. Its lock timeout is far past the test's
  // deadlines: only the end of a session frees a hold in time.
  ChildStation file_station(int i, const ServerPlace& place,
                            const std::function<int(PgFile&, Record&, int in, int out)>& body) {
    return station(i, [place, body](int in, int out) {
      std::unique_ptr<PgStore> s;
      if (!PgStore::open(place, s).ok()) return 1;
      s->set_lock_timeout_ms(60000);
      Record r(fed_to_file());
      PgFile f(*s, fed_to_file(), r);
      if (!f.share().ok()) return 2;
      return body(f, r, in, out);
    });
  }

  // A new schema (reached over the socket) whose FED_TO holds records 1
  // "hot" and 2 "other".
  ServerPlace seeded_place() {
    const ServerPlace local{server->conninfo(), server->fresh_schema()};
    std::unique_ptr<PgStore> store;
    EXPECT_OK(PgStore::make_schema(local));
    EXPECT_OK(PgStore::open(local, store));
    Record rec(fed_to_file());
    PgFile file(*store, fed_to_file(), rec);
    EXPECT_OK(file.create());
    EXPECT_OK(file.share());
    for (const char* name : {"hot", "other"}) {
      rec.clear();
      rec.set(Rec::R_NAME, name);
      EXPECT_OK(file.add());
    }
    return local;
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
  // one tries a new connection. 'q' ends it.
  const std::string info = station_conninfo;
  const auto probe = [info](int in, int out) {
    PGconn* c = PQconnectdb(info.c_str());
    for (char command; (command = ChildStation::hear(in)) != 0 && command != 'q';) {
      PGresult* r = PQexec(c, "SELECT inet_client_addr()");
      const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
      ChildStation::say(out, (ok ? std::string(PQgetvalue(r, 0, 0)) : "failed") + "\n");
      PQclear(r);
      if (!ok) PQreset(c);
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
// its save is stored only when nobody wrote the record meanwhile; else it
// is refused and B's change stays.
TEST_F(NetnsStationsTest, StationCutOffWhileHoldingNeverOverwritesAnotherStationsChange) {
  const struct {
    const char* name;
    bool b_writes_it;
  } cases[] = {{"B writes the held record", true}, {"B writes other records only", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ServerPlace local = seeded_place();
    std::unique_ptr<PgStore> store;
    ASSERT_OK(PgStore::open(local, store));
    Record rec(fed_to_file());
    PgFile file(*store, fed_to_file(), rec);
    ASSERT_OK(file.share());

    const ServerPlace remote{station_conninfo, local.schema};
    ChildStation a = file_station(0, remote, [](PgFile& f, Record& r, int in, int out) {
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

    const bool writes_it = c.b_writes_it;
    ChildStation b = file_station(1, remote, [writes_it](PgFile& f, Record& r, int in, int out) {
      const Status changed = f.update(2, [](Record& x) { x.set(Rec::R_CITY, "From B"); });
      r.clear();
      r.set(Rec::R_NAME, "new");
      const Status added = f.add();
      ChildStation::say(out, "others " + std::to_string(changed.number()) + " " +
                                 std::to_string(added.number()) + "\n");
      if (writes_it) {
        Status st = f.hold();
        if (st.ok()) st = f.get(1);
        r.set(Rec::R_CITY, "From B");
        if (st.ok()) st = f.put();
        ChildStation::say(out, std::to_string(st.number()) + "\n");
      }
      ChildStation::hear(in);
      return 0;
    });
    EXPECT_EQ(b.line(), "others 0 0");
    if (writes_it) {
      EXPECT_EQ(b.line(30s), "0");
    }
    ASSERT_TRUE(server_says_within(sessions_from(0), "0", 30s)) << "A's session never ended";

    ASSERT_OK(lab->restore(0));
    a.send('s');
    const std::string saved = a.line(30s);
    ASSERT_FALSE(saved.empty()) << "A did not answer";
    ASSERT_OK(file.get(1));
    if (writes_it) {
      EXPECT_NE(saved, "0") << "A's save went over B's change";
      EXPECT_EQ(trim(rec.get(Rec::R_CITY)), "From B");
    } else {
      EXPECT_EQ(saved, "0") << "A's save was refused though nobody wrote the record";
      EXPECT_EQ(trim(rec.get(Rec::R_CITY)), "From A");
    }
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
