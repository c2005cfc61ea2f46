// The parcelo-log program from the shell, over a log the test writes:
// listing with its filters, the manifest, export, reprint and prune.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "labels/label_data.h"
#include "labels/label_log.h"
#include "labels/labels.h"
#include "labels/system_devices.h"
#include "recfile/record_file.h"
#include "records/layout.h"
#include "support/program_fixture.h"
#include "support/temp_dir.h"

namespace parcelo::testing {
namespace {

namespace fs = std::filesystem;

// Runs the real parcelo-log binary as a child process and checks its exit status, standard output
// and standard error against a LABELS.DAT that the test has just written. label builds entries in
// memory, write_log appends them through the same log code the library offers, and tool then
// starts the binary on the result. Log, captures and print file are all named relative to the
// current directory, so a test constructs its TempDir before anything else. numbers reduces a
// listing to record numbers, which lets the filter and prune tests compare plain vectors.
struct ToolRun {
  int status;
  std::string out, err;
};

// The tool run by sh in the current directory with `args` (sh words).
ToolRun tool(const std::string& args) {
  // The binary's path is quoted so that spaces in it survive, while args stays unquoted for sh to
  // split into words. Standard input is /dev/null, so a read gets end of file instead of hanging
  // the test.
  const std::string cmd =
      std::string("'") + PARCELO_LOG_BINARY + "' " + args + " >tool.out 2>tool.err </dev/null";
  // std::system returns a wait status, not an exit code. The -1 used when sh did not exit normally
  // cannot be mistaken for a real code, which lies in 0 to 255.
  const int rc = std::system(cmd.c_str());
  ToolRun r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file("tool.out"), read_file("tool.err")};
  fs::remove("tool.out");
  fs::remove("tool.err");
  return r;
}

// Defaults describe a label that printed (empty outcome) and is no reprint (reprint_of 0). Exactly
// "FED" selects the fed_from_file layout for the sender; any other carrier gets the mail layout.
LoggedLabel label(const char* when, const char* carrier, const char* name, const char* outcome = "",
                  int64_t reprint_of = 0) {
  LoggedLabel l;
  l.when = when;
  l.station = "clerk@desk1";
  l.carrier = carrier;
  Record sender(std::string(carrier) == "FED" ? fed_from_file() : fed_mail_file());
  // The fill function must match the layout chosen just above, so both tests of carrier have to
  // change together.
  std::string(carrier) == "FED" ? fill_fed_sender(sender) : fill_exp_sender(sender);
  l.sender = sender.image();
  Record rec(fed_to_file());
  fill_recipient(rec);
  // Set after fill_recipient, which would otherwise overwrite the name, and before image() takes
  // the copy that is logged.
  rec.set(Rec::R_NAME, name);
  l.recipient = rec.image();
  l.device = "LBL";
  l.outcome = outcome;
  l.reprint_of = reprint_of;
  // The words "label for" occur in these bytes so that the export test can search for them and
  // prove the bytes were left out.
  l.bytes = std::string("\x1b(s10H label for ") + name + "\r\n\f";
  return l;
}

// Writes `labels` to a new LABELS.DAT in the current directory.
void write_log(const std::vector<LoggedLabel>& labels) {
  Record rec(label_log_file());
  DataFile log(current_data(), label_log_file(), rec);
  Status st = share_label_log(log);
  // A failed ASSERT leaves only this function, not the calling test, which then goes on to its own
  // checks.
  ASSERT_TRUE(st.ok()) << st;
  st = append_logged_labels(log, labels);
  ASSERT_TRUE(st.ok()) << st;
}

// The record numbers a listing shows, in its order.
std::vector<int> numbers(const std::string& listing) {
  std::vector<int> out;
  size_t at = listing.find('\n') + 1;  // past the heading
  while (at < listing.size()) {
    const size_t end = listing.find('\n', at);
    const std::string line = listing.substr(at, end - at);
    int n = 0;
    // Lines that do not begin with a number are passed over, so extra text in a listing adds
    // nothing to the result.
    if (std::sscanf(line.c_str(), "%d", &n) == 1) out.push_back(n);
    at = end + 1;
  }
  return out;
}

// Records 1-6: two days, both carriers, a label not printed, a reprint.
void write_sample_log() {
  // Record numbers follow the order of this vector, starting at 1, and the reprint's 3 refers to
  // the third entry. Inserting a label anywhere but at the end shifts the numbers the tests
  // expect.
  write_log({label("2026-12-20 09:00:00", "FED", "Keel & Co"),
             label("2026-12-21 08:15:00", "EXP", "Abbott Tools"),
             label("2026-12-21 09:30:05", "FED", "Keel & Co"),
             label("2026-12-21 10:00:00", "FED", "Zimmer", "LABEL NOT PRINTED: DEVICE FAILED"),
             label("2026-12-21 11:00:00", "FED", "Keel & Co", "", 3),
             label("2026-12-22 07:00:00", "EXP", "Whitfield")});
}

TEST(LogTool, HelpVersionAndUsageErrors) {
  TempDir dir;
  ToolRun r = tool("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* says : {"list", "manifest", "export", "reprint", "prune", "Exit status"})
    EXPECT_NE(r.out.find(says), std::string::npos) << says;
  EXPECT_EQ(tool("--version").status, 0);
  // A malformed command exits with 2 and one line of error text. A well-formed request for a
  // record that does not exist exits with 1, as the reprint tests check.
  for (const char* bad : {"", "list --since 2026-13-01", "list --carrier ups", "reprint",
                          "reprint 0", "prune", "manifest yesterday", "export ../x.csv"}) {
    SCOPED_TRACE(bad);
    r = tool(bad);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(LogTool, ListFiltersInTimeOrder) {
  TempDir dir;
  write_sample_log();
  struct Case {
    const char* args;
    std::vector<int> shown;
  };
  // Both date bounds include their own day: --until 2026-12-21 still shows record 5, logged at
  // 11:00 that day. Names match in any letter case, and filters combine: keel gives 1, 3, 5, and
  // --since then drops 1.
  const Case cases[] = {
      {"", {1, 2, 3, 4, 5, 6}},
      {"--since 2026-12-21", {2, 3, 4, 5, 6}},
      {"--until 2026-12-21", {1, 2, 3, 4, 5}},
      {"--since 2026-12-21 --until 2026-12-21", {2, 3, 4, 5}},
      {"--carrier exp", {2, 6}},
      {"--name KEEL", {1, 3, 5}},
      {"--name keel --since 2026-12-21 --carrier fed", {3, 5}},
      {"--failed", {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun r = tool(std::string("list ") + c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(numbers(r.out), c.shown) << r.out;
    std::string line;
    for (size_t at = 0, end; at < r.out.size(); at = end + 1) {
      end = r.out.find('\n', at);
      EXPECT_LT(end - at, 80u) << r.out.substr(at, end - at);
    }
  }
  EXPECT_NE(tool("list --failed").out.find("LABEL NOT PRINTED: DEVICE FAILED"), std::string::npos);
}

TEST(LogTool, AMissingLogIsAnEmptyOneAndIsNotMade) {
  TempDir dir;
  for (const char* args : {"list", "manifest 2026-12-21", "export", "prune --before 2026-01-01"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(tool(args).status, 0);
  }
  // Checked before the reprint below, so it covers the four commands in the loop.
  EXPECT_FALSE(fs::exists("LABELS.DAT"));
  EXPECT_EQ(tool("reprint 1").status, 1);
}

TEST(LogTool, ManifestCountsTheDaysLabelsByCarrier) {
  TempDir dir;
  write_sample_log();
  ToolRun r = tool("manifest 2026-12-21");
  ASSERT_EQ(r.status, 0) << r.err;
  // Four records fall on this day. Record 4 did not print and record 5 is a reprint, which leaves
  // record 3 for this carrier and record 2 for the other. The newline in the pattern also rules
  // out "1 labels".
  EXPECT_NE(r.out.find("Federal Express: 1 label\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Express Mail: 1 label\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Total: 2 labels"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Reprints (not counted): 1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Not printed (not counted): 1"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Whitfield"), std::string::npos) << "another day's label";

  r = tool("manifest 2026-12-21 --format csv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("\r\n")),
            "Carrier,Time,Name,Company,Street,City,State,ZIP,Record");
  EXPECT_NE(r.out.find("Federal Express,09:30:05,Keel & Co,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Express Mail,08:15:00,Abbott Tools,"), std::string::npos) << r.out;
}

TEST(LogTool, ExportWritesEveryFieldButTheBytesWithoutControlCharacters) {
  TempDir dir;
  LoggedLabel hostile = label("2026-12-21 09:00:00", "FED", "Evil\x1b]0;owned\x07");
  write_log({hostile, label("2026-12-21 09:01:00", "EXP", "Abbott Tools")});
  ToolRun r = tool("export");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
  EXPECT_EQ(r.out.find("label for"), std::string::npos) << "no bytes";
  // Each control character becomes one space, so the text keeps its length. The notice below
  // counts records, not characters: two were replaced here, in one record.
  EXPECT_NE(r.out.find("Evil ]0;owned "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("1 records held control characters"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);  // header and two labels

  r = tool("export labels.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("labels.csv").substr(0, 14), "Record,When,St");
  EXPECT_EQ(tool("export FED_TO.DAT").status, 2) << "never over a data file";
}

TEST(LogTool, ReprintWritesTheExactBytesAgainAndLogsIt) {
  TempDir dir;
  {
    // A label the program printed to the file LBL through the real devices.
    SystemDevices devices{"/nonexistent/lp"};
    HeadlessProgram hs(&devices);
    hs.make_files({&fed_file(hs.p)});
    fill_ctl(hs.p.ctl);
    ASSERT_TRUE(install_data_file(current_data(), fed_ctl_file()).ok());
    ASSERT_TRUE(hs.p.ctl_file.share().ok());
    ASSERT_TRUE(hs.p.ctl_file.add().ok());
    fill_recipient(hs.p.rec);
    hs.p.print_date = label_date();
    fill_fed_sender(fed_file(hs.p).buffer());
    ASSERT_TRUE(fed_file(hs.p).add().ok());
    ASSERT_EQ(hs.run([&] { print_label(hs.p, federal_express()); }), Ended::kReturned);
  }
  const std::string original = read_file("LBL");
  ASSERT_FALSE(original.empty());
  // Overwriting the file first means the comparison after the reprint can pass only if the tool
  // wrote the label again.
  write_file("LBL", "a jammed form");
  ToolRun r = tool("reprint 1");  // the options' device: LBL
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("LBL"), original);
  // A leading + appends to the file instead of replacing it, hence two copies.
  r = tool("reprint 1 --device +LBL");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("LBL"), original + original);

  Record rec(label_log_file());
  DataFile log(current_data(), label_log_file(), rec);
  ASSERT_TRUE(log.share().ok());
  ASSERT_TRUE(log.get(1).ok());
  // Taken before get(2), which loads the next record into the same buffer.
  const LoggedLabel first = read_logged_label(rec);
  ASSERT_TRUE(log.get(2).ok());
  const LoggedLabel again = read_logged_label(rec);
  EXPECT_EQ(again.reprint_of, 1);
  EXPECT_EQ(again.bytes, original);
  EXPECT_EQ(again.recipient, first.recipient);
  EXPECT_EQ(again.sender, first.sender);
  EXPECT_EQ(again.device, "LBL");
  EXPECT_EQ(again.outcome, "");

  r = tool("reprint 7");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no label #7"), std::string::npos) << r.err;
}

TEST(LogTool, PruneRemovesTheDaysBeforeAndSaysHowMany) {
  TempDir dir;
  write_sample_log();
  ToolRun r = tool("prune --before 2026-12-21");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 record removed\n");
  // The day given is itself kept, and the records that remain keep their old numbers.
  EXPECT_EQ(numbers(tool("list").out), (std::vector<int>{2, 3, 4, 5, 6}));
  r = tool("prune --before 2026-12-23");
  EXPECT_EQ(r.out, "5 records removed\n");
  EXPECT_TRUE(numbers(tool("list").out).empty());
}

}  // namespace
}  // namespace parcelo::testing
