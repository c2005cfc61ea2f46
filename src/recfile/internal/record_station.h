// Who holds a record, and whether that holder is still alive.
#pragma once

#include <cstdint>
#include <string>

namespace parcelo::recfile {

// The identity kept with every hold: the host, its boot, and the process
// with its start time (so that a reused process id is told apart).
struct Holder {
  std::string host;
  std::string boot;
  int64_t pid = 0;
  int64_t started = 0;  // clock ticks after boot, from /proc/<pid>/stat
};

// This process (recomputed after fork).
const Holder& this_station();

// True when `h` ran on this host and boot and its process is gone (or its
// id now belongs to a later process). Holders on other hosts are never
// judged gone here: only the lock timeout clears them.
bool holder_gone(const Holder& h);

// A fresh random number that tells one hold from any other.
int64_t new_token();

}  // namespace parcelo::recfile
