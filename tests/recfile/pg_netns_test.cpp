// Stations on other hosts: each in a network namespace of its own, reaching
// the server in a third over a bridge, one of them cut off from the network
// while it holds a record.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "recfile/pg_store.h"
#include "support/expect_ok.h"
#include "support/netns.h"
#include "support/pg_server.h"
#include "support/station.h"

namespace parcelo {
namespace {

using testing::ChildStation;
using testing::enter_netns;
using testing::NetLab;
using testing::PgServer;
using namespace std::chrono_literals;

// Short enough that a lost peer is noticed within seconds on both sides.
const char* const kStationTimeouts =
    " connect_timeout=2 keepalives=1 keepalives_idle=1 keepalives_interval=1"
    " keepalives_count=2 tcp_user_timeout=2000";

class NetnsStationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lab = std::make_unique<NetLab>(2);
    if (!lab->available()) GTEST_SKIP() << lab->why();
    server = PgServer::on_network({lab->server_netns(), lab->server_address(), NetLab::subnet()});
    if (!server->available()) GTEST_SKIP() << server->why();
    station_conninfo = server->tcp_conninfo() + kStationTimeouts;
  }

  // A process in station `i`'s namespace running `body`.
  ChildStation station(int i, const std::function<int(int in, int out)>& body) {
    const std::string ns = lab->station_netns(i);
    return ChildStation([ns, body](int in, int out) {
      if (!enter_netns(ns).ok()) return 3;
      return body(in, out);
    });
  }

  // Polls the server (over its socket) until `sql` answers `want`.
  bool server_says_within(const std::string& sql, const std::string& want,
                          std::chrono::seconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      if (server->query(sql) == want) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::string sessions_from(int i) {
    return "SELECT count(*) FROM pg_stat_activity WHERE client_addr = '" + lab->station_address(i) +
           "'";
  }

  // The server is stopped before its namespaces go.
  std::unique_ptr<NetLab> lab;
  std::unique_ptr<PgServer> server;
  std::string station_conninfo;
};

// The harness itself: the server is reached over the bridge from the
// station's own address, a station cut off fails in bounded time instead
// of hanging, and reaches the server again once its network is back.
TEST_F(NetnsStationsTest, StationReachesTheServerOverTheBridgeAndACutOffFailsInTime) {
  // Each '?' asks the server where the station is; after a failure the next
  // one tries a new connection. 'q' ends it.
  const std::string info = station_conninfo;
  const auto probe = [info](int in, int out) {
    PGconn* c = PQconnectdb(info.c_str());
    for (char command; (command = ChildStation::hear(in)) != 0 && command != 'q';) {
      PGresult* r = PQexec(c, "SELECT inet_client_addr()");
      const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
      ChildStation::say(out, (ok ? std::string(PQgetvalue(r, 0, 0)) : "failed") + "\n");
      PQclear(r);
      if (!ok) PQreset(c);
    }
    PQfinish(c);
    return 0;
  };
  ChildStation a = station(0, probe);
  ChildStation b = station(1, probe);
  a.send('?');
  EXPECT_EQ(a.line(), lab->station_address(0));
  ASSERT_OK(lab->cut_off(0));
  a.send('?');
  EXPECT_EQ(a.line(20s), "failed");  // the deadline is far above the timeouts
  b.send('?');
  EXPECT_EQ(b.line(), lab->station_address(1));
  a.send('?');  // a new connection cannot be made either
  EXPECT_EQ(a.line(20s), "failed");
  ASSERT_OK(lab->restore(0));
  a.send('?');
  EXPECT_EQ(a.line(20s), lab->station_address(0));
  for (ChildStation* s : {&a, &b}) {
    s->send('q');
    EXPECT_EQ(s->wait_exit(), 0);
  }
}

}  // namespace
}  // namespace parcelo
