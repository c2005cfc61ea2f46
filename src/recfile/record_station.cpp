#include "recfile/internal/record_station.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

namespace parcelo::recfile {
namespace {

// Field 3 (state) and field 22 (start time) of /proc/<pid>/stat; false
// when the process does not exist.
bool process_stat(int64_t pid, char& state, int64_t& started) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return false;
  // The command name may hold blanks and parentheses: fields start after the last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  rest >> state;
  for (int i = 4; i <= 22 && rest >> field; ++i) {
    if (i == 22) {
      started = std::stoll(field);
      return true;
    }
  }
  return false;
}

std::string boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

}  // namespace

const Holder& this_station() {
  static Holder self;
  const int64_t pid = getpid();
  if (self.pid != pid) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    self.host = host;
    self.boot = boot_id();
    self.pid = pid;
    char state = 0;
    self.started = 0;
    process_stat(pid, state, self.started);
  }
  return self;
}

bool holder_gone(const Holder& h) {
  const Holder& me = this_station();
  if (h.host != me.host || h.boot != me.boot || h.boot.empty()) return false;
  if (h.pid <= 0) return true;
  if (kill(static_cast<pid_t>(h.pid), 0) != 0 && errno == ESRCH) return true;
  char state = 0;
  int64_t started = 0;
  if (!process_stat(h.pid, state, started)) return true;
  // A zombie has ended; a different start time means the id was reused.
  return state == 'Z' || state == 'X' || started != h.started;
}

int64_t new_token() {
  static std::mt19937_64 gen;
  static int64_t seeded_for = 0;
  if (seeded_for != getpid()) {
    std::random_device rd;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::seed_seq seq{rd(), rd(), static_cast<unsigned>(getpid()), static_cast<unsigned>(now),
                      static_cast<unsigned>(now >> 32)};
    gen.seed(seq);
    seeded_for = getpid();
  }
  return static_cast<int64_t>(gen() >> 1) + 1;
}

}  // namespace parcelo::recfile
