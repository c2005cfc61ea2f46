// parcelo-setup DIR [--demo]: makes a data directory ready for Parcelo.
//
// Writes FED_CTL.DAT with the initial options (the common dot-matrix codes
// for 10 characters per inch and for cancelling condensed print, "Yes" for
// both sender options and for keeping one-time addresses, device "PRN") and
// copies the help file. The program itself never creates FED_CTL.DAT, and
// this tool never overwrites one. With --demo it also writes the two sender
// files and a few fictional recipients, and prints the labels to the file
// LBLS in the directory instead of the printer.
//
// For the printer "PRN" it asks the spooler for a default queue (lpstat -d)
// and, when there is none, says how to get one; the directory is made
// either way.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "command_line.h"
#include "process/run.h"
#include "recfile/new_files.h"
#include "recfile/pg_store.h"
#include "recfile/record_file.h"
#include "recfile/server_place.h"
#include "records/carrier.h"
#include "records/layout.h"

#ifndef PARCELO_HELP_DIR
#define PARCELO_HELP_DIR ""
#endif
#ifndef PARCELO_SOURCE_HELP
#define PARCELO_SOURCE_HELP ""
#endif

namespace fs = std::filesystem;
using namespace parcelo;

namespace {

constexpr std::string_view kHelpName = "Parcel01.hlp";
constexpr std::string_view kUsage = "parcelo-setup DIR [--demo] | --help | --version";
constexpr char kHelp[] =
    "usage: parcelo-setup DIR [--demo] | --help | --version\n"
    "       parcelo-setup DIR --server CONNINFO [--schema NAME] [--demo | --copy FROM]\n"
    "Makes DIR (and the directories above it) a data directory for parcelo: the\n"
    "options file FED_CTL.DAT with the initial options and the help file. An\n"
    "existing FED_CTL.DAT is never replaced.\n"
    "\n"
    "  --demo     also write two senders and a few fictional recipients, and\n"
    "             print the labels to the file LBLS in DIR\n"
    "  --server CONNINFO\n"
    "             keep the data files on a PostgreSQL server (a libpq connection\n"
    "             string or service=NAME, without a password: use ~/.pgpass or a\n"
    "             service file); makes the schema there and a FED_CTL.DAT in DIR\n"
    "             that names it\n"
    "  --schema NAME\n"
    "             the schema of this data directory on the server (parcelo)\n"
    "  --copy FROM\n"
    "             copy the data files of the data directory FROM up to the new\n"
    "             schema in one transaction, instead of the initial options; FROM\n"
    "             is left as it was\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Labels for the printer PRN need the spooler's default queue (lpadmin -d).\n"
    "See parcelo-setup(1).\n";
// How long the spooler may take to tell its default queue.
constexpr int kSpoolerTimeoutMs = 5000;

int fail(const std::string& message) {
  std::fprintf(stderr, "parcelo-setup: %s\n", message.c_str());
  return 1;
}

// The installed help file, found beside the program (prefix/bin ->
// prefix/share/parcelo), else the source tree's when run from a build
// directory, else the configured install location.
fs::path find_help() {
  std::error_code ec;
  std::vector<fs::path> places;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) places.push_back(exe.parent_path() / ".." / "share" / "parcelo" / kHelpName);
  if (*PARCELO_SOURCE_HELP) places.emplace_back(PARCELO_SOURCE_HELP);
  if (*PARCELO_HELP_DIR) places.push_back(fs::path(PARCELO_HELP_DIR) / kHelpName);
  for (const fs::path& p : places)
    if (fs::is_regular_file(p, ec)) return p;
  return {};
}

// True when the print spooler names a default queue: `lpstat -d` (found on
// PATH) exits 0 and prints "system default destination: NAME". Its
// messages are asked for untranslated; a spooler that does not answer in
// time counts as none.
bool spooler_has_default_queue() {
  // The answer is one line; more is not a spooler's answer.
  RunRequest lpstat;
  lpstat.argv = {"lpstat", "-d"};
  lpstat.keep_output = 4096;
  lpstat.c_locale = true;
  lpstat.timeout_ms = kSpoolerTimeoutMs;
  const RunResult run = run_with_deadline(lpstat);
  if (!run.ok()) return false;
  const std::string& said = run.output;
  constexpr std::string_view kDefault = "system default destination:";
  for (size_t at = 0; at < said.size();) {
    size_t end = said.find('\n', at);
    if (end == std::string::npos) end = said.size();
    const std::string_view line = std::string_view(said).substr(at, end - at);
    if (line.starts_with(kDefault) &&
        line.find_first_not_of(" \t\r", kDefault.size()) != std::string_view::npos)
      return true;
    at = end + 1;
  }
  return false;
}

int32_t today() {
  using namespace std::chrono;
  const auto now = system_clock::to_time_t(system_clock::now());
  std::tm tm{};
  localtime_r(&now, &tm);
  return day_number(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

using Rows = NewFiles::Rows;

std::string phone(uint64_t number) {
  return pattern_text("### ###-####", number);
}

// The records the directory starts with: the options, and with --demo a
// sender for each carrier and a few recipients.
std::vector<std::pair<const FileDef*, Rows>> initial_records(bool demo) {
  const std::string yes = "Yes";
  std::vector<std::pair<const FileDef*, Rows>> files;
  if (demo) {
    for (const Carrier* c : carriers())
      files.emplace_back(&c->sender_file, Rows{std::vector<std::string>(c->demo_sender.begin(),
                                                                        c->demo_sender.end())});
    files.emplace_back(&fed_to_file(),
                       Rows{
                           {"Abel Okafor", phone(2065550117), "Northwind Ceramics", "",
                            "77 Pike Place", "Seattle", "WA", "98101"},
                           {"Bea Lindqvist", phone(4155550186), "Golden Gate Tiles", "Rm 3",
                            "1200 Market Street", "San Francisco", "CA", "94102"},
                           {"Carlos Mendez", phone(5125550163), "", "", "9 Congress Avenue",
                            "Austin", "TX", "78701"},
                           {"Dana Whitfield", phone(3035550199), "Front Range Goods", "Ship",
                            "2500 Blake Street", "Denver", "CO", "80205"},
                           {"Eli Brandt", phone(6125550134), "Lakeside Kilns", "",
                            "310 Nicollet Mall", "Minneapolis", "MN", "55401"},
                           {"Fiona Gallagher", phone(6175550121), "Harbor Clay Co", "Recv",
                            "45 Atlantic Avenue", "Boston", "MA", "02110"},
                           {"Grace Nakamura", phone(8085550175), "", "", "1680 Kapiolani Blvd",
                            "Honolulu", "HI", "96814"},
                           {"Henry Osei", phone(3125550108), "Lakefront Studio", "4",
                            "233 Wacker Drive", "Chicago", "IL", "60606"},
                       });
  }
  // The options last: a directory with them is one the program takes.
  files.emplace_back(&fed_ctl_file(),
                     Rows{{"\x1B"
                           "P",
                           "\x12", date_text(today()), yes, yes, demo ? "LBLS" : "PRN", yes}});
  return files;
}

// Builds every file of the directory under temporary names and puts them in
// place together; nothing is left behind when one fails.
Status make_directory(const std::string& shown, bool demo, const std::string& help) {
  NewFiles files(shown);
  for (const auto& [def, rows] : initial_records(demo)) {
    const Status st = files.add_data_file(*def, rows);
    if (!st.ok()) return st;
  }
  const Status st = files.add_file(std::string(kHelpName), help, true);
  if (!st.ok()) return st;
  return files.commit();
}

// The installed help file's text into `text`.
Status read_help(std::string& text) {
  const Status missing = Status::failed("cannot read the help file " + std::string(kHelpName));
  const fs::path help = find_help();
  if (help.empty()) return missing;
  std::ifstream in(help, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return in.good() || in.eof() ? Status() : missing;
}

// Every data file of a directory.
std::vector<const FileDef*> all_files() {
  std::vector<const FileDef*> out;
  for (const Carrier* c : carriers()) out.push_back(&c->sender_file);
  for (const FileDef* def : {&fed_to_file(), &fed_ctl_file(), &color_file(), &label_log_file()})
    out.push_back(def);
  return out;
}

// The data files of `from` as the server's seeds, their record numbers
// kept; a missing creatable file is an empty table.
Status read_seeds(const fs::path& from, std::vector<SeedFile>& seeds) {
  std::error_code ec;
  const fs::path back = fs::current_path(ec);
  if (chdir(from.c_str()) != 0) return Status::failed("cannot enter " + from.string());
  std::optional<ServerPlace> already;
  Status st = read_server_place("FED_CTL.DAT", already);
  if (st.ok() && already) st = Status::failed(from.string() + " is on a server already");
  DataDirectory source(fs::current_path());
  for (const FileDef* def : all_files()) {
    if (!st.ok()) break;
    SeedFile seed{def, {}};
    Record buffer(*def);
    DataFile file(source, *def, buffer);
    st = file.share();
    if (st.code() == Code::kFileNotFound && def->creatable) st = Status();
    for (file.set_start(); st.ok();) {
      st = file.next();
      if (st.code() == Code::kRecordNotAvailable) {
        st = Status();
        break;
      }
      if (st.ok()) seed.records.emplace_back(file.pointer(), buffer.image());
    }
    file.close();
    if (!st.ok()) st = Status(st.code(), (from / def->dos_name).string() + ": " + st.text());
    seeds.push_back(std::move(seed));
  }
  if (chdir(back.c_str()) != 0 && st.ok())
    st = Status::failed("cannot go back to " + back.string());
  return st;
}

// The initial records (or those of `copy_from`) into a new schema on the
// server, then FED_CTL.DAT naming it and the help file into the directory.
Status make_on_server(const std::string& shown, bool demo, const std::string& help,
                      const ServerPlace& place, const std::string& copy_from) {
  std::vector<SeedFile> seeds;
  if (!copy_from.empty()) {
    const Status st = read_seeds(copy_from, seeds);
    if (!st.ok()) return st;
  } else {
    const auto initial = initial_records(demo);
    for (const FileDef* def : all_files()) {
      SeedFile seed{def, {}};
      for (const auto& [made, rows] : initial) {
        if (made != def) continue;
        Record buffer(*def);
        for (const auto& row : rows) {
          buffer.clear();
          for (size_t i = 0; i < row.size(); ++i) buffer.set(static_cast<int>(i), row[i]);
          seed.records.emplace_back(static_cast<int64_t>(seed.records.size()) + 1, buffer.image());
        }
      }
      seeds.push_back(std::move(seed));
    }
  }
  Status st = PgStore::make_schema(place, seeds);
  if (st.code() == Code::kFileExists)
    return Status::failed("the server has a schema " + place.schema + " already");
  if (!st.ok()) return st;
  NewFiles files(shown);
  const FileDef* at = nullptr;
  st = files.add_data_file(fed_ctl_file(), &at);
  if (st.ok()) st = write_server_place(std::string(at->dos_name), place);
  if (st.ok()) st = files.add_file(std::string(kHelpName), help, true);
  if (st.ok()) st = files.commit();
  if (!st.ok())
    return Status(st.code(),
                  st.text() + " (the schema " + place.schema + " is made on the server)");
  return st;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto done = answer_help_or_version(argc, argv, "parcelo-setup", kHelp)) return *done;
  std::string dir, server, schema, copy_from;
  bool demo = false, bad = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    const bool valued = a == "--server" || a == "--schema" || a == "--copy";
    if (valued && i + 1 < argc) {
      (a == "--server" ? server : a == "--schema" ? schema : copy_from) = argv[++i];
    } else if (a == "--demo") {
      demo = true;
    } else if (dir.empty() && !a.empty() && a[0] != '-') {
      dir = a;
    } else {
      bad = true;
    }
  }
  if (server.empty() && (!schema.empty() || !copy_from.empty())) bad = true;
  if (!copy_from.empty() && demo) bad = true;
  if (dir.empty() || bad) return usage_error(kUsage);
  const ServerPlace place{server, schema.empty() ? "parcelo" : schema};
  if (!server.empty()) {
    if (const Status st = check_server_place(place); !st.ok()) return fail(st.text());
  }
  if (!copy_from.empty()) copy_from = fs::absolute(copy_from).string();
  // A write past the file size limit fails (DISK FULL) instead of killing
  // the installer half way.
  ::signal(SIGXFSZ, SIG_IGN);

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("cannot make " + dir + ": " + ec.message());
  if (chdir(dir.c_str()) != 0) return fail("cannot enter " + dir);
  const std::string shown = (fs::path(dir) / "").string();
  constexpr std::string_view kUnchanged = "; nothing was changed";

  // Everything is looked at before anything is made.
  {
    const NewFiles look(shown);
    for (const auto& [def, rows] : initial_records(demo)) {
      const Status st = look.check_data_file(*def);
      if (!st.ok()) return fail(st.text() + std::string(kUnchanged));
    }
    const Status st = look.check(std::string(kHelpName), true);
    if (!st.ok()) return fail(st.text() + std::string(kUnchanged));
  }
  std::string help;
  if (const Status st = read_help(help); !st.ok()) return fail(st.text());

  // An interrupt waits until the files are in place or gone again.
  sigset_t ends, before;
  sigemptyset(&ends);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ends, sig);
  ::sigprocmask(SIG_BLOCK, &ends, &before);
  const Status made = server.empty() ? make_directory(shown, demo, help)
                                     : make_on_server(shown, demo, help, place, copy_from);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (!made.ok()) return fail(made.text() + std::string(kUnchanged));

  std::printf("Parcelo data directory ready: %s\n", fs::current_path(ec).c_str());
  if (!server.empty())
    std::printf("Its data files are in schema %s on the server.\n", place.schema.c_str());
  std::fflush(stdout);
  if (!demo && !spooler_has_default_queue())
    std::fprintf(stderr,
                 "parcelo-setup: no default print queue: labels for PRN need one (lpadmin -d "
                 "QUEUE), or set the device under Other, Edit Program Options\n");
  return 0;
}
