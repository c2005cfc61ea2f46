// bench_stations: many stations at once on one data directory, a load and
// soak test with faults.
//
//   bench_stations --stations N --seconds S [--seed K] [--lock-timeout-ms T]
//                  [--pace F] [--no-faults] [--dir D] [--keep]
//                  [--store sqlite|postgresql [--server CONNINFO | --netns K]]
//
// Makes a data directory with the installer's code (the options file as an
// installation makes it, the other files as the program creates them, a few
// hot recipients and a few hundred others), then starts N stations, each
// this program again in station mode: the whole Parcelo program on a
// scripted terminal (stations_station.cpp). Each station logs what it saved
// and what the screen then showed to a file in a log folder beside the data
// directory. Meanwhile faults are injected: one station is killed with
// SIGKILL in the middle of a save (and started again), one stops with
// SIGSTOP while it holds a record and is continued after more than the lock
// timeout, and the data directory is renamed away and back. At the end the
// oracle (stations_oracle.h) reads the logs and the files, and the figures
// are printed one per line as "name: value", times in milliseconds, ending
// with "lost updates: 0, integrity: ok" or what was found; the exit status
// is 1 when the oracle failed.
//
// With --store postgresql the data directory keeps its files on a server
// (stations_server.h): a private one of the run's own, restarted once
// mid-run as a further fault, unless --server names one; --netns K runs the
// stations in K network namespaces that reach it over TCP (root only; else
// a line says it was passed over). Without the server's binaries the run
// says so and exits 77 (skipped).
#include "stations.h"

#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "stations_driver.h"

namespace fs = std::filesystem;
using namespace parcelo::stations;

namespace {

[[noreturn]] void usage() {
  std::fprintf(
      stderr,
      "usage: bench_stations --stations N --seconds S [--seed K] [--lock-timeout-ms T]\n"
      "                      [--pace F] [--no-faults] [--dir D] [--keep]\n"
      "                      [--store sqlite|postgresql [--server CONNINFO | --netns K]]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> a(argv + 1, argv + argc);
  if (!a.empty() && a[0] == "--station") {
    if (a.size() != 11) return 2;
    StationArgs s;
    s.slot = std::atoi(argv[2]);
    s.incarnation = std::atoi(argv[3]);
    s.seed = std::strtoull(argv[4], nullptr, 10);
    s.data_dir = argv[5];
    s.log_path = argv[6];
    s.spawned_ns = std::strtoll(argv[7], nullptr, 10);
    s.deadline_ns = std::strtoll(argv[8], nullptr, 10);
    s.lock_timeout_ms = std::atoi(argv[9]);
    s.pace = std::strtod(argv[10], nullptr);
    s.notify_fd = std::atoi(argv[11]);
    return run_station(s);
  }
  Options o;
  std::string store = "sqlite";
  for (size_t i = 0; i < a.size(); ++i) {
    auto value = [&]() -> std::string {
      if (i + 1 >= a.size()) usage();
      return std::string(a[++i]);
    };
    if (a[i] == "--stations")
      o.stations = std::atoi(value().c_str());
    else if (a[i] == "--seconds")
      o.seconds = std::strtod(value().c_str(), nullptr);
    else if (a[i] == "--seed")
      o.seed = std::strtoull(value().c_str(), nullptr, 10);
    else if (a[i] == "--lock-timeout-ms")
      o.lock_timeout_ms = std::atoi(value().c_str());
    else if (a[i] == "--pace")
      o.pace = std::strtod(value().c_str(), nullptr);
    else if (a[i] == "--no-faults")
      o.faults = false;
    else if (a[i] == "--dir")
      o.dir = value();
    else if (a[i] == "--keep")
      o.keep = true;
    else if (a[i] == "--store")
      store = value();
    else if (a[i] == "--server")
      o.server = value();
    else if (a[i] == "--netns")
      o.netns = std::atoi(value().c_str());
    else
      usage();
  }
  if (store != "sqlite" && store != "postgresql") usage();
  o.server_store = store == "postgresql";
  // Namespaces reach a server of the run's own, which only the server store has.
  if ((!o.server_store && (!o.server.empty() || o.netns != 0)) ||
      (!o.server.empty() && o.netns != 0) || o.netns < 0)
    usage();
  if (o.stations < 1 || o.seconds <= 0 || o.lock_timeout_ms < 1 || o.pace <= 0) usage();
  std::string root = o.dir;
  if (root.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "parcelo-stations-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      std::perror("bench_stations: mkdtemp");
      return 2;
    }
    root = tmpl;
  } else {
    std::error_code ec;
    if (fs::exists(root + "/data", ec)) {
      std::fprintf(stderr, "bench_stations: %s/data exists\n", root.c_str());
      return 2;
    }
  }
  root = fs::absolute(root).string();
  // A station's end must not end the driver.
  signal(SIGPIPE, SIG_IGN);
  Driver d(o, root);
  const int status = d.run();
  if (o.keep || (status != 0 && status != 77)) {
    std::printf("data and logs kept in: %s\n", root.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return status;
}
