// The installer: a data directory made ready with the initial options and
// the help file, an existing options file never replaced, and the spooler
// asked for the default queue that labels for PRN need.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "recfile/record_file.h"
#include "shell/shell_fixture.h"

namespace parcelo::testing {
namespace {

namespace fs = std::filesystem;

// `shell` runs before, in the same shell (a limit for the installer).
int setup(const std::string& args, const std::string& shell = "") {
  const int rc =
      std::system((shell + "'" + PARCELO_SETUP_BINARY + "' " + args + " >setup.log 2>&1").c_str());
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
    DataDirectory data(dir / "data");
    Record ctl(fed_ctl_file());
    DataFile file(data, fed_ctl_file(), ctl);
    Status st = file.share();
    ASSERT_EQ(st.number(), 0) << st.text();
    st = file.get(1);
    ASSERT_EQ(st.number(), 0) << st.text();
    EXPECT_EQ(ctl.trimmed(Ctl::PRN_10CPI), "\x1BP");
    EXPECT_EQ(ctl.trimmed(Ctl::PRN_UNCOMP), "\x12");
    EXPECT_NE(date_from_text(ctl.get(Ctl::LABEL_DATE)), 0);
    EXPECT_EQ(ctl.trimmed(Ctl::FED_SENDER), "Yes");
    EXPECT_EQ(ctl.trimmed(Ctl::EXP_SENDER), "Yes");
    EXPECT_EQ(ctl.trimmed(Ctl::DEVICE), "PRN");
    EXPECT_EQ(ctl.trimmed(Ctl::SAVE_ONETIME), "Yes");
    st = file.get(2);
    EXPECT_EQ(st.code(), Code::kRecordNotFound);
    file.close();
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

// The names in `dir`, sorted.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Whoever can write a data directory may plant a link (or a directory) under
// a name the installer writes. It never writes through one: it refuses,
// naming the file, and leaves the directory as it found it, so that a run
// after the plant is gone succeeds. A help file under a second name (a hard
// link) is replaced as a name, and its other name keeps what it had.
TEST(Installer, NeverWritesThroughWhatIsPlantedInTheDirectory) {
  struct Case {
    const char* what;
    const char* name;  // planted in the directory
    std::function<void(const fs::path& at, const fs::path& outside)> plant;
    const char* args;
    bool refused;
  };
  auto link_to = [](const char* target) {
    return [target](const fs::path& at, const fs::path& outside) {
      fs::create_symlink(outside.parent_path() / target, at);
    };
  };
  const Case cases[] = {
      {"help file linked elsewhere", "Parcel01.hlp", link_to("precious"), "data", true},
      {"help file linked to nowhere", "Parcel01.hlp", link_to("new"), "data", true},
      {"help file a directory", "Parcel01.hlp",
       [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, "data", true},
      {"help file a second name", "Parcel01.hlp",
       [](const fs::path& at, const fs::path& outside) { fs::create_hard_link(outside, at); },
       "data", false},
      {"options file linked to nowhere", "FED_CTL.DAT", link_to("new"), "data", true},
      {"options journal linked elsewhere", "FED_CTL.DAT-journal", link_to("precious"), "data",
       true},
      {"recipients linked to nowhere", "FED_TO.DAT", link_to("new"), "data --demo", true},
      {"recipients journal linked elsewhere", "FED_TO.DAT-journal", link_to("precious"),
       "data --demo", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(dir / "outside");
    const fs::path outside = dir / "outside" / "precious";
    write_file(outside, "keep me");
    fs::create_directories(dir / "data");
    c.plant(dir / "data" / c.name, outside);

    const int status = setup(c.args);
    const std::string log = read_file(dir / "setup.log");
    EXPECT_EQ(read_file(outside), "keep me");
    EXPECT_EQ(entries(dir / "outside"), std::vector<std::string>{"precious"});
    if (!c.refused) {
      EXPECT_EQ(status, 0) << log;
      EXPECT_TRUE(read_file(dir / "data" / "Parcel01.hlp") ==
                  read_file(PARCELO_SOURCE_DIR "/src/Parcel01.hlp"));
      continue;
    }
    EXPECT_EQ(status, 1) << log;
    EXPECT_NE(log.find("data/" + std::string(c.name)), std::string::npos) << log;
    EXPECT_EQ(entries(dir / "data"), std::vector<std::string>{c.name}) << log;
    fs::remove(dir / "data" / c.name);
    EXPECT_EQ(setup(c.args), 0) << read_file(dir / "setup.log");
  }
}

// A build that fails half way (here the file size limit stops a write)
// leaves nothing behind: the installer says which file failed, and a run
// without the limit then makes the directory.
TEST(Installer, AFailedBuildLeavesNothingBehind) {
  for (const char* args : {"data", "data --demo"}) {
    SCOPED_TRACE(args);
    TempDir dir;
    EXPECT_EQ(setup(args, "ulimit -f 4; "), 1);
    const std::string log = read_file(dir / "setup.log");
    EXPECT_NE(log.find("data/"), std::string::npos) << log;
    EXPECT_NE(log.find("nothing was changed"), std::string::npos) << log;
    EXPECT_EQ(entries(dir / "data"), std::vector<std::string>{}) << log;
    EXPECT_EQ(setup(args), 0) << read_file(dir / "setup.log");
  }
}

// The installer run with only `bin` on PATH, so that the lpstat it finds
// is the fake planted there, or none.
struct SetupRun {
  int status = -1;
  std::string out, err;
  std::chrono::steady_clock::duration took;
};
SetupRun setup_with_path(const fs::path& bin, const std::string& args) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(("PATH='" + bin.string() + "' '" + PARCELO_SETUP_BINARY + "' " + args +
                              " </dev/null >out.txt 2>err.txt")
                                 .c_str());
  SetupRun r;
  r.took = std::chrono::steady_clock::now() - start;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = read_file("out.txt");
  r.err = read_file("err.txt");
  return r;
}

// The fake records beside `bin` (the installer runs it inside the new
// directory) what it was called with, and its process for the hung case.
void plant_lpstat(const fs::path& bin, const std::string& body) {
  fs::create_directories(bin);
  const std::string at = bin.parent_path().string();
  write_file(bin / "lpstat", "#!/bin/sh\necho \"$LC_ALL|$*\" >>'" + at +
                                 "/lpstat-args.txt'\necho $$ >'" + at + "/lpstat-pid.txt'\n" +
                                 body);
  chmod((bin / "lpstat").c_str(), 0755);
}

TEST(Installer, TellsWhenThePrinterHasNoDefaultQueue) {
  const std::string note =
      "parcelo-setup: no default print queue: labels for PRN need one (lpadmin -d QUEUE), or set "
      "the device under Other, Edit Program Options\n";
  struct Case {
    const char* what;
    const char* lpstat;  // the fake's script after its records; nullptr: no lpstat at all
    const char* args;
    bool asked;
    bool noted;
  };
  const Case cases[] = {
      {"a default queue", "echo 'system default destination: office'\n", "data", true, false},
      {"none", "echo 'no system default destination'\n", "data", true, true},
      {"no scheduler", "echo 'lpstat: Bad file descriptor' >&2\nexit 1\n", "data", true, true},
      {"an answer with a failure", "echo 'system default destination: office'\nexit 1\n", "data",
       true, true},
      {"an empty name", "echo 'system default destination: '\n", "data", true, true},
      {"no spooler installed", nullptr, "data", false, true},
      {"demo labels go to a file", "echo 'no system default destination'\n", "data --demo", false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.lpstat) plant_lpstat(dir / "bin", c.lpstat);
    fs::create_directories(dir / "bin");
    const SetupRun r = setup_with_path(dir / "bin", c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "data" / "FED_CTL.DAT"));
    EXPECT_TRUE(fs::exists(dir / "data" / "Parcel01.hlp"));
    EXPECT_NE(r.out.find("Parcelo data directory ready"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, c.noted ? note : "");
    // Asked once, as an argument list, for messages it can read.
    EXPECT_EQ(read_file(dir / "lpstat-args.txt"), c.asked ? "C|-d\n" : "");
  }
}

TEST(Installer, ASpoolerThatDoesNotAnswerCostsOnlyItsDeadline) {
  TempDir dir;
  plant_lpstat(dir / "bin", "echo 'system default destination: office'\nexec /bin/sleep 60\n");
  const SetupRun r = setup_with_path(dir / "bin", "data");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "data" / "FED_CTL.DAT"));
  EXPECT_NE(r.err.find("no default print queue"), std::string::npos) << r.err;
  EXPECT_LT(r.took, std::chrono::seconds(30));
  // The query was ended, not left running.
  const std::string pid = read_file(dir / "lpstat-pid.txt");
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(kill(std::stoi(pid), 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace parcelo::testing
