// Inside the record file services: how many records this process holds,
// over all its files and whichever store keeps them, for the check at
// every wait for a key (DataFile::at_key_wait).
#pragma once

#include <cstdint>

namespace parcelo::recfile {

class HeldRecords {
 public:
  static int count() { return count_; }
  // A file's hold token went from `before` to `after` (0: no hold).
  static void changed(int64_t before, int64_t after) { count_ += (after != 0) - (before != 0); }

 private:
  static inline int count_ = 0;
};

}  // namespace parcelo::recfile
