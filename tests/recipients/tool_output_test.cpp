// What parcelo-recipients writes and where: stored control characters,
// the spreadsheet guard, an empty directory, outputs that would replace
// what the run reads, file-size limits, signals and inputs that block.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "recfile/record_file.h"
#include "records/layout.h"
#include "support/expect_ok.h"
#include "support/temp_dir.h"
#include "tool_run.h"

// POSIX leaves the declaration of environ to the program. The signal test hands it to posix_spawn,
// so the tool it starts runs in this process's environment.
extern char** environ;

namespace parcelo::recipients {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Clock = std::chrono::steady_clock;

// The first line of every CSV export here, and the whole of it when there are no recipients, so
// some tests compare the complete output with it.
const char* const kHeader = "Name,Phone,Company,Department,Street,City,State,ZIP\r\n";
const char* const kOneRow = "Name,Street,City,State,ZIP\nAda,1 Main,Boston,MA,02110\n";

// Adds a recipient as another tool might have stored it (the program's
// own forms refuse control characters; its record files store any byte).
void store(const std::string& name, const std::string& company, const std::string& street,
           const std::string& city = "Boston") {
  DataDirectory here(fs::current_path());  // where the tool runs next
  Record rec(fed_to_file());
  DataFile f(here, fed_to_file(), rec);
  // The first call in a directory finds no FED_TO.DAT and makes it; later calls share the one that
  // is there and only add to it.
  if (f.share().code() == Code::kFileNotFound) {
    ASSERT_OK(f.create());
    ASSERT_OK(f.share());
  }
  // Phone and department are never set, which is why the rows expected below have nothing between
  // those commas.
  rec.clear();
  rec.set(Rec::R_NAME, name);
  rec.set(Rec::R_COMPANY, company);
  rec.set(Rec::R_STREET, street);
  rec.set(Rec::R_CITY, city);
  rec.set(Rec::R_STATE, "MA");
  rec.set(Rec::R_ZIP, "02110");
  ASSERT_OK(f.add());
}

// Bytes below a blank other than the CRLF that ends each line.
int controls(const std::string& text) {
  int n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte such as 0x82 would be negative and count as below 0x20; the
    // cast keeps accented letters out of the count.
    const auto b = static_cast<unsigned char>(text[i]);
    // CR and LF are let off only as a pair: "a\r\nb" counts 0, "a\nb" counts 1 and "\r\r\n" counts
    // 1, for its first CR. The index tests keep the look at the neighbour inside the text.
    const bool line_end = (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ||
                          (b == '\n' && i > 0 && text[i - 1] == '\r');
    if ((b < 0x20 || b == 0x7F) && !line_end) ++n;
  }
  return n;
}

TEST(RecipientsOutput, StoredControlCharactersAreExportedAsBlanksAndCounted) {
  TempDir dir;
  using namespace std::string_literals;
  // The company is split in two literals because a hex escape takes every hex digit after it, and
  // the c would become part of it. The s suffix keeps the street whole; as a plain C string it
  // would end at the NUL.
  store("Ada\x1b]0;owned\x07",
        "Co\x1b"
        "c",
        "1 Main\0St"s);
  store("Bob\r\nX", "", "2 Main", "Bos\x7Fton");
  store("Carol", "", "3 Main");
  ToolRun r = tool("export");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(controls(r.out), 0) << r.out;
  // Each control character gives one blank, so Bob's CR LF leaves two and no row is broken in the
  // middle.
  EXPECT_EQ(r.out, std::string(kHeader) +
                       "\"Ada ]0;owned \",,Co c,,1 Main St,Boston,MA,02110\r\n"
                       "Bob  X,,,,2 Main,Bos ton,MA,02110\r\n"
                       "Carol,,,,3 Main,Boston,MA,02110\r\n");
  // The count is of values, not characters: Ada's name, company and street and Bob's name and city
  // make 5, though they hold 7 control characters. The message goes to standard error, so the CSV
  // on standard output stays pure.
  EXPECT_EQ(r.err,
            "parcelo-recipients: 5 values had control characters, written as blanks as labels "
            "print them\n");
  r = tool("export --format vcard out.vcf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(controls(read_file("out.vcf")), 0) << read_file("out.vcf");
  // The semicolon is escaped because it separates components in a vCard; the blank before the line
  // end is the stored 0x07.
  EXPECT_NE(read_file("out.vcf").find("FN:Ada ]0\\;owned \r\n"), std::string::npos);
  EXPECT_NE(r.err.find("5 values had control characters"), std::string::npos) << r.err;
}

TEST(RecipientsOutput, TheSpreadsheetGuardGoesOnWithExportAndOffWithImport) {
  TempDir dir;
  // Directory a holds the stored recipients and its out the exported files; b and c start without
  // recipients, so what each import leaves there can be compared with the original.
  fs::create_directories("a/out");
  fs::create_directory("b");
  fs::create_directory("c");
  fs::current_path("a");
  // The guard is an apostrophe put before the value, and CSV quoting comes after it:
  // =HYPERLINK("x") first gets its apostrophe, then the outer quotes and the doubled inner ones.
  // Only the first character decides, so the minus inside "Plain - Co" brings no guard.
  const struct {
    const char* stored;
    const char* guarded;  // as the CSV field with --spreadsheet
  } values[] = {
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1 617 555", "'+1 617 555"},
      {"-3 Main", "'-3 Main"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"'Tis Co", "''Tis Co"},  // the guard itself, so that it is not taken off a real one
      {"'=", "''="},
      {"Plain - Co", "Plain - Co"},
  };
  for (const auto& v : values) store(v.stored, v.stored, std::string("1 ") + v.stored);
  const std::vector<std::string> original = records();
  ToolRun r = tool("export out/exact.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  r = tool("export --spreadsheet out/sheet.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string exact = read_file("out/exact.csv"), sheet = read_file("out/sheet.csv");
  for (const auto& v : values) {
    SCOPED_TRACE(v.stored);
    // The line end before the value ties the match to the name, the first field of a row, and the
    // two commas after it enclose the empty phone. The same value stored as company cannot satisfy
    // the search.
    EXPECT_NE(sheet.find("\r\n" + std::string(v.guarded) + ",,"), std::string::npos) << sheet;
    EXPECT_EQ(exact.find(std::string("'") + v.stored), std::string::npos) << "the default is exact";
  }
  for (const char* target : {"../b", "../c"}) {
    SCOPED_TRACE(target);
    fs::current_path(target);
    // target[3] is the letter after "../": b takes the exact file without the option, c the
    // guarded one with it, and both must give back the stored values.
    r = target[3] == 'b' ? tool("import ../a/out/exact.csv")
                         : tool("import --spreadsheet ../a/out/sheet.csv");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(records(), original);
    fs::current_path("../a");
  }
  write_file("one.vcf", "BEGIN:VCARD\r\nFN:Ada\r\nEND:VCARD\r\n");
  for (const char* args : {"export --spreadsheet --format vcard", "import --spreadsheet one.vcf"}) {
    r = tool(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("--spreadsheet is for CSV"), std::string::npos) << r.err;
  }
}

TEST(RecipientsOutput, AnExportOfADirectoryWithoutRecipientsIsTheHeaderAndMakesNoFile) {
  TempDir dir;
  ToolRun r = tool("export");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kHeader);
  EXPECT_EQ(r.err, "");
  r = tool("export --format vcard");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = tool("export all.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("all.csv"), kHeader);
  EXPECT_EQ(r.err, "0 recipients written to all.csv\n");
  // No FED_TO.DAT in the list: three exports looked for recipients and none of them created the
  // file.
  EXPECT_EQ(names_here(), std::vector<std::string>{"all.csv"});
}

TEST(RecipientsOutput, NoOutputReplacesAFileTheRunReads) {
  TempDir dir;
  fs::create_directory("sub");
  write_file("sub/a.csv", kOneRow);
  // This import makes FED_TO.DAT, which backup.csv is then linked to; it also gives the data file
  // content that a wrong replacement would destroy.
  ASSERT_EQ(tool("import sub/a.csv").status, 0);
  // Hard link, symbolic link and the odd spelling "./sub//a.csv" all reach the same file under
  // another name, so comparing the paths as text would miss them.
  fs::create_hard_link("sub/a.csv", "same.csv");
  fs::create_symlink("sub/a.csv", "link.csv");
  fs::create_hard_link("FED_TO.DAT", "backup.csv");
  const std::string data = read_file("FED_TO.DAT");
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"import sub/a.csv --report sub/a.csv", "the file this run reads"},
      {"import sub/a.csv --dry-run --report ./sub//a.csv", "the file this run reads"},
      {"import sub/a.csv --dry-run --report same.csv", "the file this run reads"},
      {"import link.csv --dry-run --report sub/a.csv", "the file this run reads"},
      {"import - --dry-run --report sub/a.csv", "the file this run reads"},
      {"import sub/a.csv --dry-run --report backup.csv", "a data file of Parcelo's"},
      {"export backup.csv", "a data file of Parcelo's"},
      {"export --format vcard backup.csv", "a data file of Parcelo's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Every case gets sub/a.csv on standard input, but it matters for "import -": there the input
    // has no path among the arguments and the report must still be recognised as the same file.
    const ToolRun r = tool(c.args, "<sub/a.csv");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file("sub/a.csv"), kOneRow);
    EXPECT_EQ(read_file("FED_TO.DAT"), data);
  }
  EXPECT_EQ(names_here(),
            (std::vector<std::string>{"FED_TO.DAT", "backup.csv", "link.csv", "same.csv", "sub"}));
}

TEST(RecipientsOutput, UnderAFileSizeLimitEveryWriteIsDiskFullAndLeavesNothing) {
  TempDir dir;
  write_file("a.csv", kOneRow);
  write_file("b.csv", "Name,Street,City,State,ZIP\nBob,2 Main,Boston,MA,02110\n");
  ASSERT_EQ(tool("import a.csv").status, 0);
  const std::string data = read_file("FED_TO.DAT");
  const std::vector<std::string> before = names_here();
  for (const char* args : {"import b.csv", "import b.csv --dry-run --report r.csv",
                           "export all.csv", "export --format vcard all.vcf"}) {
    SCOPED_TRACE(args);
    // The limit in a subshell whose messages go through a pipe, which it
    // does not limit.
    const std::string cmd = std::string("{ ulimit -f 0; '") + PARCELO_RECIPIENTS_BINARY + "' " +
                            args + " </dev/null; echo \" exit $?\"; } 2>&1 | cat >tool.out";
    // The status is that of cat, the last command of the pipeline, so 0 says nothing about the
    // tool; its own status comes through the echo. A shell reports death by a signal as a number
    // above 128, hence the search for " exit 1" with its line end.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string said = read_file("tool.out");
    // Removed before the listing, or the test's own capture file would count as something the tool
    // left behind.
    fs::remove("tool.out");
    EXPECT_NE(said.find(" exit 1\n"), std::string::npos) << "not killed by SIGXFSZ: " << said;
    EXPECT_NE(said.find("DISK FULL"), std::string::npos) << said;
    EXPECT_EQ(read_file("FED_TO.DAT"), data);
    EXPECT_EQ(names_here(), before) << "no journal, no report, no export, no hidden file";
  }
}

TEST(RecipientsOutput, InputsThatAreNotRegularFilesAreRefusedAtOnceAndStandardInputWorks) {
  TempDir dir;
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  for (const char* file : {"fifo", "/dev/null", "."}) {
    SCOPED_TRACE(file);
    // A FIFO nobody writes to held open() for ever: timeout(1) ends that.
    const ToolRun r = tool(std::string("import ") + file, "</dev/null", "timeout 20 ");
    // timeout(1) exits with 124 when it has to step in, so 1 also shows that the tool gave up by
    // itself.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string(file) + ": not a file"), std::string::npos) << r.err;
  }
  write_file("a.csv", kOneRow);
  ToolRun r = tool("import - --dry-run", "<a.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Would be added: 1\n"), std::string::npos) << r.out;
  // Standard input is a pipe this time, where the run before had a redirected file. That one was a
  // dry run and stored nothing, so Ada is still added here and not a duplicate.
  r = tool("import -", "", "cat a.csv | ");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Added: 1\n"), std::string::npos) << r.out;
  EXPECT_EQ(names_here(), (std::vector<std::string>{"FED_TO.DAT", "a.csv", "fifo"}));
}

// Whether process `pid` has a file open in the current directory other
// than the data file and `input`: its unfinished output.
bool writes_here(pid_t pid, const std::string& input) {
  // The closing slash keeps a sibling directory whose name merely begins like this one from
  // matching.
  const std::string here = fs::current_path().string() + "/";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    // A descriptor closed since the listing gives an error and an empty path, which the prefix
    // test below skips; a process already gone gives an empty listing and so false.
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (target.rfind(here, 0) != 0) continue;
    const std::string name = target.substr(here.size());
    // The prefix also covers names such as FED_TO.DAT-journal. Any other name counts as output,
    // whether or not it is the one asked for.
    if (name.rfind("FED_TO.DAT", 0) != 0 && name != input) return true;
  }
  return false;
}

TEST(RecipientsOutput, AnImportEndedBySignalsLeavesNoPartOfItsReport) {
  TempDir dir;
  write_file("a.csv", kOneRow);
  ASSERT_EQ(tool("import a.csv").status, 0);
  write_file("b.csv", "Name,Street,City,State,ZIP\nBob,2 Main,Boston,MA,02110\n");
  const std::vector<std::string> before = names_here();
  Record rec(fed_to_file());
  DataFile holder(testing::current_data(), fed_to_file(), rec);
  ASSERT_OK(holder.share());
  ASSERT_OK(holder.begin_batch());  // the import waits for this write lock

  const std::string binary = PARCELO_RECIPIENTS_BINARY;
  char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("import"),
                  const_cast<char*>("b.csv"),        const_cast<char*>("--report"),
                  const_cast<char*>("r.csv"),        nullptr};
  pid_t pid = 0;
  // Started directly and not through tool(), because the test needs the process id and has to go
  // on while the import waits for the lock.
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!writes_here(pid, "b.csv") && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(writes_here(pid, "b.csv")) << "the import never opened its report";
  // The first asks the import to stop at its next rows, the second ends it.
  kill(pid, SIGTERM);
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  // Given up only after the import has been reaped; released earlier, the lock could let it go on
  // and finish its report before the signals ended it.
  holder.abandon_batch();
  EXPECT_EQ(names_here(), before);
}

}  // namespace
}  // namespace parcelo::recipients
