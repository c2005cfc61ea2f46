// Files that are missing, foreign, damaged or out of reach: each gives a
// code and its text, never a crash, and a damaged key index is rebuilt.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "recfile/record_file.h"
#include "support/both_stores.h"
#include "support/expect_ok.h"
#include "support/store_sql.h"
#include "support/temp_dir.h"

namespace parcelo {
namespace {

using testing::current_data;
using testing::read_file;
using testing::StoreTest;
using testing::write_file;

const char* kFile = "FED_TO.DAT";

void sql(const std::string& text, const char* file = kFile) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file, &db), SQLITE_OK);
  char* msg = nullptr;
  EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &msg), SQLITE_OK)
      << (msg ? msg : "") << " in " << text;
  sqlite3_free(msg);
  sqlite3_close(db);
}

std::string integrity() {
  sqlite3* db = nullptr;
  sqlite3_open(kFile, &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
  std::string out;
  while (sqlite3_step(st) == SQLITE_ROW)
    out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

const std::string kTable =
    "CREATE TABLE records (recno INTEGER PRIMARY KEY, r_name TEXT NOT NULL, r_phone TEXT NOT "
    "NULL, r_company TEXT NOT NULL, r_dept TEXT NOT NULL, r_street TEXT NOT NULL, r_city TEXT "
    "NOT NULL, r_state TEXT NOT NULL, r_zip TEXT NOT NULL);";

class BadFileTest : public StoreTest {
 protected:
  BadFileTest() : rec(fed_to_file()), file(dir.data(), fed_to_file(), rec) {
    current_data().set_lock_timeout_ms(2000);
  }
  // The data file of `def` gone, as another tool could remove it.
  void remove_file(const FileDef& def) {
    if (sqlite()) {
      std::filesystem::remove(std::string(def.dos_name));
    } else {
      ASSERT_EQ(testing::file_sql(dir, def, "DROP TABLE IF EXISTS {T}"), "");
    }
  }
  void make_with(int records) {
    EXPECT_OK(file.create());
    Status st = file.share();
    ASSERT_EQ(st.number(), 0) << st.text();
    for (int i = 0; i < records; ++i) {
      rec.clear();
      rec.set(Rec::R_NAME, "name " + std::to_string(1000 + i));
      rec.set(Rec::R_COMPANY, std::string(25, 'c'));
      st = file.add();
      ASSERT_EQ(st.number(), 0) << st.text();
    }
    file.close();
  }
  void expect_share(Code code) {
    Status st = file.share();
    EXPECT_EQ(st.code(), code) << st.text();
    EXPECT_EQ(st.text(), error_text_for(code));
  }
  std::vector<int64_t> key_order() {
    std::vector<int64_t> out;
    file.set_start();
    while (!file.eof()) {
      Status st = file.next();
      if (st.number() != 0) break;
      out.push_back(file.pointer());
    }
    return out;
  }

  Record rec;
  DataFile file;
};
// Damage a record or its file can have on either store.
class BadRecordTest : public BadFileTest {};

TEST_P(BadFileTest, FilesThatAreNotDataFilesOfThisProgram) {
  struct Case {
    const char* what;
    std::function<void()> make;
    Code code;
  };
  const std::vector<Case> cases = {
      {"missing", [] {}, Code::kFileNotFound},
      {"text file", [] { write_file(kFile, std::string(3000, 'x')); }, Code::kInvalidDataFile},
      {"truncated header",
       [this] {
         make_with(3);
         write_file(kFile, read_file(kFile).substr(0, 60));
       },
       Code::kInvalidDataFile},
      {"truncated pages",
       [this] {
         make_with(200);
         std::string bytes = read_file(kFile);
         write_file(kFile, bytes.substr(0, bytes.size() / 2));
       },
       Code::kInvalidDataFile},
      {"empty database", [] { write_file(kFile, ""); }, Code::kFileMismatch},
      {"other table", [] { sql("CREATE TABLE people (recno INTEGER PRIMARY KEY, name TEXT)"); },
       Code::kFileMismatch},
      {"column missing",
       [] {
         sql("CREATE TABLE records (recno INTEGER PRIMARY KEY, r_name TEXT NOT NULL, r_phone "
             "TEXT NOT NULL)");
       },
       Code::kFileMismatch},
      {"columns out of order",
       [] {
         std::string t = kTable;
         t.replace(t.find("r_state"), 7, "r_zipx_");
         t.replace(t.find("r_zip "), 6, "r_state ");
         t.replace(t.find("r_zipx_"), 7, "r_zip");
         sql(t);
       },
       Code::kFileMismatch},
      {"directory", [] { std::filesystem::create_directory(kFile); }, Code::kInvalidDataFile},
      {"no key index", [] { sql(kTable); }, Code::kRebuildKeys},
      {"index on the column, not upper(column)",
       [] { sql(kTable + "CREATE INDEX r_name_key ON records(r_name);"); }, Code::kRebuildKeys},
      {"unique index on a key allowing duplicates",
       [] { sql(kTable + "CREATE UNIQUE INDEX r_name_key ON records(upper(r_name));"); },
       Code::kRebuildKeys},
      {"partial index",
       [] { sql(kTable + "CREATE INDEX r_name_key ON records(upper(r_name)) WHERE recno > 5;"); },
       Code::kRebuildKeys},
      {"made by hand, index under another name",
       [] { sql(kTable + "CREATE INDEX by_name ON records ( UPPER( r_name ) );"); }, Code::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(kFile);
    c.make();
    expect_share(c.code);
    file.close();
  }
}

// A file another tool made has no table of the highest number: the first
// add makes it, and from then on no deleted record's number comes back.
TEST_P(BadFileTest, DeletedRecordNumbersNeverComeBackInAFileAnotherToolMade) {
  sql(kTable + "CREATE INDEX r_name_key ON records(upper(r_name));" +
      "INSERT INTO records VALUES (7, 'seven', '', '', '', '', '', '', '');");
  expect_share(Code::kOk);
  auto add = [&](const char* name) {
    rec.clear();
    rec.set(Rec::R_NAME, name);
    EXPECT_OK(file.add());
    return file.pointer();
  };
  EXPECT_EQ(add("eight"), 8);
  EXPECT_OK(file.remove());
  EXPECT_EQ(add("nine"), 9);
  for (const int64_t n : {7, 9}) {
    EXPECT_OK(file.get(n));
    EXPECT_OK(file.remove());
  }
  EXPECT_EQ(add("ten"), 10) << "not even in an emptied file";
  ASSERT_OK(file.begin_batch());
  EXPECT_EQ(add("eleven"), 11);
  EXPECT_EQ(add("twelve"), 12);
  ASSERT_OK(file.commit_batch());
  // A batch keeps its highest number once, at its commit.
  EXPECT_OK(file.get(12));
  EXPECT_OK(file.remove());
  EXPECT_EQ(add("thirteen"), 13) << "not the batch's last number either";
}

TEST_P(BadRecordTest, DroppedIndexGives46AndBuildMakesItAgain) {
  make_with(20);
  ASSERT_EQ(testing::file_sql(dir, fed_to_file(),
                              sqlite() ? "DROP INDEX r_name_key" : "DROP INDEX fed_to_r_name_key"),
            "");
  expect_share(Code::kRebuildKeys);
  Status st = file.build();
  ASSERT_EQ(st.number(), 0) << st.text();
  expect_share(Code::kOk);
  EXPECT_EQ(key_order().size(), 20u);
}

// Overwrites the index's root page with garbage.
void damage_index() {
  sqlite3* db = nullptr;
  sqlite3_open(kFile, &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = 'r_name_key'", -1, &st,
                     nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  const int page = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  std::fstream f(kFile, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(page - 1) * 4096);
  const std::string junk(4096, '\x5a');
  f.write(junk.data(), junk.size());
}

TEST_P(BadFileTest, DamagedIndexIsReportedAs46AndRebuilt) {
  make_with(30);
  damage_index();
  expect_share(Code::kRebuildKeys);
  Status st = file.build();
  ASSERT_EQ(st.number(), 0) << st.text();
  EXPECT_EQ(integrity(), "ok");
  expect_share(Code::kOk);
  EXPECT_EQ(key_order().size(), 30u);
  EXPECT_OK(file.get(30));
  EXPECT_EQ(rec.trimmed(Rec::R_NAME), "name 1029");
}

TEST_P(BadFileTest, DamageFoundAfterOpeningIs46) {
  make_with(30);
  Status st = file.share();
  ASSERT_EQ(st.number(), 0);
  damage_index();
  // The open connection reads the index again once another writer changed the file.
  sql("UPDATE records SET r_city = 'x' WHERE recno = 1");
  rec.clear();
  rec.set(Rec::R_NAME, "name 1010");
  file.set_at_key();
  st = file.next();
  EXPECT_EQ(st.code(), Code::kRebuildKeys) << st.text();
  // Reading by number needs no index and still works.
  st = file.get(5);
  EXPECT_EQ(st.number(), 0) << st.text();
}

// Runs `body` in a child process as an unprivileged user when we are root
// (root passes every permission check); its exit status is the result.
int as_other_user(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST_P(BadFileTest, NoPermissionGivesAccessDenied) {
  make_with(2);
  chmod(dir.path().c_str(), 0755);
  struct Case {
    const char* what;
    mode_t file_mode, dir_mode;
    Code code;
  };
  const std::vector<Case> cases = {
      {"file read-only", 0444, 0777, Code::kAccessDenied},
      {"file unreadable", 0200, 0777, Code::kAccessDenied},
      {"directory read-only", 0666, 0555, Code::kAccessDenied},
      {"all allowed", 0666, 0777, Code::kOk},
  };
  for (const Case& c : cases) {
    chmod(kFile, c.file_mode);
    chmod(dir.path().c_str(), c.dir_mode);
    const int code = as_other_user([&] {
      Record r(fed_to_file());
      DataFile f(current_data(), fed_to_file(), r);
      Status f_st = f.share();
      if (f_st.text() != error_text_for(f_st.code())) return 101;
      return f_st.number();
    });
    EXPECT_EQ(static_cast<Code>(code), c.code) << c.what;
  }
  chmod(dir.path().c_str(), 0700);
}

// The directory goes away between a write's records and its commit (a
// share that drops out for a moment): the write is stored or not, as its
// code says, and what another station saw meanwhile stays.
std::string g_away_from;  // set: the next COMMIT statement renames it away first

int rename_at_commit(unsigned type, void*, void*, void* x) {
  if (type == SQLITE_TRACE_STMT && x && !g_away_from.empty() &&
      std::string_view(static_cast<const char*>(x)) == "COMMIT") {
    rename(g_away_from.c_str(), (g_away_from + ".away").c_str());
    g_away_from.clear();
  }
  return 0;
}

int trace_connection(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, rename_at_commit, nullptr);
  return SQLITE_OK;
}

TEST_P(BadFileTest, DirectoryAwayAtACommitLeavesWhatTheWriteReported) {
  make_with(2);
  const auto hook = reinterpret_cast<void (*)()>(trace_connection);
  sqlite3_auto_extension(hook);
  Record other_rec(fed_to_file());
  DataFile other(current_data(), fed_to_file(), other_rec);
  EXPECT_OK(file.share());
  EXPECT_OK(other.share());
  EXPECT_OK(file.get(1));
  rec.set(Rec::R_CITY, "Before");
  Status st = file.put();
  ASSERT_EQ(st.number(), 0) << st.text();
  rec.set(Rec::R_CITY, "Written");
  g_away_from = dir.path().string();
  st = file.put();
  const int code = st.number();
  // Another station that has the file open reads while the directory is away.
  Status other_st = other.get(1);
  const bool seen = other_st.number() == 0;
  const std::string seen_city = other_rec.trimmed(Rec::R_CITY);
  ASSERT_EQ(rename((dir.path().string() + ".away").c_str(), dir.path().c_str()), 0);
  sqlite3_cancel_auto_extension(hook);

  other_st = other.get(1);
  ASSERT_EQ(other_st.number(), 0) << other_st.text();
  EXPECT_EQ(other_rec.trimmed(Rec::R_CITY), code == 0 ? "Written" : "Before")
      << "the write said " << static_cast<Code>(code);
  if (seen) {
    EXPECT_EQ(other_rec.trimmed(Rec::R_CITY), seen_city) << "a record read was taken back";
  }
  EXPECT_EQ(integrity(), "ok");
}

// A write the file-size limit refuses (ulimit -f, with SIGXFSZ ignored) is
// a full disk to the user, whichever file could not grow.
TEST_P(BadFileTest, FullDiskFailsTheWriteAndKeepsTheFileWhole) {
  make_with(5);
  chmod(dir.path().c_str(), 0777);
  chmod(kFile, 0666);
  const auto size = std::filesystem::file_size(kFile);
  struct Case {
    const char* what;
    rlim_t limit;
  };
  for (const Case& c : {Case{"no larger than now", size}, Case{"ulimit -f 0", 0}}) {
    SCOPED_TRACE(c.what);
    const int code = as_other_user([&] {
      signal(SIGXFSZ, SIG_IGN);
      Record r(fed_to_file());
      DataFile f(current_data(), fed_to_file(), r);
      Status f_st = f.share();
      if (f_st.number() != 0) return 102;
      rlimit lim{c.limit, c.limit};
      setrlimit(RLIMIT_FSIZE, &lim);
      for (int i = 0; i < 200; ++i) {
        r.clear();
        r.set(Rec::R_NAME, std::string(18, 'a' + i % 26));
        r.set(Rec::R_STREET, std::string(31, 's'));
        f_st = f.add();
        if (f_st.number() != 0) return f_st.text().empty() ? 103 : f_st.number();
      }
      return 0;
    });
    EXPECT_EQ(static_cast<Code>(code), Code::kDiskFull);
    EXPECT_EQ(integrity(), "ok");
    Status st = file.share();
    ASSERT_EQ(st.number(), 0) << st.text();
    // Every record the failed write left is still there, in key order too.
    const auto keyed = key_order().size();
    EXPECT_GE(keyed, 5u);
    EXPECT_LT(keyed, 405u);
    st = file.get(1);
    EXPECT_EQ(st.number(), 0);
    file.close();
  }
  // A file made under the limit (COLOR.DAT at a start).
  const int code = as_other_user([] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{0, 0};
    setrlimit(RLIMIT_FSIZE, &lim);
    Record r(color_file());
    DataFile f(current_data(), color_file(), r);
    Status f_st = f.create();
    return f_st.number();
  });
  EXPECT_EQ(static_cast<Code>(code), Code::kDiskFull);
  EXPECT_FALSE(std::filesystem::exists(dir / "COLOR.DAT"));
}

// A raw-bytes field that another tool stored at another length than its
// width (a colour scheme of two bytes) is not read zero-padded: the read
// fails with 47 and leaves the buffer alone, and the record can be written
// anew in its place.
TEST_P(BadRecordTest, RawBytesOfAnotherLengthFailTheReadAndCanBeWrittenAnew) {
  Record color(color_file());
  DataFile colors(current_data(), color_file(), color);
  const std::string scheme(32, '\x07');
  struct Stored {
    const char* sqlite;
    const char* server;  // the column is bytea there
    bool fits;
  };
  const Stored cases[] = {
      {"x'0102'", "'\\x0102'::bytea", false},
      {"x''", "''::bytea", false},
      {"zeroblob(31)", "decode(repeat('00', 31), 'hex')", false},
      {"zeroblob(33)", "decode(repeat('00', 33), 'hex')", false},
      {"substr(hex(zeroblob(16)), 1, 32)", "convert_to(repeat('0', 32), 'UTF8')", true},
  };
  for (const Stored& c : cases) {
    const char* stored = sqlite() ? c.sqlite : c.server;
    SCOPED_TRACE(stored);
    remove_file(color_file());
    EXPECT_OK(colors.create());
    Status colors_st = colors.open();
    ASSERT_EQ(colors_st.number(), 0) << colors_st.text();
    color.set(Color::COLOR_PALT, scheme);
    colors_st = colors.add();
    ASSERT_EQ(colors_st.number(), 0) << colors_st.text();
    colors.close();
    ASSERT_EQ(
        testing::file_sql(dir, color_file(), std::string("UPDATE {T} SET color_palt = ") + stored),
        "");
    const bool fits = c.fits;

    EXPECT_OK(colors.open());
    color.set(Color::COLOR_PALT, std::string(32, 'b'));
    colors_st = colors.get(1);
    if (fits) {
      EXPECT_EQ(colors_st.number(), 0) << colors_st.text();
      continue;
    }
    EXPECT_EQ(colors_st.code(), Code::kFileMismatch);
    EXPECT_EQ(colors_st.text(), "DATA FILE DOES NOT MATCH PROGRAM");
    EXPECT_EQ(color.get(Color::COLOR_PALT), std::string(32, 'b'));
    colors.set_start();
    colors_st = colors.next();
    EXPECT_EQ(colors_st.code(), Code::kFileMismatch);

    // 47 again, and record 1 is current all the same.
    colors.get(1).ignore();
    EXPECT_EQ(colors.pointer(), 1);
    color.set(Color::COLOR_PALT, scheme);
    colors_st = colors.put();
    ASSERT_EQ(colors_st.number(), 0) << colors_st.text();
    colors_st = colors.get(1);
    EXPECT_EQ(colors_st.number(), 0) << colors_st.text();
    EXPECT_EQ(color.get(Color::COLOR_PALT), scheme);
    colors_st = colors.get(2);
    EXPECT_EQ(colors_st.code(), Code::kRecordNotFound) << "a second record was added";
    colors.close();
  }
}

// An update whose write fails (a trigger another tool planted refuses it)
// leaves the buffer as the caller had it: the changed image was not stored.
TEST_P(BadRecordTest, AFailedUpdateLeavesTheBufferAsItWas) {
  make_with(1);
  ASSERT_EQ(testing::refuse_writes(dir, fed_to_file(), "UPDATE"), "");
  EXPECT_OK(file.share());
  rec.clear();
  rec.set(Rec::R_NAME, "in the buffer");
  const std::string before = rec.image();
  const Status st = file.update(1, [](Record& r) { r.set(Rec::R_CITY, "Changed"); });
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(rec.image(), before);
  EXPECT_EQ(file.pointer(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, BadFileTest, testing::kSqliteOnly, testing::store_name);
INSTANTIATE_TEST_SUITE_P(Stores, BadRecordTest, testing::kBothStores, testing::store_name);

}  // namespace
}  // namespace parcelo
