// Inside the record file services: the write queue of a data file.
//
// The writers of one file take their turns in the order they came: before
// SQLite's write lock, each takes a lock of one byte of the data file, far
// past the bytes SQLite locks, with a blocking wait. The kernel keeps the
// waiters of such a lock in line and wakes them one at a time, so no writer
// polls, and none rushes SQLite's lock with the others when a writer ends.
// The lock is an open file description lock, so the descriptor is never
// closed while the process may hold SQLite's own locks on the file (closing
// any descriptor of a file ends them all). It goes with the process, so a
// writer that dies blocks nobody; a frozen one is waited for up to the lock
// timeout. Where the byte cannot be locked (a file system without byte-range
// locks), writers wait on SQLite's lock alone.
#pragma once

#include <chrono>
#include <string>

namespace parcelo::recfile {

using Clock = std::chrono::steady_clock;

class WriteQueue {
 public:
  WriteQueue() = default;
  ~WriteQueue() { leave(); }
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // The queue of the data file at `path` (just opened by SQLite).
  void attach(const std::string& path);
  void detach();
  // Waits for this connection's turn until `deadline`; false when it did
  // not come. At once when this connection or another of the process has
  // the turn already, or when the file has no queue.
  bool enter(Clock::time_point deadline);
  void leave();
  bool entered() const { return entered_; }

 private:
  int slot_ = -1;  // the process's descriptor of the file; -1: no queue
  bool entered_ = false;
};

}  // namespace parcelo::recfile
