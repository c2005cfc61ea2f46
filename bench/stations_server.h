// The load driver's server: a private PostgreSQL server of the run's own
// (started as the tests start theirs, but syncing every commit as a real
// server does), or the one --server names; with --netns the stations are
// spread over network namespaces that reach the server in one of its own
// over a bridge. The run's data directory is made on it with parcelo-setup,
// and read back from it at the end.
#pragma once

#include <libpq-fe.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stations.h"
#include "stations_oracle.h"

namespace parcelo::testing {
class NetLab;
class PgServer;
}  // namespace parcelo::testing

namespace parcelo::stations {

struct Options;

class ServerData {
 public:
  // The server of the run; null with `error` set when there is none.
  // `notes` gets a line for each thing passed over (namespaces without
  // root). `missing` is set when the server's binaries are not installed.
  static std::unique_ptr<ServerData> start(const Options& o, std::string& error,
                                           std::vector<std::string>& notes, bool& missing);
  ~ServerData();
  ServerData(const ServerData&) = delete;
  ServerData& operator=(const ServerData&) = delete;

  // Makes the data directory `dir` on the server with parcelo-setup
  // --copy, from the SQLite directory `seed`.
  bool make(const std::string& dir, const std::string& seed, std::string& error);
  bool read_contents(Contents& out, std::string& error);
  // What is wrong with the schema: its key indexes (checked against their
  // tables), and a recipient number at or past the next one handed out.
  void check(std::vector<std::string>& problems);
  // The station keys of the holds left in the schema.
  std::vector<int64_t> hold_keys();
  bool holds(FileId f, int64_t station_key);
  // Whether the station process `pid` is inside a transaction on the server.
  bool in_transaction(pid_t pid);
  // Restarts a server of its own: the text for the report.
  std::string restart();
  bool own() const { return server_ != nullptr; }
  // The namespace station `slot` runs in; "" for none.
  std::string netns_of(int slot) const;
  const std::string& describe() const { return describe_; }

 private:
  ServerData() = default;
  PGconn* conn();
  // The rows of `sql` with `params` bound; null with `error` set on failure.
  PGresult* query(const std::string& sql, const std::vector<std::string>& params,
                  std::string& error);
  std::string table(FileId f) const;

  std::unique_ptr<testing::NetLab> lab_;
  std::unique_ptr<testing::PgServer> server_;
  std::string conninfo_;  // the driver's own way in
  std::string stations_conninfo_;
  std::string schema_ = "bench";
  std::string describe_;
  PGconn* conn_ = nullptr;
  int netns_ = 0;
};

}  // namespace parcelo::stations
