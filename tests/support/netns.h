// Hosts of a test's own: network namespaces made for one test, a server
// namespace with a bridge and one station namespace per station, each
// joined to the bridge by a veth pair, on 10.213.0.0/24. Nothing is added
// to the namespace the test runs in, so test traffic stays on loopback and
// inside these namespaces. A station is cut off with an nftables table in
// its own namespace that drops everything but its loopback.
//
// Everything is removed when the lab ends (its tables, then its namespaces),
// also when the test failed; processes started inside are the test's to end
// by pid first. Needs root, iproute2's ip and nftables' nft; available() is
// false and why() says which is missing otherwise (the tests skip with it).
#pragma once

#include <string>
#include <vector>

#include "records/status.h"

namespace parcelo::testing {

// Moves the calling process into network namespace `name` (made by `ip
// netns add`); for a forked child before it does anything else.
Status enter_netns(const std::string& name);

class NetLab {
 public:
  explicit NetLab(int stations);
  ~NetLab();
  NetLab(const NetLab&) = delete;
  NetLab& operator=(const NetLab&) = delete;

  bool available() const { return why_.empty(); }
  const std::string& why() const { return why_; }

  const std::string& server_netns() const { return names_[0]; }
  std::string server_address() const { return address(0); }
  const std::string& station_netns(int i) const { return names_[i + 1]; }
  std::string station_address(int i) const { return address(i + 1); }
  static std::string subnet() { return "10.213.0.0/24"; }

  // Station `i` loses the network and gets it back.
  Status cut_off(int i);
  Status restore(int i);

 private:
  static std::string address(int host) { return "10.213.0." + std::to_string(host + 1); }
  Status make_namespace(const std::string& name);
  Status build(int stations);

  std::vector<std::string> names_;  // the server's, then the stations'
  std::vector<bool> made_, cut_;
  std::string ip_, nft_, why_;
};

}  // namespace parcelo::testing
