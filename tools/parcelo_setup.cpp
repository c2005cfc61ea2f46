// parcelo-setup DIR [--demo]: makes a data directory ready for Parcelo.
//
// Writes FED_CTL.DAT with the initial options (the common dot-matrix codes
// for 10 characters per inch and for cancelling condensed print, "Yes" for
// both sender options and for keeping one-time addresses, device "PRN") and
// copies the help file. The program itself never creates FED_CTL.DAT, and
// this tool never overwrites one. With --demo it also writes each carrier's
// sender file and a few fictional recipients, and prints the labels to the file
// LBLS in the directory instead of the printer.
//
// For the printer "PRN" it asks the spooler for a default queue (lpstat -d)
// and, when there is none, says how to get one; the directory is made
// either way.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "command_line.h"
#include "recfile/record_file.h"
#include "records/carrier.h"
#include "records/layout.h"

#ifndef PARCELO_HELP_DIR
#define PARCELO_HELP_DIR ""
#endif
#ifndef PARCELO_SOURCE_HELP
#define PARCELO_SOURCE_HELP ""
#endif

extern char** environ;

namespace fs = std::filesystem;
using namespace parcelo;

namespace {

constexpr std::string_view kHelpName = "Parcel01.hlp";
constexpr std::string_view kUsage = "parcelo-setup DIR [--demo] | --help | --version";
constexpr char kHelp[] =
    "usage: parcelo-setup DIR [--demo] | --help | --version\n"
    "Makes DIR (and the directories above it) a data directory for parcelo: the\n"
    "options file FED_CTL.DAT with the initial options and the help file. An\n"
    "existing FED_CTL.DAT is never replaced.\n"
    "\n"
    "  --demo     also write two senders and a few fictional recipients, and\n"
    "             print the labels to the file LBLS in DIR\n"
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
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v = *e;
    if (v.starts_with("LC_ALL=") || v.starts_with("LC_MESSAGES=") || v.starts_with("LANG=") ||
        v.starts_with("LANGUAGE="))
      continue;
    env.emplace_back(v);
  }
  env.emplace_back("LC_ALL=C");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = "lpstat", flag = "-d";
  char* argv[] = {prog.data(), flag.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return false;
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kSpoolerTimeoutMs);
  auto left_ms = [&] {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
  };
  std::string said;
  for (;;) {
    pollfd pfd{out[0], POLLIN, 0};
    const int ready = ::poll(&pfd, 1, left_ms());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[512];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The answer is one line; more is not a spooler's answer.
    if (said.size() < 4096) said.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  for (;;) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return false;
    if (left_ms() == 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    const timespec pause{0, 5'000'000};
    ::nanosleep(&pause, nullptr);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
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

// Adds one record per entry of `rows` (field values in layout order) to the
// file, which must not exist yet; FED_CTL.DAT, not creatable by the
// program, is made through the installation call.
bool write_file(const FileDef& def, const std::vector<std::vector<std::string>>& rows,
                std::string& error) {
  Record buffer(def);
  DataFile file(def, buffer);
  if (def.creatable) {
    // One that is there already shows in the share below.
    if (file.create().ok()) file.close();
  } else if (const Status made = install_data_file(def); !made.ok()) {
    error = made.text();
    return false;
  }
  Status st = file.share();
  for (const auto& row : rows) {
    if (!st.ok()) break;
    buffer.clear();
    for (size_t i = 0; i < row.size(); ++i) buffer.set(static_cast<int>(i), row[i]);
    st = file.add();
  }
  if (!st.ok()) {
    error = std::string(def.dos_name) + ": " + st.text();
    return false;
  }
  file.close();
  return true;
}

std::string phone(uint64_t number) {
  return pattern_text("### ###-####", number);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto done = answer_help_or_version(argc, argv, "parcelo-setup", kHelp)) return *done;
  std::string dir;
  bool demo = false, bad = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--demo")
      demo = true;
    else if (dir.empty() && !a.empty() && a[0] != '-')
      dir = a;
    else
      bad = true;
  }
  if (dir.empty() || bad) return usage_error(kUsage);

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("cannot make " + dir + ": " + ec.message());
  if (chdir(dir.c_str()) != 0) return fail("cannot enter " + dir);

  std::vector<const FileDef*> files{&fed_ctl_file()};
  if (demo) {
    for (const Carrier* c : carriers()) files.push_back(&c->sender_file);
    files.push_back(&fed_to_file());
  }
  for (const FileDef* f : files)
    if (fs::exists(f->dos_name, ec))
      return fail((fs::path(dir) / f->dos_name).string() + " already exists; nothing was changed");

  const fs::path help = find_help();
  if (help.empty()) return fail("cannot find the help file " + std::string(kHelpName));

  std::string error;
  const std::string yes = "Yes";
  if (!write_file(fed_ctl_file(),
                  {{"\x1B"
                    "P",
                    "\x12", date_text(today()), yes, yes, demo ? "LBLS" : "PRN", yes}},
                  error))
    return fail(error);

  if (demo) {
    const std::vector<std::vector<std::string>> recipients = {
        {"Abel Okafor", phone(2065550117), "Northwind Ceramics", "", "77 Pike Place", "Seattle",
         "WA", "98101"},
        {"Bea Lindqvist", phone(4155550186), "Golden Gate Tiles", "Rm 3", "1200 Market Street",
         "San Francisco", "CA", "94102"},
        {"Carlos Mendez", phone(5125550163), "", "", "9 Congress Avenue", "Austin", "TX", "78701"},
        {"Dana Whitfield", phone(3035550199), "Front Range Goods", "Ship", "2500 Blake Street",
         "Denver", "CO", "80205"},
        {"Eli Brandt", phone(6125550134), "Lakeside Kilns", "", "310 Nicollet Mall", "Minneapolis",
         "MN", "55401"},
        {"Fiona Gallagher", phone(6175550121), "Harbor Clay Co", "Recv", "45 Atlantic Avenue",
         "Boston", "MA", "02110"},
        {"Grace Nakamura", phone(8085550175), "", "", "1680 Kapiolani Blvd", "Honolulu", "HI",
         "96814"},
        {"Henry Osei", phone(3125550108), "Lakefront Studio", "4", "233 Wacker Drive", "Chicago",
         "IL", "60606"},
    };
    for (const Carrier* c : carriers()) {
      const std::vector<std::string> sender(c->demo_sender.begin(), c->demo_sender.end());
      if (!write_file(c->sender_file, {sender}, error)) return fail(error);
    }
    if (!write_file(fed_to_file(), recipients, error)) return fail(error);
  }

  fs::copy_file(help, kHelpName, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail("cannot copy the help file: " + ec.message());
  std::printf("Parcelo data directory ready: %s\n", fs::current_path(ec).c_str());
  std::fflush(stdout);
  if (!demo && !spooler_has_default_queue())
    std::fprintf(stderr,
                 "parcelo-setup: no default print queue: labels for PRN need one (lpadmin -d "
                 "QUEUE), or set the device under Other, Edit Program Options\n");
  return 0;
}
