// The programs' arguments: --help and --version answer on standard output
// and exit 0 before the terminal or any data file is touched; anything else
// is a one-line usage message on standard error and exit status 2.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "e2e/e2e_support.h"
#include "support/temp_dir.h"

namespace parcelo::testing {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs `binary args` in the current directory without a terminal (standard
// input from /dev/null); `out_to` replaces the captured standard output.
Outcome run(const std::string& binary, const std::string& args, const std::string& out_to = "") {
  const std::string cmd = quoted(binary) + " " + args + " </dev/null >" +
                          (out_to.empty() ? std::string("out.txt") : out_to) + " 2>err.txt";
  const int rc = std::system(cmd.c_str());
  Outcome r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = read_file("out.txt");
  r.err = read_file("err.txt");
  fs::remove("out.txt");
  fs::remove("err.txt");
  return r;
}

struct Case {
  const char* binary;
  const char* args;
  int status;
  const char* out;  // regular expression for the whole standard output
  const char* err;  // the whole standard error
};

TEST(CommandLine, HelpVersionAndUsage) {
  const std::string parcelo_usage = "usage: parcelo [--help | --version]\n";
  const std::string setup_usage = "usage: parcelo-setup DIR [--demo] | --help | --version\n";
  const Case cases[] = {
      {PARCELO_BINARY, "--help", 0,
       "usage: parcelo \\[--help \\| --version\\]\n[\\s\\S]*parcelo\\(1\\)[\\s\\S]*", ""},
      {PARCELO_BINARY, "--version", 0, "parcelo [0-9]+\\.[0-9]+(\\.[0-9]+)*\n", ""},
      {PARCELO_BINARY, "-x", 2, "", parcelo_usage.c_str()},
      {PARCELO_BINARY, "--Help", 2, "", parcelo_usage.c_str()},
      {PARCELO_BINARY, "''", 2, "", parcelo_usage.c_str()},
      {PARCELO_BINARY, "--help --version", 2, "", parcelo_usage.c_str()},
      {PARCELO_BINARY, "data", 2, "", parcelo_usage.c_str()},
      {PARCELO_SETUP_BINARY, "--help", 0,
       "usage: parcelo-setup DIR \\[--demo\\] \\| --help \\| --version\n[\\s\\S]*", ""},
      {PARCELO_SETUP_BINARY, "--version", 0, "parcelo-setup [0-9]+\\.[0-9]+(\\.[0-9]+)*\n", ""},
      {PARCELO_SETUP_BINARY, "", 2, "", setup_usage.c_str()},
      {PARCELO_SETUP_BINARY, "--demo", 2, "", setup_usage.c_str()},
      {PARCELO_SETUP_BINARY, "data --bogus", 2, "", setup_usage.c_str()},
      {PARCELO_SETUP_BINARY, "data other", 2, "", setup_usage.c_str()},
      {PARCELO_SETUP_BINARY, "--help data", 2, "", setup_usage.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fs::path(c.binary).filename().string() + " " + c.args);
    TempDir dir;
    const Outcome r = run(c.binary, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << r.out;
    EXPECT_EQ(r.err, c.err);
    // Nothing was made: no data directory, no data file.
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(CommandLine, AnswerThatCannotBeWrittenIsAFailure) {
  TempDir dir;
  for (const char* binary : {PARCELO_BINARY, PARCELO_SETUP_BINARY}) {
    for (const char* arg : {"--help", "--version"}) {
      SCOPED_TRACE(fs::path(binary).filename().string() + " " + arg);
      const Outcome r = run(binary, arg, "/dev/full");
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("cannot write to standard output"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace parcelo::testing
