/*
 * Builds a small network out of kernel namespaces by running ip and nft as child processes, and
 * takes it down again in the destructor. The constructor finds the tools and builds the server's
 * namespace before the stations', stopping at the first failure, whose text goes to why_. names_,
 * made_ and cut_ grow together, with the server at index 0 and station i at i + 1.
 */
#include "support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>

#include "process/run.h"

namespace parcelo::testing {
namespace {

// Where Debian puts a system tool, as root finds it.
std::string system_tool(const char* name) {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

Status run_tool(const std::vector<std::string>& argv) {
  RunRequest req;
  req.argv = argv;
  req.c_locale = true;
  req.timeout_ms = 10000;
  const RunResult r = run_with_deadline(req);
  if (r.ok()) return Status();
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
  return Status::failed(line + (r.in_time ? " failed" : " did not end in time"));
}

// The drop-everything table of a station cut off; its loopback still works.
constexpr const char* kCutTable = "parcelo_cut";

}  // namespace

Status enter_netns(const std::string& name) {
  const std::string path = "/run/netns/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::failed("no network namespace " + name);
  // CLONE_NEWNET makes the kernel refuse a descriptor of another kind of namespace. The descriptor
  // can be closed at once, as membership does not depend on it.
  const int rc = setns(fd, CLONE_NEWNET);
  close(fd);
  return rc == 0 ? Status() : Status::failed("cannot enter network namespace " + name);
}

NetLab::NetLab(int stations) {
  ip_ = system_tool("ip");
  nft_ = system_tool("nft");
  if (geteuid() != 0) {
    why_ = "network namespaces need root";
  } else if (ip_.empty() || nft_.empty()) {
    why_ = "network namespaces need ip and nft (tools/install-deps test: iproute2, nftables)";
  } else {
    const Status st = build(stations);
    if (!st.ok()) why_ = "cannot make network namespaces: " + st.text();
  }
}

NetLab::~NetLab() {
  // Starts at 1 because the server is never cut off; restore() takes a station number, so index 1
  // is station 0.
  for (size_t i = 1; i < names_.size(); ++i)
    if (cut_[i]) restore(static_cast<int>(i) - 1).ignore();  // the namespace goes anyway
  for (size_t i = names_.size(); i-- > 0;)
    if (made_[i]) run_tool({ip_, "netns", "del", names_[i]}).ignore();  // nothing else to do
}

Status NetLab::make_namespace(const std::string& name) {
  names_.push_back(name);
  made_.push_back(false);
  cut_.push_back(false);
  Status st = run_tool({ip_, "netns", "add", name});
  // Set from the add alone: if bringing up lo fails next, the namespace exists and the destructor
  // must still delete it.
  made_.back() = st.ok();
  if (st.ok()) st = run_tool({ip_, "-n", name, "link", "set", "lo", "up"});
  return st;
}

Status NetLab::build(int stations) {
  // The pid keeps test programs that run at once apart.
  const std::string stem = "parcelo-" + std::to_string(getpid()) + "-";
  const std::string server = stem + "server";
  Status st = make_namespace(server);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"link", "add", "br0", "type", "bridge", "forward_delay", "0"},
           {"link", "set", "br0", "up"},
           {"addr", "add", server_address() + "/24", "dev", "br0"}}) {
    std::vector<std::string> argv = {ip_, "-n", server};
    argv.insert(argv.end(), args.begin(), args.end());
    if (st.ok()) st = run_tool(argv);
  }
  for (int i = 0; i < stations && st.ok(); ++i) {
    const std::string ns = stem + "station" + std::to_string(i);
    const std::string port = "port" + std::to_string(i);
    st = make_namespace(ns);
    // The veth pair is made from the server's side with its far end placed straight into the
    // station's namespace, so that namespace must exist first. Each station can call its end eth0,
    // while the ports on the bridge need a number each.
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {ip_, "-n", server, "link", "add", port, "type", "veth", "peer", "name", "eth0",
              "netns", ns},
             {ip_, "-n", server, "link", "set", port, "master", "br0", "up"},
             {ip_, "-n", ns, "addr", "add", station_address(i) + "/24", "dev", "eth0"},
             {ip_, "-n", ns, "link", "set", "eth0", "up"}})
      if (st.ok()) st = run_tool(argv);
  }
  return st;
}

Status NetLab::cut_off(int i) {
  // Both chains drop by default and accept only lo, so traffic stops in both directions while the
  // interface and its address stay up. The peers get no sign of a closed connection, only silence.
  const std::string rules =
      std::string("add table inet ") + kCutTable + "; " + "add chain inet " + kCutTable +
      " in { type filter hook input priority 0; policy drop; }; " + "add chain inet " + kCutTable +
      " out { type filter hook output priority 0; policy drop; }; " + "add rule inet " + kCutTable +
      " in iifname \"lo\" accept; " + "add rule inet " + kCutTable + " out oifname \"lo\" accept";
  const Status st = run_tool({ip_, "netns", "exec", station_netns(i), nft_, rules});
  if (st.ok()) cut_[i + 1] = true;
  return st;
}

Status NetLab::restore(int i) {
  // Deleting the table takes its chains and rules with it, so nothing else has to be undone.
  const Status st = run_tool(
      {ip_, "netns", "exec", station_netns(i), nft_, "delete", "table", "inet", kCutTable});
  if (st.ok()) cut_[i + 1] = false;
  return st;
}

}  // namespace parcelo::testing
