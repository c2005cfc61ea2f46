// Program start: opening, creating and repairing the data files, the
// colour file and the options record.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "recfile/record_file.h"
#include "shell/shell_fixture.h"
#include "support/bulk_records.h"
#include "support/expect_ok.h"

namespace parcelo::testing {
namespace {

namespace fs = std::filesystem;

// Runs one SQL statement on a data file; the first column of the first row.
std::string sql(const std::string& file, const std::string& statement) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, statement.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      sqlite3_finalize(st);
    }
  }
  sqlite3_close(db);
  return out;
}

bool has_index(const std::string& file, const std::string& index) {
  return sql(file, "SELECT name FROM sqlite_master WHERE type='index' AND name='" + index + "'") ==
         index;
}

using StartTest = ShellTest;

TEST_F(StartTest, OnlyTheOptionsFileCreatesTheOthersSilently) {
  install_options(true);
  term.push_keys({});
  EXPECT_EQ(run_program(), Ended::kScriptEnd);
  for (const char* f : {"FED_FROM.DAT", "FED_MAIL.DAT", "FED_TO.DAT", "COLOR.DAT"})
    EXPECT_TRUE(fs::exists(dir / f)) << f;
  EXPECT_TRUE(last().shows(1, 34, "Parcelo V1.01a"));

  // Row 25 showed each file's sharing line in turn, centred, white on black,
  // and nothing else but blanks before the main screen.
  std::vector<std::string> lines;
  for (const auto& row : status_rows) {
    const std::string t = row_text(row);
    if (t.find("SHARING") != std::string::npos) {
      EXPECT_EQ(row_attr(row), 0x07) << t;
      lines.push_back(t);
    } else if (t.find("REBUILD") != std::string::npos || t.find('\'') != std::string::npos) {
      ADD_FAILURE() << "unexpected: " << t;
    }
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::string(29, ' ') + "SHARING FILE: Fed_from" + std::string(29, ' '));
  EXPECT_EQ(lines[1].substr(29, 22), "SHARING FILE: Fed_mail");
  EXPECT_EQ(lines[2].substr(30, 20), "SHARING FILE: Fed_to");
  EXPECT_EQ(lines[3].substr(30, 21), "SHARING FILE: Fed_ctl");
}

TEST_F(StartTest, MissingOptionsFileStopsUntilTheUserQuits) {
  term.snap();
  term.push(key::kEnter);
  term.snap();
  term.push(key::kEnter);
  term.snap();
  term.push(key::kEsc);
  EXPECT_EQ(run_program(), Ended::kReturned);
  EXPECT_TRUE(term.script_done());
  ASSERT_EQ(term.snapshots.size(), 3u);
  for (const Snapshot& f : term.snapshots) {
    const std::string msg = "'Fed_ctl: FILE NOT FOUND'";
    bool found = false;
    for (int r = 1; r <= kRows && !found; ++r)
      found = f.text(r, 1, kCols).find(msg) != std::string::npos;
    EXPECT_TRUE(found) << f.dump();
  }
  // The three files before it were opened, and created when missing.
  for (const char* f : {"FED_FROM.DAT", "FED_MAIL.DAT", "FED_TO.DAT"})
    EXPECT_TRUE(fs::exists(dir / f)) << f;
  EXPECT_FALSE(fs::exists(dir / "FED_CTL.DAT"));
  // Said on standard error once the terminal is given back.
  EXPECT_EQ(station.p.end_note,
            "no FED_CTL.DAT here: make a data directory with parcelo-setup DIR");
}

TEST_F(StartTest, DroppedKeyIndexIsRebuiltWithTheNoticeShown) {
  install_options(true);
  {
    DataFile to(current_data(), fed_to_file(), p.rec);
    EXPECT_OK(to.create());
    Status to_st = to.share();
    ASSERT_EQ(to_st.number(), 0) << to_st.text();
    p.rec.set(Rec::R_NAME, "Zed");
    to_st = to.add();
    ASSERT_EQ(to_st.number(), 0) << to_st.text();
    to.close();
  }
  ASSERT_TRUE(has_index("FED_TO.DAT", "r_name_key"));
  sql("FED_TO.DAT", "DROP INDEX r_name_key");
  ASSERT_FALSE(has_index("FED_TO.DAT", "r_name_key"));

  EXPECT_EQ(run_program(), Ended::kScriptEnd);
  EXPECT_TRUE(has_index("FED_TO.DAT", "r_name_key"));
  EXPECT_TRUE(last().shows(1, 34, "Parcelo V1.01a"));

  // The notice, black on white, then a blank row, then the next file.
  const std::string notice = centre("REBUILDING KEY FILES FOR Fed_to", kCols);
  size_t at = 0;
  while (at < status_rows.size() && row_text(status_rows[at]) != notice) ++at;
  ASSERT_LT(at + 2, status_rows.size()) << "notice never shown";
  EXPECT_EQ(row_attr(status_rows[at]), 0x70);
  EXPECT_EQ(row_text(status_rows[at + 1]), std::string(kCols, ' '));
  EXPECT_EQ(row_attr(status_rows[at + 1]), 0x07);
  EXPECT_NE(row_text(status_rows[at + 2]).find("SHARING FILE: Fed_ctl"), std::string::npos);
  EXPECT_EQ(row_attr(status_rows[at + 2]), 0x07);
}

TEST_F(StartTest, SenderFileThatIsNoDatabaseStops) {
  install_options(true);
  write_file(dir / "FED_FROM.DAT", std::string(4096, 'x'));
  term.snap();
  term.push(key::kEsc);
  EXPECT_EQ(run_program(), Ended::kReturned);
  ASSERT_EQ(term.snapshots.size(), 1u);
  bool found = false;
  for (int r = 1; r <= kRows && !found; ++r)
    found = term.snapshots[0].text(r, 1, kCols).find("'Fed_from: INVALID DATA FILE'") !=
            std::string::npos;
  EXPECT_TRUE(found) << term.snapshots[0].dump();
  // It stopped at the first file: nothing after it was touched.
  EXPECT_FALSE(fs::exists(dir / "FED_MAIL.DAT"));
  EXPECT_EQ(read_file(dir / "FED_FROM.DAT"), std::string(4096, 'x'));
}

TEST_F(StartTest, MissingColourFileIsCreatedWithTheIdentityScheme) {
  install_options(true);
  EXPECT_EQ(run_program(), Ended::kScriptEnd);
  Record color(color_file());
  DataFile file(current_data(), color_file(), color);
  Status st = file.open();
  ASSERT_EQ(st.number(), 0) << st.text();
  st = file.get(1);
  ASSERT_EQ(st.number(), 0) << st.text();
  for (int i = 0; i < 32; ++i) EXPECT_EQ(color.bytes()[i], i);
  file.close();
  EXPECT_EQ(p.palette, identity_palette());
  EXPECT_EQ(last().attr(1, 34), 0x1B);
}

TEST_F(StartTest, StoredColourSchemeIsLoadedAndApplied) {
  install_options(true);
  {
    Record color(color_file());
    DataFile file(current_data(), color_file(), color);
    EXPECT_OK(file.create());
    Status st = file.open();
    ASSERT_EQ(st.number(), 0) << st.text();
    Palette scheme = identity_palette();
    scheme[1] = 4;  // blue shown as red
    std::copy(scheme.begin(), scheme.end(), color.bytes().begin());
    EXPECT_OK(file.add());
    file.close();
  }
  EXPECT_EQ(run_program(), Ended::kScriptEnd);
  EXPECT_EQ(p.palette[1], 4);
  EXPECT_EQ(scr.palette()[1], 4);
  // The title, bright cyan on blue, shows on red.
  EXPECT_EQ(last().attr(1, 34), 0x4B);
}

// A scheme of another length than 32 bytes, stored by another tool, would
// paint most text black if padded; the standard colours are used instead,
// as for a missing record.
TEST_F(StartTest, ColourSchemeOfAnotherLengthGivesTheStandardColours) {
  install_options(true);
  {
    Record color(color_file());
    DataFile file(current_data(), color_file(), color);
    EXPECT_OK(file.create());
    Status st = file.open();
    ASSERT_EQ(st.number(), 0) << st.text();
    const Palette scheme = identity_palette();
    std::copy(scheme.begin(), scheme.end(), color.bytes().begin());
    EXPECT_OK(file.add());
    file.close();
  }
  sql("COLOR.DAT", "UPDATE records SET color_palt = x'0102'");
  ASSERT_EQ(sql("COLOR.DAT", "SELECT length(color_palt) FROM records"), "2");
  EXPECT_EQ(run_program(), Ended::kScriptEnd);
  EXPECT_EQ(p.palette, identity_palette());
  EXPECT_EQ(scr.palette(), identity_palette());
  EXPECT_EQ(last().attr(1, 34), 0x1B);
}

TEST_F(StartTest, OptionsRecordGetsTodaysDateAndIsAddedOnlyWhenMissing) {
  for (bool with_record : {false, true}) {
    SCOPED_TRACE(with_record ? "existing record" : "empty file");
    fs::remove(dir / "FED_CTL.DAT");
    install_options(with_record);
    ProgramRun run;
    EXPECT_EQ(run.run(), Ended::kScriptEnd);
    EXPECT_EQ(run.p.print_date, day_number(2026, 12, 20));

    Record ctl(fed_ctl_file());
    DataFile file(current_data(), fed_ctl_file(), ctl);
    Status st = file.share();
    ASSERT_EQ(st.number(), 0) << st.text();
    st = file.get(1);
    ASSERT_EQ(st.number(), 0) << st.text();
    EXPECT_EQ(ctl.get(Ctl::LABEL_DATE), "12/20/26");
    EXPECT_EQ(ctl.trimmed(Ctl::DEVICE), with_record ? "PRN" : "");
    st = file.get(2);
    EXPECT_EQ(st.code(), Code::kRecordNotFound) << "a second options record was added";
    file.close();
  }
}

// A date stamp that cannot be written (a full disk, a read-only file; here
// a trigger makes the write fail) is passed over without a word: the main
// screen comes up with today's date in use, the file as it was.
TEST_F(StartTest, StampThatCannotBeWrittenLeavesTheStartGoingOn) {
  struct Case {
    const char* name;
    bool with_record;
    const char* refused;  // the statement the trigger refuses
  } cases[] = {
      {"put of the stamp", true, "UPDATE"},
      {"add of the options record", false, "INSERT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    install_options(c.with_record);
    sql("FED_CTL.DAT", std::string("CREATE TRIGGER refused BEFORE ") + c.refused +
                           " ON records BEGIN INSERT INTO missing_table VALUES (1); END");
    const std::string before = read_file("FED_CTL.DAT");
    ProgramRun run;
    EXPECT_EQ(run.run(), Ended::kScriptEnd);
    EXPECT_TRUE(run.term.last().shows(1, 34, "Parcelo V1.01a")) << run.term.last().dump();
    EXPECT_FALSE(run.term.last().contains("Program Stop")) << run.term.last().dump();
    EXPECT_EQ(run.p.print_date, day_number(2026, 12, 20));
    EXPECT_EQ(run.p.ctl.get(Ctl::LABEL_DATE), "12/20/26");
    EXPECT_TRUE(read_file("FED_CTL.DAT") == before) << "the options file changed";
  }
}

// A start on a day already stamped writes nothing to the options file (no
// synced commit at all).
TEST_F(StartTest, StartOnADayAlreadyStampedLeavesTheOptionsFileAlone) {
  install_options(true);
  {
    ProgramRun first;
    EXPECT_EQ(first.run(), Ended::kScriptEnd);
  }
  const std::string stamped = read_file("FED_CTL.DAT");
  ProgramRun second;
  EXPECT_EQ(second.run(), Ended::kScriptEnd);
  EXPECT_EQ(second.p.ctl.get(Ctl::LABEL_DATE), "12/20/26");
  EXPECT_TRUE(read_file("FED_CTL.DAT") == stamped) << "the options file was written";
}

// Damages the page of the options file that holds record 1, so that the
// file still opens but reading that record fails.
void damage_first_options_record() {
  add_records(fed_ctl_file(), 400, [](Record&, int64_t) {});  // more than one page of records
  std::string bytes = read_file("FED_CTL.DAT");
  const int page = std::stoi(sql("FED_CTL.DAT", "PRAGMA page_size"));
  const int root =
      std::stoi(sql("FED_CTL.DAT", "SELECT rootpage FROM sqlite_master WHERE name='records'"));
  // The root is an interior page; its first cell points at the leftmost leaf.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + (root - 1) * page;
  ASSERT_EQ(p[0], 0x05) << "the records are not spread over several pages";
  const int cell = p[12] << 8 | p[13];
  const int leaf = p[cell] << 24 | p[cell + 1] << 16 | p[cell + 2] << 8 | p[cell + 3];
  bytes.replace(static_cast<size_t>(leaf - 1) * page, page, std::string(page, '\xff'));
  write_file("FED_CTL.DAT", bytes);
}

TEST_F(StartTest, FailuresThatCannotBeMendedStopUntilTheUserQuits) {
  struct Case {
    const char* name;
    void (*prepare)();
    const char* message;
    const char* records;    // options records afterwards (the last number)
    const char* more = "";  // the message's next line in the box
  } cases[] = {
      // The create fails (a link to nowhere is in the way) and so does the
      // open after it.
      {"open after create", [] { fs::create_symlink("nowhere/FED_TO.DAT", "FED_TO.DAT"); },
       "'Fed_to: FILE NOT FOUND'", "1"},
      {"colour file", [] { write_file("COLOR.DAT", std::string(4096, 'x')); },
       "'Error opening color file: INVALID DATA FILE'", "1"},
      // Longer than the box's 46 characters: wrapped, not cut.
      {"colour file of another layout",
       [] { sql("COLOR.DAT", "CREATE TABLE records(recno INTEGER PRIMARY KEY, other BLOB)"); },
       "'Error opening color file: DATA FILE DOES NOT", "1", "MATCH PROGRAM'"},
      // A failure other than "no such record" adds no second options record.
      {"options record", damage_first_options_record, "'INVALID DATA FILE'", "401"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    install_options(true);
    c.prepare();
    ProgramRun run;
    run.term.snap();
    run.term.push(key::kEnter);
    run.term.snap();
    run.term.push(key::kEsc);
    EXPECT_EQ(run.run(), Ended::kReturned);
    EXPECT_TRUE(run.term.script_done());
    ASSERT_EQ(run.term.snapshots.size(), 2u);
    for (const Snapshot& f : run.term.snapshots) {
      int found = 0;
      for (int r = 1; r <= kRows && !found; ++r)
        if (f.text(r, 1, kCols).find(c.message) != std::string::npos) found = r;
      ASSERT_NE(found, 0) << f.dump();
      EXPECT_NE(f.text(found + 1, 1, kCols).find(c.more), std::string::npos) << f.dump();
    }
    EXPECT_EQ(sql("FED_CTL.DAT", "SELECT max(recno) FROM records"), c.records);
    EXPECT_EQ(run.p.end_note, "") << "the hint is for a missing options file only";
  }
}

}  // namespace
}  // namespace parcelo::testing
