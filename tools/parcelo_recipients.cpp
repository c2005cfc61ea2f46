// parcelo-recipients import|export: recipients in from the CSV and vCard
// files of address books and spreadsheets, and out again, on FED_TO.DAT in
// the current directory (the data directory) while other stations may be
// running Parcelo on it.
//
// Exit status: 0 done; 1 an import that refused rows, a file refused as a
// whole, or a failure; 2 a usage error (one line on standard error).
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "command_line.h"
#include "recfile/record_file.h"
#include "recipients/recipients_io.h"

using namespace parcelo;
using namespace parcelo::recipients;
using Clock = std::chrono::steady_clock;

namespace {

// Turns the command line into one import or one export and the outcome into the exit status. main
// has CLI11 fill the option structs, checks what the parser cannot, and passes them with a
// DataDirectory to run_import or run_export. Each of these sets its signal handling before it
// starts work. During an import the progress callback runs both ways: it feeds the bar, and its
// result carries a stop request from g_stop back to the import. An export goes through an
// OutputFile that is committed on success and discarded when the export fails.
constexpr const char* kName = "parcelo-recipients";
// Shared between the signal handling, which gets its address, and ProgressBar::update, which polls
// it; hence the volatile sig_atomic_t.
volatile std::sig_atomic_t g_stop = 0;

// An import stops at its next rows on the first end signal and stores
// nothing; any other end signal ends the program at once. Either way no
// unfinished output file stays behind.
void handle_signals(bool softly) {
  handle_end_signals(softly ? &g_stop : nullptr);
}

int usage(const std::string& message) {
  return tool_usage_error(kName, message);
}

int fail(const std::string& message) {
  return tool_failure(kName, message);
}

// Rounds to the nearest second before splitting, so 59.6 becomes 60 and prints as "1:00", not
// "0:60".
std::string clock_text(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

// A comma goes in wherever the digits still to come are a multiple of three: 1234567 has seven, so
// commas fall before the second and the fifth, giving "1,234,567".
std::string thousands(int64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A progress bar on standard error, for a terminal and for imports that
// take more than half a second.
class ProgressBar {
 public:
  // Time runs from construction, so the bar is to be made just before the work it measures.
  ProgressBar() : on_(isatty(STDERR_FILENO)), start_(Clock::now()) {}

  // Returns false to ask the import to stop, true to go on.
  bool update(int64_t done, int64_t total, int64_t rows) {
    // Tested before the terminal check, so a stop request also works when standard error is
    // redirected and no bar is drawn.
    if (g_stop) return false;
    if (!on_) return true;
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // Redraws come at least 100 ms apart, but the final call (done == total) skips that wait so
    // the bar does not stay at an earlier state. The half second also keeps elapsed well above
    // zero for the division below.
    if (elapsed < 0.5 || (shown_ && now - last_ < std::chrono::milliseconds(100) && done < total))
      return true;
    last_ = now;
    shown_ = true;
    // An empty input has total 0 and counts as complete, which avoids dividing by zero.
    const double part = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    const double rate = static_cast<double>(rows) / elapsed;
    std::string tail =
        thousands(rows) + " rows  " + thousands(static_cast<int64_t>(rate)) + " rows/s  ";
    // The time left assumes the pace so far: 10 s spent at a quarter done gives 10 * 0.75 / 0.25,
    // "0:30 left". With nothing done yet there is no pace to go by, and it shows "0:00 left".
    tail += done >= total ? "in " + clock_text(elapsed)
                          : clock_text(part > 0 ? elapsed * (1 - part) / part : 0) + " left";
    draw(part, tail);
    return true;
  }
  // Leaves the last state of the bar standing on its own line.
  void end() {
    if (shown_) std::fputc('\n', stderr);
    // A second call prints no further newline.
    shown_ = false;
  }

 private:
  // part must lie within 0 to 1, because bar - filled below is used as a string length.
  void draw(double part, const std::string& tail) {
    // Kept when the terminal size cannot be read or is reported as zero columns.
    int width = 80;
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) width = ws.ws_col;
    char pct[8];
    // Padded to four characters, so the text after it does not shift between "  5%" and "100%".
    // The cast truncates, so 99.9 shows as 99% and 100% appears only at the end.
    std::snprintf(pct, sizeof pct, "%3d%%", static_cast<int>(part * 100));
    // What the row has left for the bar. At 80 columns a tail of 35 characters leaves 36, capped
    // to 30 below; with less than 10 the bar is dropped and the figures stand alone.
    const int room = width - 1 - static_cast<int>(tail.size()) - 8;
    std::string line;
    if (room >= 10) {
      const int bar = std::min(room, 30);
      const int filled = static_cast<int>(part * bar);
      line = "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "] ";
    }
    line += std::string(pct) + "  " + tail;
    // The line must not wrap, since the carriage return below goes back only to the start of the
    // current row.
    if (static_cast<int>(line.size()) >= width) line.resize(width - 1);
    // The escape sequence clears the rest of the row, where a longer earlier line would otherwise
    // show through.
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
  }

  bool on_;
  bool shown_ = false;
  // last_ means nothing until shown_ is set, so update tests shown_ first.
  Clock::time_point start_, last_;
};

// An option left out arrives as an empty string and gives kAuto; other unknown names are already
// turned away by the IsMember checks in main.
Format format_of(const std::string& name) {
  if (name == "csv") return Format::kCsv;
  if (name == "vcard") return Format::kVcard;
  return Format::kAuto;
}

int run_export(DataDirectory& data, const ExportOptions& options, const std::string& file) {
  handle_signals(false);
  OutputFile out;
  // An output file that cannot be opened counts as a usage error, while later failures go through
  // fail.
  if (const Status opened = out.open(file); !opened.ok()) return usage(opened.text());
  const ExportResult r = export_recipients(data, options, out);
  if (!r.ok) {
    out.discard();
    return fail(r.message);
  }
  if (const Status written = out.commit(); !written.ok()) return fail(written.text());
  // This and the count go to standard error, as standard output may be carrying the export itself.
  if (r.blanked > 0)
    std::fprintf(stderr, "%s: %s %s control characters, written as blanks as labels print them\n",
                 kName, thousands(r.blanked).c_str(), r.blanked == 1 ? "value had" : "values had");
  if (!out.is_stdout())
    std::fprintf(stderr, "%s recipients written to %s\n", thousands(r.count).c_str(), file.c_str());
  return 0;
}

int run_import(DataDirectory& data, const ImportOptions& options) {
  handle_signals(true);
  ProgressBar bar;
  const ImportResult r = import_recipients(
      data, options,
      [&](int64_t done, int64_t total, int64_t rows) { return bar.update(done, total, rows); });
  // Ends the bar's row before any message or summary is printed, whatever the status.
  bar.end();
  switch (r.status) {
    case ImportStatus::kUsage:
      return usage(r.message);
    case ImportStatus::kRefused:
    case ImportStatus::kFailed:
      return fail(r.message);
    case ImportStatus::kDone:
      break;
  }
  std::fputs(summary_text(r.summary).c_str(), stdout);
  // An import can be done and still have refused rows; a single one is enough for status 1.
  return r.summary.refused > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Imports recipients into Parcelo's recipient list (FED_TO.DAT in the current directory) "
      "from CSV and vCard files, and exports them.",
      kName};
  app.set_version_flag("--version", std::string(kName) + " " + PARCELO_VERSION);
  // Exactly one subcommand, so below, when exp is not set, it was import.
  app.require_subcommand(1, 1);
  app.footer(
      "Examples:\n"
      "  parcelo-recipients import contacts.csv --dry-run --report problems.csv\n"
      "  parcelo-recipients import outlook.csv --map \"Office Location=department\" --cut\n"
      "  parcelo-recipients import cards.vcf\n"
      "  parcelo-recipients export > recipients.csv\n"
      "  parcelo-recipients export --spreadsheet recipients-sheet.csv\n"
      "  parcelo-recipients export --format vcard recipients.vcf\n\n"
      "Run it in the data directory. Files it writes (export FILE, --report) stay inside it.\n"
      "Exit status: 0 done, 1 rows refused or a failure, 2 a usage error.");

  ImportOptions opt;
  std::string import_format, export_format, export_file;
  std::vector<std::string> maps;
  CLI::App* imp = app.add_subcommand(
      "import",
      "Add the recipients of a CSV or vCard file, all in one transaction; duplicates are skipped");
  imp->add_option("FILE", opt.file,
                  "CSV (any of , ; tab |) or vCard 2.1, 3.0 or 4.0 file (a regular file; - for "
                  "standard input)")
      ->required();
  imp->add_flag("--dry-run", opt.dry_run, "Read and judge every row, write nothing");
  imp->add_option("--encoding", opt.encoding,
                  "The file's encoding, e.g. UTF-8, UTF-16LE, windows-1252, latin1, cp437 "
                  "(default: detected)");
  imp->add_option("--format", import_format, "csv or vcard (default: from the content)")
      ->check(CLI::IsMember({"csv", "vcard"}));
  // A vector option would otherwise go on taking arguments, and "--map A=name contacts.csv" would
  // swallow the file name. Each --map takes one value.
  imp->add_option("--map", maps,
                  "COLUMN=FIELD: take CSV column COLUMN for FIELD (name, first, middle, last, "
                  "company, department, phone, street, street2, city, state, zip, ignore); "
                  "repeatable")
      ->allow_extra_args(false);
  imp->add_flag("--cut", opt.cut,
                "Cut values longer than their fields instead of refusing the row");
  imp->add_option("--report", opt.report,
                  "Write every refused, changed, cut or duplicate row to this CSV file");
  imp->add_flag("--spreadsheet", opt.spreadsheet,
                "The file is an export --spreadsheet: take the \"'\" off the values it guarded");

  CLI::App* exp =
      app.add_subcommand("export", "Write every recipient in name order, as CSV or vCard 4.0");
  exp->add_option("--format", export_format, "csv (default) or vcard")
      ->check(CLI::IsMember({"csv", "vcard"}));
  exp->add_option("FILE", export_file,
                  "Output file in the data directory (default: standard output)");
  ExportOptions export_options;
  exp->add_flag("--spreadsheet", export_options.spreadsheet,
                "Put \"'\" before CSV values a spreadsheet would run as formulas "
                "(= + - @ first); import --spreadsheet takes it off");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also throws for --help and --version, with exit code 0; those print normally. Real
    // errors go through usage, which replaces the library's own exit codes.
    if (e.get_exit_code() == 0) return app.exit(e);
    return usage(e.what());
  }

  // The data directory is the one the tool is started in.
  DataDirectory data(std::filesystem::current_path());
  data.set_lock_timeout(60);
  if (*exp) {
    export_options.format = format_of(export_format);
    // Only an explicit vcard conflicts; without --format the value is kAuto and passes.
    if (export_options.spreadsheet && export_options.format == Format::kVcard)
      return usage("--spreadsheet is for CSV exports");
    return run_export(data, export_options, export_file);
  }
  // The maps are parsed before the import starts, so a bad one ends the run with no data touched.
  for (const std::string& m : maps) {
    ColumnMap map;
    if (const Status st = parse_map(m, map); !st.ok()) return usage(st.text());
    opt.maps.push_back(map);
  }
  opt.format = format_of(import_format);
  return run_import(data, opt);
}
