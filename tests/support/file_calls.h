// The syncs, renames and removals a test program makes while a
// FileCallWatch lives, in order: "sync file", "sync folder", "rename",
// "remove NAME" (the last part of the path). The C library's calls are
// replaced, for the whole test program that uses the watch, by ones that
// note the call and pass it on to the system.
#pragma once

#include <string>
#include <vector>

namespace parcelo::testing {

class FileCallWatch {
 public:
  FileCallWatch();  // starts with no calls noted
  ~FileCallWatch();
  FileCallWatch(const FileCallWatch&) = delete;
  FileCallWatch& operator=(const FileCallWatch&) = delete;

  // Ends the watch early; calls() stays as it was then.
  void stop();
  std::vector<std::string> calls() const;
};

}  // namespace parcelo::testing
