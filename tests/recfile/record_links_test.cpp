// Whoever can write the data directory must not reach a file elsewhere
// through it: data files and their journals are never opened through a
// link, and nothing is written to a file before it is known to be one of
// this program's data files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "recfile/record_file.h"
#include "support/expect_ok.h"
#include "support/temp_dir.h"

namespace parcelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

void sql(const fs::path& file, const std::string& text) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// Shares the recipients and adds one, as a station would; the outcome is
// not the point, only what it touched.
void use_the_file(DataDirectory& data) {
  Record rec(fed_to_file());
  DataFile f(data, fed_to_file(), rec);
  if (!f.share().ok()) return;
  rec.set(Rec::R_NAME, "THROUGH THE LINK");
  f.add().ignore();  // refused or not, the target must be as it was
  f.close();
}

TEST(RecordLinks, AFileElsewhereIsNeverWrittenThroughALinkInTheDirectory) {
  struct Case {
    const char* what;
    const char* name;  // what the link is called in the data directory
    bool hard;
  };
  const std::vector<Case> cases = {
      {"data file, symbolic link", "FED_TO.DAT", false},
      {"data file, hard link", "FED_TO.DAT", true},
      {"journal, symbolic link", "FED_TO.DAT-journal", false},
      {"journal, hard link", "FED_TO.DAT-journal", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir top;
    fs::create_directory(top / "data");
    fs::create_directory(top / "elsewhere");
    DataDirectory data(top / "data");
    DataDirectory other(top / "elsewhere");
    ASSERT_OK(install_data_file(other, fed_to_file()));
    const fs::path target = top / "elsewhere" / "FED_TO.DAT";
    if (std::string(c.name) != "FED_TO.DAT") {
      ASSERT_OK(install_data_file(data, fed_to_file()));
    }
    const fs::path link = top / "data" / c.name;
    if (c.hard) {
      fs::create_hard_link(target, link);
    } else {
      fs::create_symlink(target, link);
    }
    const std::string before = read_file(target);
    use_the_file(data);
    EXPECT_TRUE(read_file(target) == before) << "the file elsewhere was written";
  }
}

// A file of another layout is refused as it is: no journal mode or other
// setting is written into it first (a file in WAL mode would be turned to
// the rollback journal, its header rewritten).
TEST(RecordLinks, AFileOfAnotherLayoutIsRefusedUnwritten) {
  TempDir dir;
  const fs::path file = dir / "FED_TO.DAT";
  sql(file, "PRAGMA journal_mode=WAL; CREATE TABLE other (x); INSERT INTO other VALUES (1);");
  const std::string before = read_file(file);
  ASSERT_FALSE(before.empty());
  Record rec(fed_to_file());
  DataFile f(dir.data(), fed_to_file(), rec);
  EXPECT_EQ(f.share().code(), Code::kFileMismatch);
  f.close();
  EXPECT_TRUE(read_file(file) == before) << "the file was written";
}

}  // namespace
}  // namespace parcelo
