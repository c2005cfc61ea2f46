// Several stations on one directory, each a real process with its own
// DataFile: holds, abandoned holds, file locks, concurrent updates and
// crashes in the middle of writing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "recfile/record_file.h"
#include "support/both_stores.h"
#include "support/expect_ok.h"
#include "support/recipient_stations.h"
#include "support/station.h"
#include "support/store_sql.h"
#include "support/temp_dir.h"

namespace parcelo {
namespace {

using Clock = std::chrono::steady_clock;
using testing::current_data;
using testing::StoreTest;

using Station = testing::ChildStation;
using testing::holder_station;
// These are pointers to static members of Station, so a child's body can call say and hear like
// free functions without capturing anything.
constexpr auto say = &Station::say;
constexpr auto hear = &Station::hear;

// Each test starts from a FED_TO file this process has created and shared, with record 1 named
// "one" and record 2 named "two", both with city "0". Tests rely on those numbers and on "0" being
// readable as an integer. Other stations run as children with their own Record and DataFile, and
// report back through a pipe in single letters or lines, so the test can order their steps.
class StationsTest : public StoreTest {
 protected:
  StationsTest() : rec(fed_to_file()), file(dir.data(), fed_to_file(), rec) {}
  void SetUp() override {
    StoreTest::SetUp();
    // A skip in the base SetUp ends only that function. Without this check the code below would go
    // on to use a store that is not there.
    if (IsSkipped()) return;
    // Long enough that a success in a test which leaves it alone cannot be put down to the timeout
    // running out. Tests about the timeout itself lower it to 300 ms.
    current_data().set_lock_timeout_ms(30000);
    EXPECT_OK(file.create());
    Status st = file.share();
    EXPECT_EQ(st.number(), 0) << st.text();
    for (const char* name : {"one", "two"}) {
      // The same buffer serves both adds, so it is emptied first to keep fields of "one" out of
      // "two".
      rec.clear();
      rec.set(Rec::R_NAME, name);
      rec.set(Rec::R_CITY, "0");
      EXPECT_OK(file.add());
    }
  }
  // Puts back the two settings that tests change, also when a failed ASSERT has left the test body
  // early.
  ~StationsTest() override {
    current_data().set_lock_timeout_ms(30000);
    current_data().defer_read_ends(false);
  }

  // Reads through the fixture's own file object, so it moves the current record and overwrites
  // rec: values set in rec but not yet put are lost. With no hold() before it this is a plain
  // read, which does not wait for another station's hold.
  std::string city(int64_t recno) {
    Status st = file.get(recno);
    EXPECT_EQ(st.number(), 0) << st.text();
    return rec.trimmed(Rec::R_CITY);
  }

  // Must stay declared before file: members are constructed in this order, and file is given rec
  // as its buffer.
  Record rec;
  DataFile file;
};
// Cases that look at what only the SQLite files have.
class SqliteStationsTest : public StationsTest {};

// Station a reports 'H' once it holds record 1, and writes its text and reports the status when
// sent 'g'. B asks for the same record in between, so its answer shows both that it waited and
// what it then read.
TEST_P(StationsTest, HoldMakesAnotherStationWaitUntilTheWriteEndsIt) {
  Station a = holder_station("from a");
  ASSERT_EQ(a.receive(), 'H');
  Station b([](int, int out) {
    Record r(fed_to_file());
    DataFile f(current_data(), fed_to_file(), r);
    EXPECT_OK(f.share());
    // Said before the hold is asked for, so the silence measured below belongs to B's wait and not
    // to its start.
    say(out, "S");
    EXPECT_OK(f.hold());
    Status f_st = f.get(1);
    say(out, std::to_string(f_st.number()) + " " + r.trimmed(Rec::R_CITY) + "\n");
    EXPECT_OK(f.release());
    return 0;
  });
  ASSERT_EQ(b.receive(), 'S');
  // Plain reads ignore the hold.
  EXPECT_EQ(city(1), "0");
  // A result of -1 means nothing arrived in 300 ms. hold() only asks for the hold; it is the get
  // after it that takes it, and so the get that waits.
  EXPECT_EQ(b.receive(std::chrono::milliseconds(300)), -1) << "B read a held record";
  a.send('g');
  EXPECT_EQ(a.line(), "0");
  // Status 0, then the city: B's read came after A's write. A read made before the wait would have
  // given "0 0".
  EXPECT_EQ(b.line(), "0 from a");
  EXPECT_EQ(b.wait_exit(), 0);
}

TEST_P(StationsTest, HoldOfAKilledStationIsClearedAtOnce) {
  Station a = holder_station("never");
  ASSERT_EQ(a.receive(), 'H');
  // The child is also reaped here, so its process is really gone when the next hold meets what it
  // left behind.
  a.kill_now();
  const auto start = Clock::now();
  EXPECT_OK(file.hold());
  Status st = file.get(1);
  ASSERT_EQ(st.number(), 0) << st.text();
  // Not by waiting the (30 s) lock timeout.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  rec.set(Rec::R_CITY, "mine");
  st = file.put();
  EXPECT_EQ(st.number(), 0) << st.text();
  EXPECT_EQ(city(1), "mine");
}

TEST_P(StationsTest, StalledHolderIsClearedAfterTheLockTimeoutAndItsLateWriteRefused) {
  current_data().set_lock_timeout_ms(300);
  Station a = holder_station("late");
  ASSERT_EQ(a.receive(), 'H');
  // A stopped process still exists, so its hold cannot be cleared as a dead station's is; only the
  // 300 ms timeout can end it.
  kill(a.pid(), SIGSTOP);
  EXPECT_OK(file.hold());
  Status st = file.get(1);
  ASSERT_EQ(st.number(), 0) << st.text();
  rec.set(Rec::R_CITY, "newer");
  st = file.put();
  ASSERT_EQ(st.number(), 0) << st.text();
  // The station wakes believing it still holds record 1. Nobody holds the record by now, yet its
  // put must fail with kRecordHeld, or "late" would overwrite "newer", which it has not seen.
  kill(a.pid(), SIGCONT);
  a.send('g');
  EXPECT_EQ(a.line(), std::to_string(Status(Code::kRecordHeld).number()));
  EXPECT_EQ(city(1), "newer");
}

// A holder that works on (its station reads on, which shows it alive)
// keeps its hold past the lock timeout: the waiter gives up with 43.
TEST_P(StationsTest, HolderThatWorksOnKeepsItsHoldPastTheLockTimeout) {
  current_data().set_lock_timeout_ms(300);
  Station busy([](int, int out) {
    current_data().set_lock_timeout_ms(300);
    Record r(fed_to_file());
    DataFile f(current_data(), fed_to_file(), r);
    EXPECT_OK(f.share());
    EXPECT_OK(f.hold());
    if (!f.get(1).ok()) return 1;
    say(out, "H");
    // Three seconds is ten lock timeouts, so the waiter gives up while this station is still at
    // work. If the loop ended before the waiter's timeout, the hold would go with the station and
    // the waiter's get could succeed.
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < until) {
      // Reading record 2 is enough to show the station alive; its hold on record 1 stays as it
      // was.
      EXPECT_OK(f.get(2));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
  });
  ASSERT_EQ(busy.receive(), 'H');
  EXPECT_OK(file.hold());
  const Status st = file.get(1);
  EXPECT_EQ(st.code(), Code::kRecordHeld) << st.text();
  EXPECT_EQ(st.text(), "RECORD IS ALREADY HELD");
}

TEST_P(SqliteStationsTest, ForeignHoldIsClearedAfterTheLockTimeoutForHoldsAndPlainWrites) {
  // Held from another host: its process cannot be checked, only waited out.
  EXPECT_OK(file.hold());
  EXPECT_OK(file.get(2));
  EXPECT_OK(file.release());  // makes the holds table
  sqlite3* db = nullptr;
  // The relative name needs the data directory to be the working directory. Anywhere else SQLite
  // would make a new empty database, and the INSERTs would fail for want of a holds table.
  sqlite3_open("FED_TO.DAT", &db);
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO holds VALUES (1, 77, 'elsewhere', 'b', 1, 1, 0);"
                         "INSERT INTO holds VALUES (2, 78, 'elsewhere', 'b', 1, 1, 0);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  // Lowered only now, so each of the two rows costs about 300 ms to wait out.
  current_data().set_lock_timeout_ms(300);
  EXPECT_OK(file.hold());
  Status st = file.get(1);
  EXPECT_EQ(st.number(), 0) << st.text();
  EXPECT_OK(file.release());
  // No hold() this time: the read passes over the row for record 2, and it is the put that has to
  // wait it out and clear it.
  EXPECT_OK(file.get(2));
  rec.set(Rec::R_CITY, "plain");
  st = file.put();
  EXPECT_EQ(st.number(), 0) << st.text();
  EXPECT_EQ(city(2), "plain");
}

// open() locks the whole file, where hold() concerns one record. The first part has a working
// station keep the lock until told to stop, the second kills an idle one; this station only shares
// the file and tries to put.
TEST_P(StationsTest, FileLockOfOpenStopsOtherWritersWhileItsStationWorks) {
  Record color(color_file());
  DataFile colors(current_data(), color_file(), color);
  EXPECT_OK(colors.create());
  EXPECT_OK(colors.open());
  color.set(Color::COLOR_PALT, std::string(32, '\1'));
  EXPECT_OK(colors.add());
  colors.close();
  current_data().set_lock_timeout_ms(300);
  // Starts a station that opens the file and says 'L' once it has the lock. A busy one reads until
  // it is sent 's'; the other just blocks until a byte comes or it is killed. A failed open
  // becomes the exit status.
  auto locker = [](bool busy) {
    return Station([busy](int in, int out) {
      Record r(color_file());
      DataFile f(current_data(), color_file(), r);
      Status f_st = f.open();
      if (f_st.number() != 0) return f_st.number();
      say(out, "L");
      // A working station keeps its lock alive; the test says when to stop.
      fcntl(in, F_SETFL, O_NONBLOCK);
      while (busy && hear(in) != 's') {
        EXPECT_OK(f.get(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (!busy) hear(in);
      f.close();
      return 0;
    });
  };
  EXPECT_OK(colors.share());
  EXPECT_OK(colors.get(1));
  {
    Station a = locker(true);
    // The streamed part is evaluated only if the check fails, so wait_exit does not run in the
    // normal case; on failure it shows the status number with which open was refused.
    ASSERT_EQ(a.receive(), 'L') << a.wait_exit();
    color.set(Color::COLOR_PALT, std::string(32, '\2'));
    Status colors_st = colors.put();
    EXPECT_EQ(colors_st.code(), Code::kFileLocked);
    EXPECT_EQ(colors_st.text(), "FILE IS ALREADY LOCKED");
    a.send('s');
    EXPECT_EQ(a.wait_exit(), 0);
    colors_st = colors.put();
    EXPECT_EQ(colors_st.number(), 0) << colors_st.text();
  }
  {
    // With 30 s to wait, the put below succeeds because the dead station's lock is released, not
    // because a short timeout passed.
    current_data().set_lock_timeout_ms(30000);
    Station a = locker(false);
    ASSERT_EQ(a.receive(), 'L');
    a.kill_now();
    color.set(Color::COLOR_PALT, std::string(32, '\3'));
    Status colors_st = colors.put();
    EXPECT_EQ(colors_st.number(), 0) << colors_st.text();
  }
  EXPECT_OK(colors.get(1));
  EXPECT_EQ(color.get(Color::COLOR_PALT), std::string(32, '\3'));
}

// A read keeps the other stations from committing while its transaction
// lasts. A tool or test that reads and then does nothing must not hold them
// up; a program that ends its reads at each key wait holds them up until
// then, and its own writes end its reads first.
TEST_P(StationsTest, ReadsNeverKeepAnotherStationWaitingBeyondTheirUse) {
  // Rewrites record 2 on each 'w' and reports the code of the put.
  Station writer([](int in, int out) {
    // Set inside the child, so it applies to the writer alone; this process keeps 30 s.
    current_data().set_lock_timeout_ms(3000);
    Record r(fed_to_file());
    DataFile f(current_data(), fed_to_file(), r);
    EXPECT_OK(f.share());
    // Each 'w' asks for one write and any other byte ends the loop, which is what the 'q' at the
    // end is for. The counter makes each stored city differ from the last.
    for (int n = 0; hear(in) == 'w'; ++n) {
      EXPECT_OK(f.get(2));
      r.set(Rec::R_CITY, std::to_string(n));
      Status f_st = f.put();
      say(out, std::to_string(f_st.number()) + "\n");
    }
    return 0;
  });
  struct Case {
    const char* what;
    std::function<Status()> read;
  };
  // eof and bof give true only past the end or when the look failed.
  const Status past_end(Code::kRecordNotAvailable);
  // Each case leaves the station just after one kind of read. Those that move relative to a
  // position call set_start first, so no case depends on where the one before it stopped.
  const std::vector<Case> cases = {
      {"get", [&] { return file.get(1); }},
      {"set_start, next",
       [&] {
         file.set_start();
         return file.next();
       }},
      {"eof",
       [&] {
         file.set_start();
         return file.eof() ? past_end : Status();
       }},
      {"bof",
       [&] {
         file.set_start();
         return file.bof() ? past_end : Status();
       }},
      {"set_at_record", [&] { return file.set_at_record(1); }},
      {"skip",
       [&] {
         file.set_start();
         return file.skip(1);
       }},
  };
  for (const Case& c : cases) {
    const Status st = c.read();
    ASSERT_EQ(st.number(), 0) << c.what;
    // This process now does nothing but wait for the answer. A read transaction left open by the
    // case would keep the writer from committing, and the line would not be "0".
    writer.send('w');
    EXPECT_EQ(writer.line(), "0") << c.what;
  }

  // From here on reads stay open until end_reads or a write of this station, as in a program that
  // shows a page and then waits for a key.
  current_data().defer_read_ends(true);
  file.set_start();
  EXPECT_OK(file.next());
  EXPECT_OK(file.next());
  writer.send('w');
  // The server's reads never keep a writer out.
  if (sqlite()) {
    EXPECT_EQ(writer.receive(std::chrono::milliseconds(300)), -1) << "wrote during the page";
  }
  // The writer has used some 300 ms of its 3 s, so the put that was blocked goes through once the
  // reads end; it is not a second attempt.
  current_data().end_reads();
  EXPECT_EQ(writer.line(), "0");

  // This station's own write, from another file object, ends its reads.
  Record other_rec(fed_to_file());
  DataFile other(current_data(), fed_to_file(), other_rec);
  EXPECT_OK(other.share());
  file.set_start();
  EXPECT_OK(file.next());
  EXPECT_OK(other.get(1));
  other_rec.set(Rec::R_CITY, "mine");
  // The reads made through file are still open here. If this put did not end them, the station
  // would be waiting for itself.
  Status other_st = other.put();
  EXPECT_EQ(other_st.number(), 0) << other_st.text();
  EXPECT_OK(file.get(1));
  EXPECT_EQ(rec.trimmed(Rec::R_CITY), "mine");
  // The get just above opened a read again, since ending reads is still deferred.
  current_data().end_reads();
  writer.send('q');
  EXPECT_EQ(writer.wait_exit(), 0);
}

// The exclusive open of COLOR.DAT: while one station has it open the others
// read it but neither write it nor open it; a station killed while holding
// it frees it at once, one that stalls costs the others the lock timeout.
TEST_P(StationsTest, OpenColourFileShutsOutOtherWritersUntilItsHolderClosesOrDies) {
  Record color(color_file());
  DataFile colors(current_data(), color_file(), color);
  EXPECT_OK(colors.create());
  EXPECT_OK(colors.open());
  color.set(Color::COLOR_PALT, std::string(32, '\1'));
  EXPECT_OK(colors.add());
  colors.close();
  // Opens COLOR.DAT, says 'L', closes on 'c'.
  auto holder = [] {
    return Station([](int in, int out) {
      Record r(color_file());
      DataFile f(current_data(), color_file(), r);
      Status f_st = f.open();
      if (f_st.number() != 0) return f_st.number();
      say(out, "L");
      // The 99 sets a station that heard something else, such as a closed pipe, apart from one
      // that closed in good order.
      if (hear(in) != 'c') return 99;
      f.close();
      return 0;
    });
  };
  // Fills the palette anew on each call, because a get in between reloads color from the file. The
  // put goes to record 1, made current by the get(1) below.
  auto store = [&](char value) {
    color.set(Color::COLOR_PALT, std::string(32, value));
    return colors.put();
  };
  EXPECT_OK(colors.share());
  EXPECT_OK(colors.get(1));

  current_data().set_lock_timeout_ms(300);
  {
    Station a = holder();
    ASSERT_EQ(a.receive(), 'L') << a.wait_exit();
    EXPECT_EQ(store('\2').code(), Code::kFileLocked);
    // A second record and file object, so that a refused open is tested apart from the refused put
    // and leaves colors as it was.
    Record other(color_file());
    DataFile second(current_data(), color_file(), other);
    Status second_st = second.open();
    EXPECT_EQ(second_st.code(), Code::kFileLocked);
    EXPECT_EQ(second_st.text(), "FILE IS ALREADY LOCKED");
    Status colors_st = colors.get(1);
    EXPECT_EQ(colors_st.number(), 0) << "reading goes on";
    // Still the first value: the refused put of '\2' left nothing in the file.
    EXPECT_EQ(color.get(Color::COLOR_PALT), std::string(32, '\1'));
    a.send('c');
    EXPECT_EQ(a.wait_exit(), 0);
    const Status stored = store('\2');
    EXPECT_EQ(stored.number(), 0) << stored.text();
  }
  {
    // Stopped, not dead: its lock stays, and the others give up after the timeout.
    Station a = holder();
    ASSERT_EQ(a.receive(), 'L');
    kill(a.pid(), SIGSTOP);
    // Unlike a record hold, which a waiter clears once the timeout has passed, the file lock of a
    // stalled station is not taken over: the put fails instead.
    EXPECT_EQ(store('\3').code(), Code::kFileLocked);
    // The station must run again before it can hear 'c'; left stopped, it would not exit and
    // wait_exit would have nothing to collect.
    kill(a.pid(), SIGCONT);
    a.send('c');
    EXPECT_EQ(a.wait_exit(), 0);
  }
  {
    // Set before the children start, so the writer waits with 30 s as well.
    current_data().set_lock_timeout_ms(30000);
    Station a = holder();
    ASSERT_EQ(a.receive(), 'L');
    Station writer([](int, int out) {
      Record r(color_file());
      DataFile f(current_data(), color_file(), r);
      EXPECT_OK(f.share());
      EXPECT_OK(f.get(1));
      r.set(Color::COLOR_PALT, std::string(32, '\4'));
      // Sent just before the put, so the 300 ms of silence that follows is the put waiting for the
      // lock.
      say(out, "S");
      Status f_st = f.put();
      say(out, std::to_string(f_st.number()) + "\n");
      return 0;
    });
    ASSERT_EQ(writer.receive(), 'S');
    EXPECT_EQ(writer.receive(std::chrono::milliseconds(300)), -1) << "wrote while it was open";
    a.kill_now();
    // Within the 30 s lock timeout, or the put would have failed with 32.
    EXPECT_EQ(writer.line(), "0");
    EXPECT_EQ(writer.wait_exit(), 0);
  }
  EXPECT_OK(colors.get(1));
  EXPECT_EQ(color.get(Color::COLOR_PALT), std::string(32, '\4'));
}

// Six stations each add 1 to the same number 15 times, so the city must go from "0" to "90". Two
// stations that read the same value would leave it lower.
TEST_P(StationsTest, ConcurrentHoldReadComparePutNeverLosesAnUpdate) {
  constexpr int kStations = 6, kRounds = 15;
  current_data().set_lock_timeout_ms(20000);
  std::vector<std::unique_ptr<Station>> stations;
  for (int s = 0; s < kStations; ++s) {
    stations.push_back(std::make_unique<Station>([](int, int) {
      Record r(fed_to_file());
      DataFile f(current_data(), fed_to_file(), r);
      Status f_st = f.share();
      if (f_st.number() != 0) return 1;
      // done counts only puts that succeeded. A put refused with kRecordHeld lost its hold, so the
      // round starts over with a new hold and a fresh read; putting the old sum again could undo
      // another station's increment. The exit codes 1, 2 and 3 tell a failed share, get and put
      // apart.
      for (int done = 0; done < kRounds;) {
        EXPECT_OK(f.hold());
        f_st = f.get(1);
        if (f_st.number() != 0) return 2;
        r.set(Rec::R_CITY, std::to_string(std::stoi(r.trimmed(Rec::R_CITY)) + 1));
        f_st = f.put();
        if (f_st.number() == 0) {
          ++done;
        } else if (f_st.code() != Code::kRecordHeld) {
          return 3;
        }
      }
      return 0;
    }));
  }
  for (auto& s : stations) EXPECT_EQ(s->wait_exit(), 0);
  EXPECT_EQ(city(1), std::to_string(kStations * kRounds));
}

// update() reads and writes in one transaction: it waits for another
// station's hold as a put does and changes what that station stored, and
// mixed with held read-compare-puts no increment is lost.
TEST_P(StationsTest, UpdateWaitsForHoldsAndNeverLosesAnUpdate) {
  // The file has two records, so 7 does not exist: update must report that, leave no record
  // current and, as the get after it shows, not create one.
  Status st = file.update(7, [](Record& r) { r.set(Rec::R_CITY, "x"); });
  EXPECT_EQ(st.code(), Code::kRecordNotFound);
  EXPECT_EQ(file.pointer(), 0);
  st = file.get(7);
  EXPECT_EQ(st.code(), Code::kRecordNotFound) << "update added a record";

  {
    Station a = holder_station("from a");
    ASSERT_EQ(a.receive(), 'H');
    Station b([](int, int out) {
      Record r(fed_to_file());
      DataFile f(current_data(), fed_to_file(), r);
      EXPECT_OK(f.share());
      say(out, "S");
      // Neither hold nor get comes first: update finds the record by number and hands the function
      // what is stored at the time of writing.
      Status f_st =
          f.update(1, [](Record& r) { r.set(Rec::R_CITY, r.trimmed(Rec::R_CITY) + " +b"); });
      say(out, std::to_string(f_st.number()) + " " + std::to_string(f.pointer()) + "\n");
      return 0;
    });
    ASSERT_EQ(b.receive(), 'S');
    EXPECT_EQ(b.receive(std::chrono::milliseconds(300)), -1) << "B wrote a held record";
    a.send('g');
    EXPECT_EQ(a.line(), "0");
    // Status 0 and pointer 1: a successful update leaves its record the current one.
    EXPECT_EQ(b.line(), "0 1");
    // Had update read the record before waiting for A, the result would be "0 +b" and A's text
    // would be gone.
    EXPECT_EQ(city(1), "from a +b");
  }

  EXPECT_OK(file.get(1));
  // The increments parse the city with stoi, which would throw on "from a +b".
  rec.set(Rec::R_CITY, "0");
  st = file.put();
  ASSERT_EQ(st.number(), 0) << st.text();
  constexpr int kStations = 6, kRounds = 15;
  current_data().set_lock_timeout_ms(20000);
  std::vector<std::unique_ptr<Station>> stations;
  for (int s = 0; s < kStations; ++s) {
    stations.push_back(std::make_unique<Station>([s](int, int) {
      Record r(fed_to_file());
      DataFile f(current_data(), fed_to_file(), r);
      Status f_st = f.share();
      if (f_st.number() != 0) return 1;
      auto increment = [](Record& r) {
        r.set(Rec::R_CITY, std::to_string(std::stoi(r.trimmed(Rec::R_CITY)) + 1));
      };
      for (int done = 0; done < kRounds;) {
        // Stations 0, 2 and 4 use update and 1, 3 and 5 use hold, get and put, so each way has to
        // respect the other.
        if (s % 2 == 0) {
          EXPECT_OK(f.update(1, increment));
        } else {
          EXPECT_OK(f.hold());
          f_st = f.get(1);
          if (f_st.number() != 0) return 2;
          increment(r);
          f_st = f.put();
        }
        if (f_st.number() == 0) {
          ++done;
        } else if (f_st.code() != Code::kRecordHeld) {
          return 3;
        }
      }
      return 0;
    }));
  }
  for (auto& s : stations) EXPECT_EQ(s->wait_exit(), 0);
  EXPECT_EQ(city(1), std::to_string(kStations * kRounds));
}

// Stations add records as fast as they can and report each name after its add succeeded. All are
// then killed at some arbitrary point of their work, and every name reported must be found in an
// intact file.
TEST_P(StationsTest, KillDuringAWriteStormLosesNoAcknowledgedWrite) {
  constexpr int kStations = 4, kAcksEach = 15;
  std::vector<std::unique_ptr<Station>> stations;
  for (int s = 0; s < kStations; ++s) {
    stations.push_back(std::make_unique<Station>([s](int, int out) {
      Record r(fed_to_file());
      DataFile f(current_data(), fed_to_file(), r);
      EXPECT_OK(f.share());
      // The bound is far beyond what is needed; the stations are meant to be killed while still
      // adding.
      for (int j = 0; j < 1000000; ++j) {
        r.clear();
        // Unique over all stations: "2-17" is the eighteenth add of station 2. A name found later
        // can thus only come from that one add.
        const std::string name = std::to_string(s) + "-" + std::to_string(j);
        r.set(Rec::R_NAME, name);
        r.set(Rec::R_STREET, std::string(31, 'x'));
        Status f_st = f.add();
        // Reported only after add returned success, so a line in the pipe stands for a finished
        // write.
        if (f_st.number() == 0) say(out, name + "\n");
      }
      return 0;
    }));
  }
  std::set<std::string> acked;
  std::map<int, int> per_station;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    // Stays true only in a round where no station was short of its 15 lines, which ends the loop.
    // One line is taken from each station per round, so every one of them is known to be writing
    // before the kill.
    bool all = true;
    for (int s = 0; s < kStations; ++s) {
      if (per_station[s] < kAcksEach) {
        all = false;
        acked.insert(stations[s]->line());
        ++per_station[s];
      }
    }
    if (all) break;
  }
  // All are killed before any is reaped; waiting for each in turn would let the later ones write
  // on alone.
  for (auto& s : stations) kill(s->pid(), SIGKILL);
  for (auto& s : stations) {
    s->kill_now();  // reaps it
    // Acknowledged before the kill but not yet read.
    for (std::string l; !(l = s->line()).empty();) acked.insert(l);
  }
  ASSERT_GE(acked.size(), static_cast<size_t>(kStations * kAcksEach));

  EXPECT_EQ(testing::file_integrity(dir, fed_to_file()), "ok");
  Record stored_rec(fed_to_file());
  DataFile stored_file(current_data(), fed_to_file(), stored_rec);
  ASSERT_OK(stored_file.share());
  std::set<std::string> stored;
  // The scan ends at the first next that fails, whether at the end of the file or on an error; an
  // early stop would show up as missing names below.
  for (stored_file.set_start(); stored_file.next().ok();)
    stored.insert(stored_rec.trimmed(Rec::R_NAME));
  // Checked in this direction only: a station may die between a successful add and its report, so
  // the file may rightly hold names that were not acknowledged.
  for (const std::string& name : acked) EXPECT_TRUE(stored.count(name)) << name;
  // The fixture's file object was in use before the kill, and must still be able to share the file
  // afterwards.
  const Status shared = file.share();
  EXPECT_EQ(shared.number(), 0) << shared.text();
}

INSTANTIATE_TEST_SUITE_P(Stores, StationsTest, testing::kBothStores, testing::store_name);
// These cases write rows into the file through SQLite itself, so they run on that store alone.
INSTANTIATE_TEST_SUITE_P(Stores, SqliteStationsTest, testing::kSqliteOnly, testing::store_name);

}  // namespace
}  // namespace parcelo
