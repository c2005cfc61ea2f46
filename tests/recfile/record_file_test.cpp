// One station: storage format, sequences, duplicates, buffer clearing and
// the get/add/put/delete rules.
#include "recfile/record_file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "support/both_stores.h"
#include "support/expect_ok.h"
#include "support/store_sql.h"
#include "support/temp_dir.h"

namespace parcelo {
namespace {

using testing::current_data;
using testing::StoreKind;
using testing::StoreTest;
using testing::TempDir;

// A freshly created and shared file of `def` in a temporary directory, on
// the store of the test's parameter.
class FileTest : public StoreTest {
 protected:
  explicit FileTest(const FileDef& def = fed_to_file()) : rec(def), file(dir.data(), def, rec) {}
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    current_data().set_lock_timeout_ms(5000);
    const FileDef& def = rec.def();
    if (!def.creatable) {
      EXPECT_OK(install_data_file(current_data(), def));
    } else {
      Status st = file.create();
      EXPECT_EQ(st.number(), 0) << st.text();
    }
    Status st = file.share();
    EXPECT_EQ(st.number(), 0) << st.text();
  }

  int64_t add_name(const std::string& name) {
    rec.clear();
    rec.set(0, name);
    Status st = file.add();
    EXPECT_EQ(st.number(), 0) << st.text();
    return file.pointer();
  }

  // One column of record `recno` as the store holds it.
  std::string raw(const std::string& column, int64_t recno) {
    return testing::file_value(
        dir, rec.def(), "SELECT " + column + " FROM {T} WHERE recno = " + std::to_string(recno));
  }

  Record rec;
  DataFile file;
};
// Cases that look at what only the SQLite files have.
class SqliteFileTest : public FileTest {};

class CtlFileTest : public FileTest {
 protected:
  CtlFileTest() : FileTest(fed_ctl_file()) {}
};

TEST_P(CtlFileTest, RecordReadsBackByteForByteAndColumnsAreReadableText) {
  struct Case {
    int field;
    std::string bytes;   // field value as the buffer holds it (padded by set)
    std::string stored;  // the column's text in the file
  };
  // A server's text holds no zero byte: it keeps one, and the byte 01 that
  // marks it, as two bytes of its own.
  auto readable_there = [&](const std::string& text) {
    return sqlite() || text.find_first_of(std::string("\0\x01", 2)) == std::string::npos;
  };
  const std::vector<Case> cases = {
      {Ctl::PRN_10CPI,
       std::string("\x1b"
                   "E\x1b(s10H",
                   8),
       "\x1b"
       "E\x1b(s10H"},
      {Ctl::PRN_UNCOMP, std::string("\x12\x7f\x01 x"), std::string("\x12\x7f\x01 x")},
      {Ctl::LABEL_DATE, " 1/05/91", " 1/05/91"},
      {Ctl::FED_SENDER, "No", "No"},
      {Ctl::EXP_SENDER, "\x81\xe1\xdb",
       "\xc3\xbc\xc3\x9f\xe2\x96\x88"},  // u-umlaut, sharp s, block
      {Ctl::DEVICE, "  ", ""},
      {Ctl::SAVE_ONETIME, std::string("\0Y\xff", 3), std::string("\0Y\xc2\xa0", 4)},
  };
  rec.clear();
  for (const Case& c : cases) rec.set(c.field, c.bytes);
  const std::string image = rec.image();
  Status st = file.add();
  ASSERT_EQ(st.number(), 0) << st.text();
  const int64_t n = file.pointer();
  for (const Case& c : cases) {
    if (readable_there(c.stored)) {
      EXPECT_EQ(raw(std::string(rec.field_def(c.field).column), n), c.stored) << c.field;
    }
  }

  rec.clear_high();
  st = file.get(n);
  ASSERT_EQ(st.number(), 0) << st.text();
  EXPECT_EQ(rec.image(), image);
}

TEST_P(FileTest, ColorRecordIsOneBlobOfItsBytes) {
  Record color(color_file());
  DataFile colors(current_data(), color_file(), color);
  EXPECT_OK(colors.create());
  Status colors_st = colors.open();
  ASSERT_EQ(colors_st.number(), 0) << colors_st.text();
  std::string bytes;
  for (int i = 0; i < 32; ++i) bytes += static_cast<char>(i * 8);
  color.set(Color::COLOR_PALT, bytes);
  EXPECT_OK(colors.add());
  ASSERT_EQ(colors.pointer(), 1);
  color.clear_low();
  EXPECT_OK(colors.get(1));
  EXPECT_EQ(color.get(Color::COLOR_PALT), bytes);
  colors.close();
}

// The exclusive open keeps the others out with SQLite's own lock: opening,
// reading and closing write nothing (no synced write a start does not need).
TEST_P(SqliteFileTest, OpeningAndReadingTheColourFileWriteNothing) {
  Record color(color_file());
  DataFile colors(current_data(), color_file(), color);
  EXPECT_OK(colors.create());
  EXPECT_OK(colors.open());
  color.set(Color::COLOR_PALT, std::string(32, '\7'));
  EXPECT_OK(colors.add());
  colors.close();
  const std::string before = testing::read_file("COLOR.DAT");
  for (int round = 0; round < 2; ++round) {
    Status colors_st = colors.open();
    ASSERT_EQ(colors_st.number(), 0) << colors_st.text();
    EXPECT_OK(colors.get(1));
    EXPECT_EQ(color.get(Color::COLOR_PALT), std::string(32, '\7'));
    colors.close();
  }
  EXPECT_EQ(testing::read_file("COLOR.DAT"), before);
}

// Another station that takes the write lock in the moment a colour file
// write hands it back: set, the next "BEGIN IMMEDIATE" of any other
// connection finds the lock taken by `g_thief`.
sqlite3* g_thief = nullptr;
bool g_steal = false;

int steal_at_begin(unsigned type, void*, void* stmt, void*) {
  if (type != SQLITE_TRACE_STMT || !g_steal || !g_thief) return 0;
  if (sqlite3_db_handle(static_cast<sqlite3_stmt*>(stmt)) == g_thief) return 0;
  if (std::string(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))) != "BEGIN IMMEDIATE") return 0;
  g_steal = false;
  sqlite3_exec(g_thief, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  return 0;
}

int trace_connection(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, steal_at_begin, nullptr);
  return SQLITE_OK;
}

// The exclusive open takes the write lock again after each write; when
// another station got it in between, the next write is refused (32), not
// made without the lock.
TEST_P(SqliteFileTest, ColourFileWriteAfterItsLockWasLostIsRefused) {
  const auto hook = reinterpret_cast<void (*)()>(trace_connection);
  sqlite3_auto_extension(hook);
  dir.data().set_lock_timeout_ms(200);
  Record color(color_file());
  DataFile colors(dir.data(), color_file(), color);
  ASSERT_OK(colors.create());
  ASSERT_OK(colors.open());
  ASSERT_EQ(sqlite3_open((dir / "COLOR.DAT").c_str(), &g_thief), SQLITE_OK);
  color.set(Color::COLOR_PALT, std::string(32, '\1'));
  g_steal = true;
  EXPECT_OK(colors.add());  // stored under the lock, which is then lost
  EXPECT_FALSE(g_steal) << "the lock was not taken again";
  sqlite3_exec(g_thief, "ROLLBACK", nullptr, nullptr, nullptr);
  color.set(Color::COLOR_PALT, std::string(32, '\2'));
  EXPECT_EQ(colors.put().code(), Code::kFileLocked);
  colors.close();
  sqlite3_close(g_thief);
  g_thief = nullptr;
  sqlite3_cancel_auto_extension(hook);
  ASSERT_OK(colors.open());
  ASSERT_OK(colors.get(1));
  EXPECT_EQ(color.get(Color::COLOR_PALT), std::string(32, '\1'));
  colors.close();
}

TEST_P(FileTest, KeyOrderSequences) {
  // Record numbers 1..6.
  for (const char* name : {"smith", "Brown", "SMITH", "adams", "brown", "Zed"}) add_name(name);
  using Steps = std::vector<int64_t>;
  struct Case {
    const char* what;
    std::function<void()> position;
    bool back;
    Steps expected;
  };
  auto at_key = [&](const char* name) {
    return [this, name] {
      rec.clear();
      rec.set(0, name);
      file.set_at_key();
    };
  };
  const std::vector<Case> cases = {
      {"start, forward", [&] { file.set_start(); }, false, {4, 2, 5, 1, 3, 6}},
      {"start, backward", [&] { file.set_start(); }, true, {6, 3, 1, 5, 2, 4}},
      {"key between names", at_key("BR"), false, {2, 5, 1, 3, 6}},
      {"key equal, forward", at_key("brown"), false, {2, 5, 1, 3, 6}},
      {"key equal, backward", at_key("BROWN"), true, {5, 2, 4}},
      {"key between, backward", at_key("C"), true, {5, 2, 4}},
      {"key below all", at_key("A"), true, {}},
      {"key above all", at_key("zz"), false, {}},
      {"lowest values",
       [&] {
         rec.clear_low();
         file.set_at_key();
       },
       false,
       {4, 2, 5, 1, 3, 6}},
      {"lowest values, back",
       [&] {
         rec.clear_low();
         file.set_at_key();
       },
       true,
       {}},
      {"highest values",
       [&] {
         rec.clear_high();
         file.set_at_key();
       },
       true,
       {6, 3, 1, 5, 2, 4}},
      {"highest values, fwd",
       [&] {
         rec.clear_high();
         file.set_at_key();
       },
       false,
       {}},
      {"at record, forward", [&] { EXPECT_OK(file.set_at_record(5)); }, false, {5, 1, 3, 6}},
      {"at record, backward", [&] { EXPECT_OK(file.set_at_record(1)); }, true, {1, 5, 2, 4}},
      {"record among equals", [&] { EXPECT_OK(file.set_at_record(3)); }, true, {3, 1, 5, 2, 4}},
  };
  for (const Case& c : cases) {
    c.position();
    Steps got;
    while (!(c.back ? file.bof() : file.eof())) {
      const Status st = c.back ? file.previous() : file.next();
      ASSERT_EQ(st.number(), 0) << c.what << ": " << st.text();
      got.push_back(file.pointer());
    }
    EXPECT_EQ(got, c.expected) << c.what;
    const Status st = c.back ? file.previous() : file.next();
    EXPECT_EQ(st.code(), Code::kRecordNotAvailable) << c.what;
    EXPECT_EQ(st.text(), "RECORD NOT AVAILABLE");
  }
}

// Rows that another tool wrote with record numbers below 1 are no records:
// no sequence returns them, wherever it starts and whichever way it goes.
TEST_P(FileTest, RowsNumberedBelowOneAreNeverInASequence) {
  add_name("BAKER");  // 1
  add_name("MILLS");  // 2
  ASSERT_EQ(testing::file_sql(dir, fed_to_file(),
                              "INSERT INTO {T} VALUES (0, 'AAA', '', '', '', '', '', '', '');"
                              "INSERT INTO {T} VALUES (-3, 'MILLS', '', '', '', '', '', '', '');"
                              "INSERT INTO {T} VALUES (-7, 'ZZZ', '', '', '', '', '', '', '');"),
            "");
  struct Case {
    const char* what;
    std::function<void()> position;
    bool back;
    std::vector<int64_t> expected;
  };
  auto at_key = [&](const char* name) {
    return [this, name] {
      rec.clear();
      rec.set(0, name);
      file.set_at_key();
    };
  };
  const std::vector<Case> cases = {
      {"start, forward", [&] { file.set_start(); }, false, {1, 2}},
      {"start, backward", [&] { file.set_start(); }, true, {2, 1}},
      {"at a shared key, forward", at_key("mills"), false, {2}},
      {"at a shared key, backward", at_key("mills"), true, {2, 1}},
      {"at the first row's key", at_key("AAA"), false, {1, 2}},
      {"at record 1, backward", [&] { EXPECT_OK(file.set_at_record(1)); }, true, {1}},
      {"at record 2, forward", [&] { EXPECT_OK(file.set_at_record(2)); }, false, {2}},
  };
  for (const Case& c : cases) {
    c.position();
    std::vector<int64_t> got;
    while (!(c.back ? file.bof() : file.eof())) {
      const Status st = c.back ? file.previous() : file.next();
      ASSERT_EQ(st.number(), 0) << c.what << ": " << st.text();
      got.push_back(file.pointer());
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
  // Skipping over the end leaves the sequence before the first record.
  file.set_start();
  EXPECT_OK(file.next());
  EXPECT_OK(file.skip(-1));
  EXPECT_TRUE(file.bof());
  EXPECT_OK(file.next());
  EXPECT_EQ(file.pointer(), 1);
  for (int64_t n : {0, -3}) {
    Status st = file.get(n);
    EXPECT_EQ(st.code(), Code::kRecordNotFound) << n;
  }
}

TEST_P(FileTest, SkipBackMakesNextReturnTheSameRecordAgain) {
  for (const char* name : {"b", "a", "c"}) add_name(name);
  file.set_start();
  EXPECT_OK(file.next());
  EXPECT_OK(file.next());
  ASSERT_EQ(file.pointer(), 1);
  EXPECT_EQ(rec.trimmed(0), "b");
  EXPECT_OK(file.skip(-1));
  EXPECT_OK(file.next());
  EXPECT_EQ(file.pointer(), 1);
  EXPECT_OK(file.next());
  EXPECT_EQ(file.pointer(), 3);
  // Back past the beginning leaves the sequence before the first record.
  file.set_start();
  EXPECT_OK(file.next());
  EXPECT_OK(file.skip(-1));
  EXPECT_TRUE(file.bof());
  EXPECT_OK(file.next());
  EXPECT_EQ(file.pointer(), 2);
  // Reading back from a record read forward gives the one before it.
  EXPECT_OK(file.next());
  EXPECT_OK(file.previous());
  EXPECT_EQ(file.pointer(), 2);
}

TEST_P(FileTest, EmptyFileIsAtBothEndsAtOnce) {
  file.set_start();
  EXPECT_TRUE(file.eof());
  EXPECT_TRUE(file.bof());
  Status st = file.next();
  EXPECT_EQ(st.code(), Code::kRecordNotAvailable);
}

TEST_P(FileTest, GetAddPutDeleteRules) {
  const int64_t a = add_name("alpha");
  const int64_t b = add_name("beta");
  EXPECT_NE(a, b);
  EXPECT_EQ(file.pointer(), b);  // the new record is current

  for (int64_t missing : {int64_t{0}, int64_t{99}, int64_t{-1}}) {
    EXPECT_OK(file.get(a));
    Status st = file.get(missing);
    EXPECT_EQ(st.code(), Code::kRecordNotFound) << missing;
    EXPECT_EQ(st.text(), "RECORD NOT FOUND");
    EXPECT_EQ(file.pointer(), 0) << missing;
  }
  Status st = file.put();  // nothing current
  EXPECT_NE(st.number(), 0);
  EXPECT_EQ(st.code(), Code::kRecordNotAvailable);
  EXPECT_FALSE(st.text().empty());

  EXPECT_OK(file.get(a));
  rec.set(Rec::R_CITY, "Springfield");
  st = file.put();
  ASSERT_EQ(st.number(), 0) << st.text();
  rec.clear();
  EXPECT_OK(file.get(a));
  EXPECT_EQ(rec.trimmed(Rec::R_CITY), "Springfield");
  EXPECT_EQ(rec.trimmed(Rec::R_NAME), "alpha");

  st = file.remove();
  ASSERT_EQ(st.number(), 0);
  EXPECT_EQ(file.pointer(), 0);
  st = file.get(a);
  EXPECT_EQ(st.code(), Code::kRecordNotFound);
  file.set_start();
  EXPECT_OK(file.next());
  EXPECT_EQ(file.pointer(), b);
  EXPECT_TRUE(file.eof());
}

class SenderFileTest : public FileTest {
 protected:
  SenderFileTest() : FileTest(fed_from_file()) {}
  void set_name(const char* n) { rec.set(Fed::F_NAME, n); }
};

TEST_P(SenderFileTest, DuplicateIsTrueExactlyWhenTheWriteWouldGive40) {
  rec.clear();
  set_name("Acme Shipping");
  EXPECT_OK(file.add());
  const int64_t first = file.pointer();
  rec.clear();
  set_name("Other");
  EXPECT_OK(file.add());
  const int64_t second = file.pointer();

  struct Case {
    int64_t current;  // 0: none (add)
    const char* name;
    bool duplicate;
  };
  const std::vector<Case> cases = {
      {0, "ACME SHIPPING", true},      {0, "acme shipping  ", true}, {0, "Acme", false},
      {first, "acme SHIPPING", false},  // its own value, in other letter case
      {second, "Acme Shipping", true}, {second, "Other", false},
  };
  for (const Case& c : cases) {
    if (c.current) {
      EXPECT_OK(file.get(c.current));
    } else {
      file.get(0).ignore();  // no record 0: nothing is current
    }
    rec.clear();
    set_name(c.name);
    EXPECT_EQ(file.duplicate(), c.duplicate) << c.name << " current " << c.current;
    const Status st = c.current ? file.put() : file.add();
    EXPECT_EQ(st.code() == Code::kDuplicateKey, c.duplicate) << c.name;
    if (c.duplicate) {
      EXPECT_EQ(st.text(), "CREATES DUPLICATE KEY");
    } else if (c.current == 0) {
      EXPECT_OK(file.remove());  // keep the two records of the table
    }
  }
  // Nothing written by the refused writes.
  EXPECT_OK(file.get(first));
  EXPECT_EQ(rec.trimmed(Fed::F_NAME), "acme SHIPPING");
  EXPECT_OK(file.get(second));
  EXPECT_EQ(rec.trimmed(Fed::F_NAME), "Other");
}

TEST_P(FileTest, KeysAllowingDuplicatesNeverReportThem) {
  add_name("Smith");
  rec.clear();
  rec.set(Rec::R_NAME, "SMITH");
  file.get(0).ignore();  // no record 0: nothing is current
  EXPECT_FALSE(file.duplicate());
  Status st = file.add();
  EXPECT_EQ(st.number(), 0);
}

TEST_P(FileTest, ClearGivesBlanksZeroPatternsAndLowAndHighValues) {
  rec.set_image(std::string(rec.def().record_size, 'x'));
  file.clear();
  EXPECT_EQ(rec.get(Rec::R_NAME), std::string(18, ' '));
  EXPECT_EQ(rec.get(Rec::R_PHONE), "000 000-0000");
  file.clear_low();
  EXPECT_EQ(rec.image(), std::string(rec.def().record_size, '\0'));
  file.clear_high();
  EXPECT_EQ(rec.image(), std::string(rec.def().record_size, '\xff'));
}

TEST_P(FileTest, ChangeBySecondConnectionIsSeenAtTheNextRead) {
  const int64_t a = add_name("alpha");
  add_name("beta");
  Record other_rec(fed_to_file());
  DataFile other(current_data(), fed_to_file(), other_rec);
  Status other_st = other.share();
  ASSERT_EQ(other_st.number(), 0);
  for (int round = 0; round < 3; ++round) {
    // A read leaves this connection inside its short read window ...
    file.set_start();
    EXPECT_OK(file.next());
    ASSERT_EQ(file.pointer(), a);
    // ... which must neither block the other writer for long nor hide its change.
    EXPECT_OK(other.get(a));
    other_rec.set(Rec::R_CITY, "city " + std::to_string(round));
    other_st = other.put();
    ASSERT_EQ(other_st.number(), 0) << other_st.text();
    EXPECT_OK(file.get(a));
    EXPECT_EQ(rec.trimmed(Rec::R_CITY), "city " + std::to_string(round));
  }
}

class InstallTest : public StoreTest {};

TEST_P(InstallTest, MakesAnyFileOnceAndCreateOnlyCreatableOnes) {
  EXPECT_OK(install_data_file(current_data(), fed_ctl_file()));
  const Status again = install_data_file(current_data(), fed_ctl_file());
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(again.text(), "FILE EXISTS");

  Record ctl(fed_ctl_file());
  DataFile f(current_data(), fed_ctl_file(), ctl);
  Status f_st = f.share();
  EXPECT_EQ(f_st.number(), 0) << f_st.text();
  f.close();
  if (sqlite()) {
    std::filesystem::remove("FED_CTL.DAT");
  } else {
    ASSERT_EQ(testing::file_sql(dir, fed_ctl_file(), "DROP TABLE {T}"), "");
  }
  f_st = f.create();
  EXPECT_EQ(f_st.code(), Code::kAccessDenied);
  if (sqlite()) {
    EXPECT_FALSE(std::filesystem::exists("FED_CTL.DAT"));
  }
  EXPECT_EQ(f.share().code(), Code::kFileNotFound) << "the options were made";

  Record r(fed_to_file());
  DataFile to(current_data(), fed_to_file(), r);
  Status to_st = to.create();
  EXPECT_EQ(to_st.number(), 0);
  to_st = to.create();  // never replaces a file and its records
  EXPECT_EQ(to_st.code(), Code::kFileExists);
  EXPECT_EQ(to_st.text(), "FILE EXISTS");
  // Nothing but the data files is left behind (on the server: nothing but
  // the options file naming it).
  std::vector<std::string> entries;
  for (auto& e : std::filesystem::directory_iterator("."))
    if (e.is_regular_file()) entries.push_back(e.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{sqlite() ? "FED_TO.DAT" : "FED_CTL.DAT"});
}

}  // namespace
}  // namespace parcelo

namespace parcelo {
namespace {

// A check of the file's own (a trigger someone planted with sqlite3) refuses
// the write: that is a failed write with a text of its own, not a duplicate.
TEST_P(FileTest, WriteRefusedByATriggerIsNoDuplicateKey) {
  const int64_t a = add_name("alpha");
  ASSERT_EQ(testing::refuse_writes(dir, fed_to_file(), "UPDATE"), "");
  EXPECT_OK(file.get(a));
  rec.set(Rec::R_CITY, "Springfield");
  Status st = file.put();
  EXPECT_NE(st.number(), 0);
  EXPECT_NE(st.code(), Code::kDuplicateKey);
  EXPECT_FALSE(st.text().empty());
  EXPECT_OK(file.get(a));
  EXPECT_EQ(rec.trimmed(Rec::R_CITY), "");
}

}  // namespace
}  // namespace parcelo

namespace parcelo {
namespace {

using testing::kBothStores;
using testing::kSqliteOnly;
using testing::store_name;

INSTANTIATE_TEST_SUITE_P(Stores, FileTest, kBothStores, store_name);
INSTANTIATE_TEST_SUITE_P(Stores, CtlFileTest, kBothStores, store_name);
INSTANTIATE_TEST_SUITE_P(Stores, SenderFileTest, kBothStores, store_name);
INSTANTIATE_TEST_SUITE_P(Stores, InstallTest, kBothStores, store_name);
INSTANTIATE_TEST_SUITE_P(Stores, SqliteFileTest, kSqliteOnly, store_name);

}  // namespace
}  // namespace parcelo
