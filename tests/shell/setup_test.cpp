// The installer: a data directory made ready with the initial options and
// the help file, and an existing options file never replaced.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "services/record_file.h"
#include "shell/shell_fixture.h"

namespace parcelo::testing {
namespace {

namespace fs = std::filesystem;

int setup(const std::string& args) {
  const int rc = std::system(
      (std::string("'") + PARCELO_SETUP_BINARY + "' " + args + " >setup.log 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(Installer, WritesTheInitialOptionsOnceAndNeverReplacesThem) {
  TempDir dir;
  ASSERT_EQ(setup("data"), 0) << read_file(dir / "setup.log");
  EXPECT_EQ(read_file(dir / "data" / "Parcel01.hlp"),
            read_file(PARCELO_SOURCE_DIR "/src/Parcel01.hlp"));
  for (const char* f : {"FED_FROM.DAT", "FED_MAIL.DAT", "FED_TO.DAT", "COLOR.DAT"})
    EXPECT_FALSE(fs::exists(dir / "data" / f)) << f;
  {
    fs::current_path(dir / "data");
    Record ctl(fed_ctl_file());
    DataFile file(fed_ctl_file(), ctl);
    file.share();
    ASSERT_EQ(file.error_code(), 0) << file.error_text();
    file.get(1);
    ASSERT_EQ(file.error_code(), 0) << file.error_text();
    EXPECT_EQ(ctl.trimmed(Ctl::PRN_10CPI), "\x1BP");
    EXPECT_EQ(ctl.trimmed(Ctl::PRN_UNCOMP), "\x12");
    EXPECT_NE(date_from_text(ctl.get(Ctl::LABEL_DATE)), 0);
    EXPECT_EQ(ctl.trimmed(Ctl::FED_SENDER), "Yes");
    EXPECT_EQ(ctl.trimmed(Ctl::EXP_SENDER), "Yes");
    EXPECT_EQ(ctl.trimmed(Ctl::DEVICE), "PRN");
    EXPECT_EQ(ctl.trimmed(Ctl::SAVE_ONETIME), "Yes");
    file.get(2);
    EXPECT_EQ(file.error_code(), err::kRecordNotFound);
    file.close();
    fs::current_path(dir.path());
  }

  const std::string before = read_file(dir / "data" / "FED_CTL.DAT");
  for (const char* args : {"data", "data --demo"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(setup(args), 1);
    EXPECT_NE(read_file(dir / "setup.log").find("already exists"), std::string::npos);
    EXPECT_EQ(read_file(dir / "data" / "FED_CTL.DAT"), before);
    EXPECT_FALSE(fs::exists(dir / "data" / "FED_TO.DAT"));
  }
  EXPECT_EQ(setup(""), 2);
}

}  // namespace
}  // namespace parcelo::testing
