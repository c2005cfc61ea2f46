// A private PostgreSQL server for one test program: made with initdb in a
// temporary directory on first use, run as an unprivileged user (the server
// refuses to run as root), reachable through a Unix socket in that
// directory (no TCP), and stopped by its pid when the program ends. A test
// program that crashes takes it down too (the server's parent-death signal).
// A test of several hosts starts one of its own inside a network namespace,
// listening on TCP too, on that namespace's address only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "recfile/pg_store.h"
#include "records/status.h"

namespace parcelo::testing {

// Makes the options file FED_CTL.DAT of data directory `dir` (no records),
// naming `place`: a DataDirectory on `dir` then keeps every data file on
// that server, as the program does.
Status name_server_in(const std::filesystem::path& dir, const ServerPlace& place);

class PgServer {
 public:
  // The test program's server, started on first use. When the server
  // binaries are missing or it does not start, available() is false and
  // why() says why (the tests skip with it).
  static PgServer& shared();

  // Where a server of a test's own listens on TCP: inside network namespace
  // `netns`, on `address` alone, letting the test's role in from `subnet`
  // (CIDR) without a password and nobody else.
  struct Network {
    std::string netns;
    std::string address;
    std::string subnet;
  };
  // That server, started now; see available() and why().
  static std::unique_ptr<PgServer> on_network(const Network& net);
  // A server of the caller's own, on a network when `net` is set. The
  // tests' servers skip the syncs; a durable one syncs every commit as a
  // real server does (for the benchmarks' figures).
  struct Settings {
    std::optional<Network> net;
    bool durable = false;
  };
  static std::unique_ptr<PgServer> own(Settings settings);

  bool available() const { return pid_ > 0; }
  const std::string& why() const { return why_; }

  // A libpq connection string for the server's database as its superuser.
  std::string conninfo() const;
  // For a server on a network: the same database and role over TCP.
  std::string tcp_conninfo() const;
  // A schema name no other test of this program uses (not made).
  std::string fresh_schema();
  // Runs SQL text of the test's own as superuser; the first value of the
  // first row ("" when none), or "ERROR: ..." when it fails.
  std::string query(const std::string& sql) const;

  // Stops the server and starts it again on the same data; false (why()
  // set) when it does not come back.
  bool restart();
  void stop();

  ~PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

 private:
  explicit PgServer(Settings settings);
  bool initdb(const std::filesystem::path& data);
  bool copy_of_initdb();
  bool allow_subnet();
  bool start();
  bool ready_within(int seconds);

  std::filesystem::path dir_;  // the socket lives here, the data in dir_/data
  std::filesystem::path bin_;  // the server's binaries
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t pid_ = -1;
  pid_t owner_ = -1;  // the process that started it (forked stations do not stop it)
  int schemas_ = 0;
  std::string why_;
  std::optional<Network> net_;
  bool durable_ = false;
};

}  // namespace parcelo::testing
