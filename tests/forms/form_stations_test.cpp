// Two stations on one data directory: the second station is a real child
// process with its own connection, acting while the first one's form is
// open. Also a write that the file refuses.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "forms/form_fixture.h"
#include "lists/recipient_form.h"
#include "lists/sender_forms.h"
#include "support/expect_ok.h"

namespace parcelo::testing {
namespace {

using Stations = FormTest;

// Runs `change` on record `recno` of `def` in a child process with its own
// connection; fails the test unless the child's operations succeeded.
void other_station(const FileDef& def, int64_t recno,
                   const std::function<Status(DataFile&)>& change) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Record r(def);
    DataFile f(current_data(), def, r);
    Status f_st = f.share();
    if (f_st.ok()) f_st = f.get(recno);
    if (f_st.ok()) f_st = change(f);
    // No destructors: the parent's connections were inherited.
    if (f_st.number() != 0)
      fprintf(stderr, "other station: %d %s\n", f_st.number(), f_st.text().c_str());
    _exit(f_st.number() == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other station failed";
}

// How many holds the file's holds table names, as another station sees it.
std::string holds_in(const char* file) {
  sqlite3* db = nullptr;
  std::string out = "no answer";
  if (sqlite3_open(file, &db) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM holds", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      out = std::to_string(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

const std::map<int, std::string> kAcme = {{Fed::F_NAME, "ACME"}, {Fed::F_CITY, "BOSTON"}};

TEST_F(Stations, ChangeByAnotherStationIsShownAndTheSecondSaveStores) {
  plant(fed_from_file(), {kAcme});
  term.at_key(0, [] {
    other_station(fed_from_file(), 1, [](DataFile& f) {
      f.buffer().set(Fed::F_CITY, "CHICAGO");
      return f.put();
    });
  });
  Snapshot conflict;
  term.push(key::kEnter);
  term.push_text("ZENITH");
  term.push(key::kCtrlEnter);
  term.at_key(8, [&] { conflict = term.screen(); });
  term.push(key::kEnter);
  term.push_text("ZENITH");
  term.push(key::kCtrlEnter);
  int beeps = term.beeps();
  EXPECT_TRUE(run(upd_fed_from));

  expect_spots(conflict, {{6, 25, centre("CHANGED BY ANOTHER STATION", 30), 0x3E},
                          {9, 31, "ACME  ", 0x3F},
                          {14, 31, "CHICAGO", 0x3F}});
  EXPECT_EQ(conflict.cursor_row, 8) << "cursor on field 2";
  EXPECT_EQ(term.beeps() - beeps, 1);
  EXPECT_EQ(p.form_action, FormAction::kDone);
  auto stored = images(fed_from_file());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[1], image(fed_from_file(), {{Fed::F_NAME, "ZENITH"}, {Fed::F_CITY, "CHICAGO"}}));
}

TEST_F(Stations, RecordRemovedByAnotherStationTurnsTheChangeIntoAnAdd) {
  plant(fed_from_file(), {kAcme});
  term.at_key(0, [] { other_station(fed_from_file(), 1, [](DataFile& f) { return f.remove(); }); });
  term.push(key::kEnter);
  term.push_text("ZENITH");
  term.push(key::kCtrlEnter);
  EXPECT_TRUE(run(upd_fed_from));
  EXPECT_EQ(p.form_action, FormAction::kDone);
  auto stored = images(fed_from_file());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.begin()->second,
            image(fed_from_file(), {{Fed::F_NAME, "ZENITH"}, {Fed::F_CITY, "BOSTON"}}));
}

// Deleting a recipient that the other station already removed: the stop
// prompt reports the failed delete, and the form closes as done.
TEST_F(Stations, DeleteOfARemovedRecipientStopsThenCloses) {
  plant(fed_to_file(), {{{Rec::R_NAME, "JONES"}}});
  EXPECT_OK(p.rec_file.get(1));
  p.form_action = FormAction::kDelete;
  term.at_key(0, [] { other_station(fed_to_file(), 1, [](DataFile& f) { return f.remove(); }); });
  Snapshot stop;
  term.push(key::kEnter);
  term.at_key(1, [&] { stop = term.screen(); });
  term.push(key::kEnter);
  EXPECT_TRUE(run(upd_recp));
  EXPECT_TRUE(stop.contains("Program Stop"));
  EXPECT_EQ(p.form_action, FormAction::kDone);
  EXPECT_TRUE(images(fed_to_file()).empty());
}

// A write that the file refuses (a trigger planted in the database names a
// table that does not exist, so every update fails) shows the stop prompt; continuing keeps the
// form open with the user's entries, the error text in the message line, the cursor on field 2 and
// FORM_ACTION unchanged.
TEST_F(Stations, FailedWriteKeepsTheFormOpenWithTheEntries) {
  plant(fed_from_file(), {kAcme});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("FED_FROM.DAT", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER planted_failure BEFORE UPDATE ON records "
                         "BEGIN INSERT INTO missing_table VALUES (1); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  {
    // The holds table as a station's first hold makes it, so that the count below has a table.
    Record r(fed_from_file());
    DataFile f(current_data(), fed_from_file(), r);
    EXPECT_OK(f.share());
    EXPECT_OK(f.hold());
    EXPECT_OK(f.get(1));
    EXPECT_OK(f.release());
  }
  std::string before = images(fed_from_file())[1];

  Snapshot stop;
  std::string holds_at_stop;
  term.push(key::kEnter);
  term.push_text("ZENITH");
  term.push(key::kCtrlEnter);
  term.at_key(8, [&] {
    stop = term.screen();
    holds_at_stop = holds_in("FED_FROM.DAT");
  });
  term.push(key::kEnter);  // continue on the stop prompt
  EXPECT_FALSE(run(upd_fed_from)) << "the form stays open";

  EXPECT_TRUE(stop.contains("Program Stop"));
  // Other stations would wait on the record while the prompt waits.
  EXPECT_EQ(holds_at_stop, "0") << "the record was still held at the prompt";
  std::string message = term.last().text(6, 25, 30);
  std::string trimmed = message.substr(message.find_first_not_of(' '));
  trimmed = trimmed.substr(0, trimmed.find_last_not_of(' ') + 1);
  EXPECT_NE(trimmed, "Record will be Changed");
  EXPECT_TRUE(stop.contains(trimmed.substr(0, 20))) << "message line: " << message;
  EXPECT_EQ(term.last().cursor_row, 8);
  EXPECT_EQ(term.last().text(9, 31, 7), "ZENITH ");
  EXPECT_EQ(p.form_action, FormAction::kChange);
  EXPECT_EQ(images(fed_from_file())[1], before);

  // Leaving now stores nothing either.
  term.push(key::kCtrlEsc);
  EXPECT_TRUE(run(upd_fed_from));
  EXPECT_EQ(p.form_action, FormAction::kChange);
  EXPECT_EQ(images(fed_from_file())[1], before);
}

}  // namespace
}  // namespace parcelo::testing
