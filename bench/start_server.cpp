// A start of the program up to the main screen, on a data directory whose
// files are on a PostgreSQL server, against the same start on a directory
// of SQLite files, in one run. Measured twice: the program itself started
// on a pseudo-terminal until the main screen shows (what a user waits
// for), and inside this process from making the data directory value (for
// the server: connecting, checking the schema, taking the station's key)
// to the main screen's first key wait of the real PARCEL01 on the headless
// terminal (the store's share of it). Both directories are
// made by parcelo-setup --demo and were started once, so that a start
// writes nothing. The server's time is printed as a ratio to SQLite's
// (aim: at most 2).
//
// The server is a private one on a Unix socket in a temporary directory,
// started as the tests start theirs but syncing every commit; without the
// server's binaries the run says why and does nothing.
//
// build/bench_start_server (the same at every size; the data files are tiny).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "forms/program.h"
#include "recfile/data_directory.h"
#include "shell/shell.h"
#include "support/fake_devices.h"
#include "support/headless_fixture.h"
#include "support/key_wait_reads.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"

namespace parcelo {
namespace {

namespace fs = std::filesystem;

// parcelo-setup with `args` (quoted by the caller); its exit status.
int setup(const std::string& args) {
  const int rc = std::system(("'" PARCELO_SETUP_BINARY "' " + args + " >setup.log 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The program itself started on a pseudo-terminal in `dir`, until the main
// screen shows (the status line of its first choice); false when it did not
// within 10 seconds. It is then killed: its end is not the start's.
bool start_process(const fs::path& dir) {
  int master = -1, slave = -1;
  struct winsize ws {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("TERM", "xterm", 1);
    execl(PARCELO_BINARY, PARCELO_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  const std::string marker = "Edit Sender and Recipient information";
  std::string seen;
  bool shown = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!shown && std::chrono::steady_clock::now() < until) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    shown = seen.find(marker) != std::string::npos;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
  return shown;
}

// PARCEL01 on data directory `dir`, from making its value to the main
// screen's first key wait; false when it stopped before.
bool start_program(const fs::path& dir) {
  fs::current_path(dir);  // where the program is started
  DataDirectory data(dir);
  testing::HeadlessScreen hs(day_number(2026, 12, 20), 10 * 3600);
  testing::KeyWaitReads reads(hs.scr, data);
  testing::FakeDevices devices;
  devices.refuse_all();
  Program p(hs.scr, devices, data);
  Shell shell(p);
  hs.run_top([&shell] { shell.parcel01(); });
  return !hs.scr.ended_at_stop();
}

struct Dirs {
  testing::TempDir tmp;
  std::unique_ptr<testing::PgServer> pg;
  fs::path files, server;
  std::string why;

  Dirs() {
    files = tmp / "files";
    server = tmp / "server";
    pg = testing::PgServer::own({std::nullopt, true});
    if (!pg->available()) {
      why = "no server: " + pg->why();
      return;
    }
    if (setup("files --demo") != 0 ||
        setup("server --demo --server '" + pg->conninfo() + "' --schema start") != 0) {
      why = "parcelo-setup failed: " + testing::read_file(tmp / "setup.log");
      return;
    }
    // The first start of the day stamps the date; the others write nothing.
    for (const fs::path& d : {files, server})
      if (!start_program(d)) why = d.string() + ": the start stopped";
  }
};

void start(benchmark::State& state, const fs::path& dir, bool process) {
  for (auto _ : state)
    if (!(process ? start_process(dir) : start_program(dir))) {
      state.SkipWithError("the start stopped");
      return;
    }
}

}  // namespace
}  // namespace parcelo

int main(int argc, char** argv) {
  using namespace parcelo;
  benchmark::Initialize(&argc, argv);
  Dirs d;
  if (!d.why.empty()) {
    std::fprintf(stderr, "%s\n", d.why.c_str());
    return d.pg->available() ? 1 : 0;
  }
  for (const bool process : {true, false}) {
    const std::string kind = process ? "process/" : "in_process/";
    benchmark::RegisterBenchmark((kind + "sqlite").c_str(), [&d, process](benchmark::State& st) {
      start(st, d.files, process);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((kind + "server").c_str(), [&d, process](benchmark::State& st) {
      start(st, d.server, process);
    })->Unit(benchmark::kMillisecond);
  }
  bench::Times report;
  benchmark::RunSpecifiedBenchmarks(&report);
  std::printf(
      "\nstart to the main screen, server / SQLite files: the program started = %.2f (aim: at "
      "most 2); inside this process (store and PARCEL01 only) = %.2f\n",
      report.ratio("process/server", "process/sqlite"),
      report.ratio("in_process/server", "in_process/sqlite"));
  benchmark::Shutdown();
  return 0;
}
