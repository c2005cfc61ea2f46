// The parcelo-recipients program from the shell: options, exit status,
// messages, where it may write, dry runs and the round trip.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "recfile/record_file.h"
#include "records/layout.h"
#include "support/expect_ok.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace parcelo::recipients {
namespace {

namespace fs = std::filesystem;
using testing::current_data;
using testing::read_file;
using testing::TempDir;

// Ends in a slash so that a file name can be appended directly. The sh commands below put the
// whole path in single quotes, so blanks in it do no harm.
const std::string kSamples = PARCELO_SOURCE_DIR "/tests/recipients/samples/";

TEST(RecipientsTool, HelpVersionAndUsageErrors) {
  TempDir dir;
  ToolRun r = tool("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* says : {"import", "export", "Examples:", "Exit status"})
    EXPECT_NE(r.out.find(says), std::string::npos) << says;
  r = tool("import --help");
  EXPECT_EQ(r.status, 0);
  for (const char* says : {"--dry-run", "--encoding", "--format", "--map", "--cut", "--report"})
    EXPECT_NE(r.out.find(says), std::string::npos) << says;
  r = tool("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "parcelo-recipients 1.1\n");

  // One complete recipient, so the import cases below fail for their options and not for the
  // file's content.
  testing::write_file("a.csv", "Name,Street,City,State,ZIP\nAda,1 Main,Boston,MA,02110\n");
  fs::create_directory("sub");
  // The link leads out of the data directory, yet outside/r.csv is neither absolute nor contains
  // "..", so only a check of the link itself can refuse it.
  fs::create_directory_symlink(dir.path().parent_path(), "outside");
  const struct {
    const char* args;
    const char* says;
  } usage[] = {
      {"", "A subcommand is required"},
      {"frobnicate", "subcommand"},
      {"import", "FILE is required"},
      {"import a.csv --bogus", "--bogus"},
      {"import a.csv --format xml", "xml"},
      {"import a.csv --map Street", "--map takes COLUMN=FIELD"},
      {"import a.csv --map Street=planet", "FIELD is one of"},
      {"import a.csv --map Telephone=phone", "no column \"Telephone\" in the header"},
      {"import a.csv --encoding klingon-8", "unknown encoding \"klingon-8\""},
      {"import a.csv --report /tmp/r.csv", "inside the data directory"},
      {"import a.csv --report ../r.csv", "inside the data directory"},
      {"import a.csv --report outside/r.csv", "outside is not a folder (links are not followed)"},
      {"import a.csv --report FED_TO.DAT", "never overwritten"},
      {"import a.csv --format vcard --map Name=name", "--map is for CSV files"},
      {"export /tmp/x.csv", "inside the data directory"},
      {"export sub/../../x.csv", "inside the data directory"},
      {"export fed_ctl.dat", "never overwritten"},
      {"export FED_FROM.DAT", "never overwritten"},
      {"export fed_mail.dat-journal", "never overwritten"},
      {"export --format xml", "xml"},
  };
  for (const auto& u : usage) {
    SCOPED_TRACE(u.args);
    r = tool(u.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(u.says), std::string::npos) << r.err;
    // The first line feed must also be the last byte. An empty message would pass here, as npos
    // equals 0 - 1 in size_t, but the search above has already failed then.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
    EXPECT_TRUE(r.out.empty());
  }
  EXPECT_FALSE(fs::exists("FED_TO.DAT"));
}

// The steps share one directory and their order matters: the first dry run needs it without
// FED_TO.DAT, the import of apple.vcf then creates that file, and the second dry run is compared
// with it.
TEST(RecipientsTool, ExitStatusSummaryReportAndDryRun) {
  TempDir dir;
  // A dry run in an empty directory makes no data file.
  ToolRun r = tool("import '" + kSamples + "google.csv' --dry-run --report dry.csv");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("Would be added: 3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Dry run: nothing was written."), std::string::npos);
  EXPECT_FALSE(fs::exists("FED_TO.DAT"));
  // The report is written even in a dry run; only the data files are left alone.
  EXPECT_EQ(read_file("dry.csv"), read_file(kSamples + "expected/google.report.csv"));

  r = tool("import '" + kSamples + "apple.vcf'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "vCard, UTF-8 (detected): 3 cards\nAdded: 3\nDuplicates skipped: 0\nRefused: 0\n"
            "Changed: 1\nCut: 0\n");
  EXPECT_TRUE(r.err.empty()) << "no progress bar without a terminal: " << r.err;

  // A dry run on an existing file writes nothing to it.
  const std::string before = read_file("FED_TO.DAT");
  r = tool("import '" + kSamples + "google.csv' --dry-run");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("  line 8: no street; no city; no state; no ZIP\n"), std::string::npos);
  // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
  EXPECT_TRUE(read_file("FED_TO.DAT") == before);

  // With --encoding the summary names the given encoding alone, without the "(detected)" seen for
  // apple.vcf.
  r = tool("import '" + kSamples + "sheet_1252.csv' --encoding cp437 --map Firma=company");
  EXPECT_NE(r.out.find("CSV, delimiter \";\", cp437: 4 rows"), std::string::npos) << r.out;
  r = tool("import '" + kSamples + "no_name_column.csv'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no name column among the headings: \"E-mail\", \"Street\", \"City\""),
            std::string::npos);
  // An input that cannot be read gives status 1, whereas a wrong command line gives 2.
  r = tool("import missing.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.csv: No such file or directory"), std::string::npos);
  r = tool("import .");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(".: not a file"), std::string::npos);
}

// No byte below a blank but the line ends, and no line longer than `most`.
void expect_plain_lines(const std::string& text, size_t most) {
  size_t line = 0;
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the comparison with a
    // blank.
    const auto b = static_cast<unsigned char>(ch);
    if (b == '\n') {
      line = 0;
      continue;
    }
    // In UTF-8, 0xC2 leads U+0080 to U+00BF, which include the control characters U+0080 to
    // U+009F. The whole range is refused, so a no-break space fails too. The length counts bytes,
    // not characters.
    EXPECT_TRUE(b >= 0x20 && b != 0x7F && !(b == 0xC2)) << "byte " << int{b} << " in " << text;
    EXPECT_LE(++line, most) << text;
  }
}

TEST(RecipientsTool, MessagesAndTheReportQuoteFileContentWithoutControlsAndCut) {
  TempDir dir;
  // A binary file: its first line, full of escapes, is the header.
  std::string binary =
      "\x1b]2 owned\x07\x1b"
      "c";
  // Cycles through bytes 1 to 31: i = 30 gives 31 and i = 31 gives 1 again. The first line feed
  // comes at i = 9, so the header ends long before the 5000 bytes do.
  for (int i = 0; i < 5000; ++i) binary += static_cast<char>(i % 31 + 1);
  testing::write_file("binary.csv", binary + ",Street\n1,2\n");
  ToolRun r = tool("import binary.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no name column among the headings: \"U+001B]2 ownedU+0007U+001Bc"),
            std::string::npos)
      << r.err;
  expect_plain_lines(r.err, 400);

  // The literals break after \x1b because a hex escape takes in every hex digit that follows, and
  // the c would become part of it.
  testing::write_file("charset.vcf",
                      "BEGIN:VCARD\r\nVERSION:2.1\r\n"
                      "FN;CHARSET=\x1b[2J\x1b"
                      "c;ENCODING=QUOTED-PRINTABLE:Ada\r\n"
                      "ADR;WORK:;;1 Main St;Boston;MA;02110\r\nEND:VCARD\r\n");
  r = tool("import charset.vcf");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("CHARSET=U+001B[2JU+001Bc"), std::string::npos) << r.out;
  expect_plain_lines(r.out, 400);

  // The first name has a CR LF inside its quotes, which the report shows as a single U+000A. The
  // second is 104 characters long and is cut to 60, "Bob " and 56 letters, before the dots.
  testing::write_file("names.csv",
                      "Name,Street,City,State,ZIP\n"
                      "\"Ada\x1b]0;x\x07\r\nLovelace\",1 Main,Boston,MA,02110\n" +
                          std::string("Bob ") + std::string(100, 'b') +
                          ",1 Main,Boston,MA,02x10\n");
  r = tool("import names.csv --cut --report report.csv");
  EXPECT_EQ(r.status, 1);
  expect_plain_lines(r.out, 400);
  const std::string report = read_file("report.csv");
  EXPECT_NE(report.find(",refused,AdaU+001B]0;xU+0007U+000ALovelace,"), std::string::npos)
      << report;
  EXPECT_NE(report.find(",Bob " + std::string(56, 'b') + "...,"), std::string::npos) << report;
  std::string stripped = report;
  // The report's own lines end in CR LF, and expect_plain_lines refuses a carriage return. Only
  // whole pairs are replaced, so a stray one still fails.
  for (size_t at; (at = stripped.find("\r\n")) != std::string::npos;) stripped.replace(at, 2, "\n");
  expect_plain_lines(stripped, 400);
}

TEST(RecipientsTool, ExportThenImportIntoAnEmptyDirectoryGivesTheSameRecipients) {
  TempDir dir;
  fs::create_directories("a/out");
  fs::create_directory("b");
  fs::create_directory("c");
  fs::current_path("a");
  // The exit status is not looked at, since google.csv gives 1 for its refused rows although
  // others are added. The count of records below shows that enough came in.
  for (const char* sample :
       {"google.csv", "outlook.csv", "apple.vcf", "phone21.vcf", "excel_utf16.txt", "dos_437.csv"})
    tool(std::string("import --cut '") + kSamples + sample + "'");
  {
    // One typed on the form: odd characters, a phone never entered.
    DataDirectory a(dir / "a");
    Record rec(fed_to_file());
    DataFile f(a, fed_to_file(), rec);
    EXPECT_OK(f.share());
    // Fields not set below, the phone among them, keep what clear() gives them. The quote and
    // comma in the name test CSV quoting, the semicolon and backslash vCard escaping, \xE1 the
    // conversion from code page 437, and "ny" that case is kept.
    rec.clear();
    rec.set(Rec::R_NAME, "O\"Hara, \xE1 Co");
    rec.set(Rec::R_STREET, "1;2 \\ Way");
    rec.set(Rec::R_CITY, "Somewhere");
    rec.set(Rec::R_STATE, "ny");
    rec.set(Rec::R_ZIP, "12345");
    Status f_st = f.add();
    ASSERT_EQ(f_st.number(), 0);
  }
  const std::vector<std::string> original = records();
  // records() returns an empty list when the file cannot be opened, so without this minimum two
  // failures would compare as equal.
  ASSERT_GE(original.size(), 12u);
  ToolRun r = tool("export out/all.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  // The count goes to standard error when a file is named. Without one the recipients go to
  // standard output and standard error stays empty, so r.out below is the vCard text alone.
  EXPECT_EQ(r.err, std::to_string(original.size()) + " recipients written to out/all.csv\n");
  r = tool("export --format vcard");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  testing::write_file("out/all.vcf", r.out);
  // 53 is the length of the heading line: 51 characters and CR LF.
  EXPECT_EQ(read_file("out/all.csv").substr(0, 53),
            "Name,Phone,Company,Department,Street,City,State,ZIP\r\n");

  // Each format gets its own empty directory, as recipients from the first import would be
  // duplicates in the second.
  for (const char* target : {"../b", "../c"}) {
    SCOPED_TRACE(target);
    fs::current_path(target);
    r = tool(std::string("import ../a/out/all.") + (target[3] == 'b' ? "csv" : "vcf"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(records(), original);
    // Back to a, because the next target is relative to it.
    fs::current_path("../a");
  }
}

}  // namespace
}  // namespace parcelo::recipients
