// The server store's holds, which go with the station's connection: a
// killed or forked station, live and quiet holders, the count of held
// records, and a new session that finds the station's old one still there.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "recfile/pg_store.h"
#include "recfile/pg_store_fixture.h"
#include "support/expect_ok.h"
#include "support/pg_server.h"
#include "support/station.h"

namespace parcelo {
namespace {

using testing::ChildStation;
using testing::PgServer;

TEST_F(PgStoreTest, KilledHolderFreesItsHoldAtOnce) {
  Record rec(fed_to_file());
  auto f = shared(fed_to_file(), rec);
  add_name(*f, rec, "hot");
  ChildStation child = holder([](PgFile&, Record&, int, int) {});
  ASSERT_EQ(child.line(), "held");
  child.kill_now();
  // Ten minutes of lock timeout: only the connection's end can free it.
  store->set_lock_timeout_ms(600000);
  ASSERT_OK(f->hold());
  ASSERT_OK(f->get(1));
  rec.set(Rec::R_CITY, "Mine");
  EXPECT_OK(f->put());
}

// A forked station that uses the store it inherited connects anew, as a
// station of its own, and leaves its parent's session alone.
TEST_F(PgStoreTest, ForkedStationMakesAConnectionOfItsOwn) {
  Record rec(fed_to_file());
  auto f = shared(fed_to_file(), rec);
  add_name(*f, rec, "parent's");
  ASSERT_OK(f->hold());
  ASSERT_OK(f->get(1));
  PgStore* inherited = store.get();
  ChildStation child([inherited](int, int out) {
    Record r(fed_to_file());
    PgFile c(*inherited, fed_to_file(), r);
    inherited->set_lock_timeout_ms(200);
    Status st = c.share();
    if (st.ok()) st = c.hold();
    // The parent holds it and stays quiet: after the lock timeout it is
    // this station's.
    if (st.ok()) st = c.get(1);
    ChildStation::say(out, std::to_string(st.number()) + "\n");
    return 0;
  });
  EXPECT_EQ(child.line(), "0");
  EXPECT_EQ(child.wait_exit(), 0);
  EXPECT_EQ(f->put().code(), Code::kRecordHeld);
  EXPECT_OK(f->get(1));
  EXPECT_EQ(store->reconnects(), 0);
}

TEST_F(PgStoreTest, LiveHoldIsWaitedOnAsInTheSqliteFiles) {
  Record rec(fed_to_file());
  auto f = shared(fed_to_file(), rec);
  add_name(*f, rec, "hot");
  store->set_lock_timeout_ms(300);
  {
    // A holder that works on keeps its hold: the waiter gives up.
    ChildStation busy = holder(
        [](PgFile& h, Record&, int, int) {
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
          while (std::chrono::steady_clock::now() < until) h.get(1).ignore();  // beats its hold
        },
        300);
    ASSERT_EQ(busy.line(), "held");
    ASSERT_OK(f->hold());
    EXPECT_EQ(f->get(1).code(), Code::kRecordHeld);
  }
  // A holder that went quiet loses its hold after the lock timeout, and
  // its late write is refused.
  ChildStation idle = holder([](PgFile& h, Record& r, int in, int out) {
    ChildStation::hear(in);
    r.set(Rec::R_CITY, "Late");
    ChildStation::say(out, std::to_string(h.put().number()) + "\n");
  });
  ASSERT_EQ(idle.line(), "held");
  ASSERT_OK(f->hold());
  ASSERT_OK(f->get(1));
  rec.set(Rec::R_CITY, "Waiter");
  ASSERT_OK(f->put());
  idle.send('p');
  EXPECT_EQ(idle.line(), "43");
}

// Holds that come and go before the lock timeout are contention, never a
// reason to give up: the timeout counts from when the waiter first saw the
// very hold in its way, as in the SQLite files. The test makes each hold of
// a live, quiet holder another one, 150 ms apart.
TEST_F(PgStoreTest, AWaiterThroughSuccessiveHoldsIsNotRefused) {
  Record rec(fed_to_file());
  auto f = shared(fed_to_file(), rec);
  add_name(*f, rec, "hot");
  ChildStation live = holder([](PgFile&, Record&, int, int) {});
  ASSERT_EQ(live.line(), "held");
  const ServerPlace p = place;
  ChildStation waiter([p](int, int out) {
    std::unique_ptr<PgStore> s;
    if (!PgStore::open(p, s).ok()) return 1;
    s->set_lock_timeout_ms(300);
    Record r(fed_to_file());
    PgFile w(*s, fed_to_file(), r);
    Status st = w.share();
    if (st.ok()) st = w.hold();
    if (st.ok()) st = w.get(1);
    ChildStation::say(out, std::to_string(st.number()) + "\n");
    return 0;
  });
  PgServer& pg = PgServer::shared();
  for (int i = 0; i < 8; ++i) {
    usleep(150000);
    ASSERT_EQ(pg.query("UPDATE " + place.schema + ".holds SET token = token + 1"), "");
  }
  ASSERT_EQ(pg.query("DELETE FROM " + place.schema + ".holds"), "");
  EXPECT_EQ(waiter.line(), "0");
  EXPECT_EQ(waiter.wait_exit(), 0);
}

// The store's count of held records, which the key wait checks, counts the
// server's holds until each way of ending them.
TEST_F(PgStoreTest, HeldRecordsAreCountedUntilTheHoldEnds) {
  const struct {
    const char* name;
    Status (*end)(PgFile&);
  } cases[] = {
      {"release", [](PgFile& f) { return f.release(); }},
      {"put", [](PgFile& f) { return f.put(); }},
      {"remove", [](PgFile& f) { return f.remove(); }},
      {"close",
       [](PgFile& f) {
         f.close();
         return Status();
       }},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record rec(fed_to_file());
    auto f = shared(fed_to_file(), rec, first);
    first = false;
    const int64_t recno = add_name(*f, rec, "ADAMS");
    ASSERT_EQ(store->records_held(), 0);
    ASSERT_OK(f->hold());
    ASSERT_OK(f->get(recno));
    EXPECT_EQ(store->records_held(), 1);
    EXPECT_OK(c.end(*f));
    EXPECT_EQ(store->records_held(), 0);
  }
}

// The server may keep a lost connection's session, and with it the
// station's lock, until it sees that it is gone. The new session tries the
// lock for the lock timeout and then says so, never hanging the station
// (later operations try once each); once the old session is gone the
// station goes on. (The statement timeout
// only ends a blocking wait for the lock, were there one.)
TEST_F(PgStoreTest, NewSessionWaitsForTheStationsLockOnlyForTheLockTimeout) {
  PgServer& pg = PgServer::shared();
  std::unique_ptr<PgStore> station;
  ASSERT_OK(PgStore::open({place.conninfo + " options='-c statement_timeout=20000'", place.schema},
                          station));
  Record rec(fed_to_file());
  auto f = shared(*station, fed_to_file(), rec, true);
  add_name(*f, rec, "hot");
  const auto key = static_cast<uint64_t>(station->station_key());
  const std::string its_lock =
      "locktype = 'advisory' AND objsubid = 1 AND classid = " + std::to_string(key >> 32) +
      " AND objid = " + std::to_string(key & 0xFFFFFFFFu);
  const auto server_says = [&pg](const std::string& sql, const std::string& want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pg.query(sql) != want && std::chrono::steady_clock::now() < until) usleep(20000);
    return pg.query(sql) == want;
  };
  // The old session's stand-in: it takes the lock the moment the station's
  // session ends, and keeps it until the test says.
  const std::string conninfo = place.conninfo;
  const std::string take =
      "SELECT pg_advisory_lock(" + std::to_string(station->station_key()) + ")";
  ChildStation old_session([conninfo, take](int in, int out) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    PGresult* r = PQexec(c, take.c_str());
    ChildStation::say(out, PQresultStatus(r) == PGRES_TUPLES_OK ? "got\n" : "failed\n");
    PQclear(r);
    ChildStation::hear(in);
    PQfinish(c);
    return 0;
  });
  ASSERT_TRUE(server_says("SELECT count(*) FROM pg_locks WHERE NOT granted AND " + its_lock, "1"));
  ASSERT_EQ(pg.query("SELECT count(pg_terminate_backend(pid)) FROM pg_locks WHERE granted AND " +
                     its_lock),
            "1");
  ASSERT_EQ(old_session.line(), "got");

  station->set_lock_timeout_ms(300);
  for (int i = 0; i < 2; ++i) {
    const Status st = f->get(1);
    EXPECT_EQ(st.code(), Code::kIoError) << st;
    EXPECT_EQ(st.text(), "OLD SESSION STILL OPEN ON SERVER: TRY AGAIN");
  }
  EXPECT_EQ(station->reconnects(), 1) << "made again once";
  old_session.send('q');
  EXPECT_EQ(old_session.wait_exit(), 0);
  ASSERT_TRUE(server_says("SELECT count(*) FROM pg_locks WHERE " + its_lock, "0"));
  ASSERT_OK(f->hold());
  ASSERT_OK(f->get(1));
  rec.set(Rec::R_CITY, "Saved");
  EXPECT_OK(f->put());
  EXPECT_EQ(pg.query("SELECT count(*) FROM pg_locks WHERE granted AND " + its_lock), "1");
}

}  // namespace
}  // namespace parcelo
