// The server store's own cases against the private test server (what it
// shares with the SQLite files runs on both in the record file tests): key
// order as the SQLite files have it, read-ahead rows, record numbers,
// a forked station's own connection, a restarted server, and where a data
// directory may name its server.
#include "recfile/pg_store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "recfile/internal/pg_conn.h"
#include "recfile/record_file.h"
#include "recfile/server_place.h"
#include "support/expect_ok.h"
#include "support/pg_server.h"
#include "support/station.h"
#include "support/temp_dir.h"

namespace parcelo {
namespace {

using testing::ChildStation;
using testing::PgServer;
using testing::TempDir;

class PgStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PgServer& pg = PgServer::shared();
    if (!pg.available()) GTEST_SKIP() << pg.why();
    place = {pg.conninfo(), pg.fresh_schema()};
    ASSERT_OK(PgStore::make_schema(place));
    ASSERT_OK(PgStore::open(place, store));
    store->set_lock_timeout_ms(5000);
  }

  // A shared file of `def` on `s`, its table made first when `make`.
  static std::unique_ptr<PgFile> shared(PgStore& s, const FileDef& def, Record& rec, bool make) {
    auto f = std::make_unique<PgFile>(s, def, rec);
    if (make) {
      EXPECT_OK(f->create());
    }
    EXPECT_OK(f->share());
    return f;
  }
  std::unique_ptr<PgFile> shared(const FileDef& def, Record& rec, bool make = true) {
    return shared(*store, def, rec, make);
  }

  // A new record with `name` in its key field.
  static int64_t add_name(PgFile& f, Record& rec, const std::string& name) {
    rec.clear();
    rec.set(rec.def().key->field, name);
    EXPECT_OK(f.add());
    return f.pointer();
  }

  ServerPlace place;
  std::unique_ptr<PgStore> store;
};

// The names, in bytes of code page 437: case, blanks before digits before
// letters, and characters above 127 (ü 0x81, é 0x82, Ä 0x8E, É 0x90, ñ
// 0xA4, ß 0xE1), which no case change may touch.
const std::vector<std::string> kNames = {
    "smith", "SMITH", "Smith ", "Zo\x89", "zz",
    "\x8E"
    "pfel",
    "apple",
    "\xA4"
    "andu",
    "10 Downing", " lead",
    "\x90"
    "mile",
    "a b", "a-b", "\xE1", "M\x81ller", "MULLER", "m\x82tro", "Metro", "~tilde", "_under", "{brace}",
    // Zero and 01 bytes, kept otherwise on the server.
    std::string("\0lead", 5), std::string("a\0b", 3), std::string("a\x01", 2),
    std::string("a\x01\x01", 3), std::string("a\x02", 2), ""};

std::vector<int64_t> walk_sqlite(DataFile& f, bool back) {
  std::vector<int64_t> out;
  f.set_start();
  while ((back ? f.previous() : f.next()).ok()) out.push_back(f.pointer());
  return out;
}

std::vector<int64_t> walk_pg(PgFile& f, bool back) {
  std::vector<int64_t> out;
  f.set_start();
  while ((back ? f.previous() : f.next()).ok()) out.push_back(f.pointer());
  return out;
}

TEST_F(PgStoreTest, KeyOrderIsTheSqliteFilesOrder) {
  TempDir dir;
  Record lite_rec(fed_to_file()), pg_rec(fed_to_file());
  DataFile lite(dir.data(), fed_to_file(), lite_rec);
  ASSERT_OK(lite.create());
  ASSERT_OK(lite.share());
  auto pg = shared(fed_to_file(), pg_rec);
  for (const std::string& name : kNames) {
    lite_rec.clear();
    lite_rec.set(Rec::R_NAME, name);
    ASSERT_OK(lite.add());
    EXPECT_EQ(add_name(*pg, pg_rec, name), lite.pointer());
  }
  // Deferred reads read rows ahead: more names than one read fetches.
  for (const bool deferred : {false, true}) {
    store->defer_read_ends(deferred);
    for (const bool back : {false, true}) {
      const std::vector<int64_t> order = walk_sqlite(lite, back);
      ASSERT_EQ(order.size(), kNames.size());
      EXPECT_EQ(walk_pg(*pg, back), order) << (back ? "backward" : "forward");
    }
  }
  store->defer_read_ends(false);
  // Positioned at a key value, and at a record, both go on alike.
  for (const std::string& key : std::vector<std::string>{"SMITH", "m", "\x8E", "zzz", "", " ",
                                                         std::string("a\0", 2), "a\x01"}) {
    for (const bool back : {false, true}) {
      lite_rec.clear();
      lite_rec.set(Rec::R_NAME, key);
      pg_rec.clear();
      pg_rec.set(Rec::R_NAME, key);
      lite.set_at_key();
      pg->set_at_key();
      const Status a = back ? lite.previous() : lite.next();
      const Status b = back ? pg->previous() : pg->next();
      EXPECT_EQ(a.code(), b.code()) << "at " << key;
      if (a.ok()) {
        EXPECT_EQ(pg->pointer(), lite.pointer()) << "at " << key;
      }
    }
  }
  ASSERT_OK(lite.set_at_record(2));
  ASSERT_OK(pg->set_at_record(2));
  ASSERT_OK(lite.skip(3));
  ASSERT_OK(pg->skip(3));
  ASSERT_OK(lite.next());
  ASSERT_OK(pg->next());
  EXPECT_EQ(pg->pointer(), lite.pointer());
  EXPECT_EQ(pg_rec.image(), lite_rec.image());
}

// Rows read ahead answer only until the reads end or the station writes:
// then a sequence sees every station's records again.
TEST_F(PgStoreTest, RowsReadAheadGoWithTheEndOfReadsAndWithAWrite) {
  Record rec(fed_to_file()), other_rec(fed_to_file());
  auto f = shared(fed_to_file(), rec);
  for (const char* name : {"A", "C", "E"}) add_name(*f, rec, name);
  std::unique_ptr<PgStore> other;
  ASSERT_OK(PgStore::open(place, other));
  auto o = shared(*other, fed_to_file(), other_rec, false);
  store->defer_read_ends(true);
  auto walk = [&] {
    std::string names;
    for (f->set_start(); f->next().ok();) names += rec.trimmed(Rec::R_NAME);
    return names;
  };
  EXPECT_EQ(walk(), "ACE");
  add_name(*o, other_rec, "B");
  store->end_reads();
  EXPECT_EQ(walk(), "ABCE");
  add_name(*f, rec, "D");  // this station's own write
  EXPECT_EQ(walk(), "ABCDE");
  // Stepping on from a row read ahead, after another station's add.
  f->set_start();
  ASSERT_OK(f->next());
  add_name(*o, other_rec, "AA");
  store->end_reads();
  ASSERT_OK(f->next());
  EXPECT_EQ(rec.trimmed(Rec::R_NAME), "AA");
  store->defer_read_ends(false);
}

TEST_F(PgStoreTest, RecordsComeBackAsStoredAndNumbersAreNeverHandedOutTwice) {
  Record rec(fed_to_file());
  auto f = shared(fed_to_file(), rec);
  // Quotes, a statement and code page 437 text are values, never SQL.
  const std::string name = "O'Br\x82n\"; DROP";
  add_name(*f, rec, name);
  rec.set(Rec::R_CITY, "x'); DELETE FROM holds; --");
  ASSERT_OK(f->put());
  const std::string image = rec.image();
  rec.clear();
  ASSERT_OK(f->get(1));
  EXPECT_EQ(rec.image(), image);
  EXPECT_EQ(add_name(*f, rec, "b"), 2);
  EXPECT_EQ(add_name(*f, rec, "c"), 3);
  ASSERT_OK(f->remove());
  EXPECT_EQ(add_name(*f, rec, "d"), 4) << "the deleted record's number came back";
  // Raw bytes: the colour table, every byte value.
  Record colours(color_file());
  auto c = shared(color_file(), colours);
  std::string table(32, '\0');
  for (int i = 0; i < 32; ++i) table[i] = static_cast<char>(i * 8 + 7);
  colours.set(0, table);
  ASSERT_OK(c->add());
  colours.clear();
  ASSERT_OK(c->get(1));
  EXPECT_EQ(colours.get(0), table);
  // A file of one record has it as number 1 again once it is deleted.
  ASSERT_OK(c->remove());
  ASSERT_OK(c->add());
  EXPECT_EQ(c->pointer(), 1);
}

TEST_F(PgStoreTest, ShareFindsMismatchedAndKeylessTablesAndBuildMendsTheKey) {
  PgServer& pg = PgServer::shared();
  Record rec(fed_to_file());
  auto f = shared(fed_to_file(), rec);
  add_name(*f, rec, "b");
  add_name(*f, rec, "a");
  ASSERT_EQ(pg.query("DROP INDEX " + place.schema + ".fed_to_r_name_key"), "");
  EXPECT_EQ(f->share().code(), Code::kRebuildKeys);
  ASSERT_OK(f->rebuild_keys());
  ASSERT_OK(f->share());
  EXPECT_EQ(walk_pg(*f, false), (std::vector<int64_t>{2, 1}));
  ASSERT_EQ(pg.query("ALTER TABLE " + place.schema + ".fed_to ADD COLUMN extra text"), "");
  EXPECT_EQ(f->share().code(), Code::kFileMismatch);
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

// The recipients' adds in a batch are sent some hundred a statement: a read
// in the batch sees every one, other stations none until the commit, and a
// row the server refuses undoes the whole batch, whether its statement goes
// with a later add or with the commit.
TEST_F(PgStoreTest, BatchOfManyAddsIsSeenInKeyOrderAndAllOrNothing) {
  Record rec(fed_to_file());
  auto f = shared(fed_to_file(), rec);
  std::unique_ptr<PgStore> other_store;
  ASSERT_OK(PgStore::open(place, other_store));
  Record other_rec(fed_to_file());
  auto other = shared(*other_store, fed_to_file(), other_rec, false);
  ASSERT_OK(f->begin_batch());
  std::set<int64_t> numbers;
  for (int i = 1203; i > 0; --i) numbers.insert(add_name(*f, rec, "N" + std::to_string(10000 + i)));
  EXPECT_EQ(numbers.size(), 1203u);
  EXPECT_EQ(*numbers.begin(), 1);
  ASSERT_OK(f->get(*numbers.rbegin()));
  EXPECT_EQ(rec.trimmed(Rec::R_NAME), "N10001");
  EXPECT_TRUE(other->eof());
  ASSERT_OK(f->commit_batch());
  const std::vector<int64_t> walked = walk_pg(*other, false);
  ASSERT_EQ(walked.size(), 1203u);
  EXPECT_EQ(walked.front(), *numbers.rbegin());
  EXPECT_EQ(std::set<int64_t>(walked.begin(), walked.end()), numbers);
  // A rule of the test's own on the table, so that the server refuses a row.
  ASSERT_EQ(PgServer::shared().query("ALTER TABLE " + place.schema +
                                     ".fed_to ADD CHECK (r_name <> 'refused') NOT VALID"),
            "");
  for (const int more : {3, 700}) {
    SCOPED_TRACE(more);
    ASSERT_OK(f->begin_batch());
    rec.clear();
    rec.set(Rec::R_NAME, "refused");
    Status st = f->add();
    for (int i = 0; i < more && st.ok(); ++i) {
      rec.set(Rec::R_NAME, "M" + std::to_string(i));
      st = f->add();
    }
    if (st.ok()) st = f->commit_batch();
    f->abandon_batch();
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(walk_pg(*other, false).size(), 1203u);
  }
}

TEST_F(PgStoreTest, ServerRestartedDuringARunIsConnectedToAgain) {
  Record rec(fed_to_file());
  auto f = shared(fed_to_file(), rec);
  add_name(*f, rec, "before");
  ASSERT_TRUE(PgServer::shared().restart()) << PgServer::shared().why();
  ASSERT_OK(f->get(1));
  EXPECT_EQ(rec.trimmed(Rec::R_NAME), "before");
  EXPECT_EQ(add_name(*f, rec, "after"), 2);
  ASSERT_TRUE(PgServer::shared().restart());
  ASSERT_OK(f->hold());
  ASSERT_OK(f->get(2));
  EXPECT_OK(f->put());
  EXPECT_GE(store->reconnects(), 2);
  // The server ends the connection mid-edit: the save goes through on a
  // new one, the hold still the station's own.
  ASSERT_OK(f->hold());
  ASSERT_OK(f->get(1));
  ASSERT_EQ(PgServer::shared().query("SELECT count(pg_terminate_backend(pid)) FROM "
                                     "pg_stat_activity WHERE backend_type = 'client backend' "
                                     "AND pid <> pg_backend_pid()"),
            "1");
  rec.set(Rec::R_CITY, "Saved");
  ASSERT_OK(f->put());
  rec.clear();
  ASSERT_OK(f->get(1));
  EXPECT_EQ(rec.trimmed(Rec::R_CITY), "Saved");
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

// The exclusive open goes with the station's session. When the server ends
// that session the lock is gone, and another station may have had it
// since: every write is refused (32) until the file is opened again, never
// made without the lock.
TEST_F(PgStoreTest, ExclusiveOpenLostWithTheSessionRefusesWritesUntilOpenedAgain) {
  Record rec(color_file());
  auto f = shared(color_file(), rec);
  ASSERT_OK(f->add());
  store->set_lock_timeout_ms(300);
  PgFile mine(*store, color_file(), rec);
  ASSERT_OK(mine.open_exclusive());
  ASSERT_OK(mine.get(1));
  rec.set(Color::COLOR_PALT, std::string(32, '\1'));
  ASSERT_OK(mine.put());
  ASSERT_EQ(PgServer::shared().query("SELECT count(pg_terminate_backend(pid)) FROM "
                                     "pg_stat_activity WHERE backend_type = 'client backend' "
                                     "AND pid <> pg_backend_pid()"),
            "1");
  const ServerPlace p = place;
  ChildStation other([p](int, int out) {
    std::unique_ptr<PgStore> s;
    if (!PgStore::open(p, s).ok()) return 1;
    Record r(color_file());
    PgFile c(*s, color_file(), r);
    ChildStation::say(out, std::to_string(c.open_exclusive().number()) + "\n");
    return 0;
  });
  EXPECT_EQ(other.line(), "0") << "the lock went with the session";
  EXPECT_EQ(other.wait_exit(), 0);
  rec.set(Color::COLOR_PALT, std::string(32, '\2'));
  EXPECT_EQ(mine.put().code(), Code::kFileLocked);
  EXPECT_EQ(mine.put().code(), Code::kFileLocked) << "a later write made without the lock";
  ASSERT_OK(f->get(1));
  EXPECT_EQ(rec.get(Color::COLOR_PALT), std::string(32, '\1'));
  ASSERT_OK(mine.open_exclusive());
  ASSERT_OK(mine.get(1));
  rec.set(Color::COLOR_PALT, std::string(32, '\3'));
  EXPECT_OK(mine.put());
  ASSERT_OK(f->get(1));
  EXPECT_EQ(rec.get(Color::COLOR_PALT), std::string(32, '\3'));
}

// A connect is bounded even when the connection string sets no bound (a
// server whose host is gone would hold the station for the system's TCP
// timeout), and libpq's own places for the setting win over the default.
TEST_F(PgStoreTest, ConnectsAreBoundedUnlessTheConnectionsOwnPlacesSetTheBound) {
  const std::string base = place.conninfo;
  struct Case {
    std::string conninfo;
    std::string added;  // the default given to libpq, "" for none
  };
  const std::vector<Case> cases = {
      {base, std::string(recfile::kConnectTimeoutSeconds)},
      {base + " connect_timeout=3", ""},
      {"service=office", ""},
      {"postgresql:///x?connect_timeout=5", ""},
      {"postgresql:///x", std::string(recfile::kConnectTimeoutSeconds)},
      {"not a connection string", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(recfile::connect_timeout_default(c.conninfo), c.added) << c.conninfo;

  // What the connection ends up with: the default, or the string's own.
  for (const auto& [conninfo, want] : std::vector<std::pair<std::string, std::string>>{
           {base, std::string(recfile::kConnectTimeoutSeconds)},
           {base + " connect_timeout=3", "3"}}) {
    std::unique_ptr<PgStore> s;
    ASSERT_OK(PgStore::open({conninfo, place.schema}, s));
    EXPECT_EQ(s->conn().option("connect_timeout"), want) << conninfo;
  }
}

TEST_F(PgStoreTest, StoreOpenSaysWhyItCannotUseTheServer) {
  struct Case {
    ServerPlace where;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"host=/nonexistent/dir dbname=postgres", place.schema}, "SERVER: "},
      {{place.conninfo, "no_such_schema"}, "no schema no_such_schema"},
      {{place.conninfo + " password=secret", place.schema}, "password"},
      {{"service=x password = 'a b'", place.schema}, "password"},
      {{"host='unclosed", place.schema}, "not valid"},
      {{place.conninfo, "bad\"name"}, "schema name"},
      {{place.conninfo, ""}, "schema name"},
      {{place.conninfo, "1abc"}, "schema name"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<PgStore> s;
    const Status st = PgStore::open(c.where, s);
    EXPECT_FALSE(st.ok()) << c.where.conninfo << " / " << c.where.schema;
    EXPECT_NE(st.text().find(c.says), std::string::npos) << st.text();
    EXPECT_EQ(st.text().find('\n'), std::string::npos) << st.text();
    EXPECT_FALSE(s);
  }
  EXPECT_EQ(PgStore::make_schema(place).code(), Code::kFileExists);
}

// FED_CTL.DAT names the server in a second table; without it nothing changes.
TEST(ServerPlaceTest, ReadFromTheOptionsFileOnlyWhenItNamesOneServer) {
  TempDir dir;
  const std::filesystem::path ctl = dir / "FED_CTL.DAT";
  std::optional<ServerPlace> place;
  EXPECT_OK(read_server_place(ctl, place));  // no file: the SQLite store says so
  EXPECT_FALSE(place);
  ASSERT_OK(install_data_file(dir.data(), fed_ctl_file()));
  EXPECT_OK(read_server_place(ctl, place));
  EXPECT_FALSE(place);
  const ServerPlace office{"service=office", "branch_2"};
  ASSERT_OK(write_server_place(ctl, office));
  EXPECT_EQ(write_server_place(ctl, office).code(), Code::kFileExists);
  ASSERT_OK(read_server_place(ctl, place));
  ASSERT_TRUE(place);
  EXPECT_EQ(place->conninfo, office.conninfo);
  EXPECT_EQ(place->schema, office.schema);
  EXPECT_FALSE(write_server_place(dir / "x", {"host=h password=p", "s"}).ok());
  // Rows another tool wrote: a password, two servers, none.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"UPDATE server SET conninfo = 'host=h password=p'", "password"},
      {"INSERT INTO server VALUES ('service=b', 'b')", "one server"},
      {"DELETE FROM server", "one server"},
  };
  for (const auto& [sql, says] : rows) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(ctl.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           ("DELETE FROM server; INSERT INTO server VALUES ('service=a', "
                            "'a'); " +
                            sql)
                               .c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const Status st = read_server_place(ctl, place);
    EXPECT_NE(st.text().find(says), std::string::npos) << sql << ": " << st;
    EXPECT_FALSE(place);
  }
  // Never read through a link.
  ASSERT_EQ(symlink(ctl.c_str(), (dir / "LINK.DAT").c_str()), 0);
  EXPECT_OK(read_server_place(dir / "LINK.DAT", place));
  EXPECT_FALSE(place);
}

}  // namespace
}  // namespace parcelo
