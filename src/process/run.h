// Running one of the system's programs (the spooler's lp and lpstat) with a
// deadline: its input handed over, its output kept, and the program killed
// when it has not finished in time, so that a spooler that does not answer
// costs only the deadline.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace parcelo {

struct RunRequest {
  std::vector<std::string> argv;  // argv[0] looked up on PATH unless it holds a "/"
  std::string input;              // its standard input (else /dev/null)
  size_t keep_output = 0;         // bytes of its standard output kept (0: /dev/null)
  bool c_locale = false;          // its messages untranslated (LC_ALL=C)
  int timeout_ms = 5000;          // from the start to its exit
};

struct RunResult {
  bool started = false;     // the program could be run at all
  bool in_time = false;     // it exited before the deadline (else it was killed)
  bool input_taken = true;  // it read all of its input
  int exit_code = -1;       // its exit status, when it exited by itself
  std::string output;       // at most keep_output bytes of its standard output

  bool ok() const { return started && in_time && input_taken && exit_code == 0; }
};

// Standard error goes to /dev/null; no file descriptor but the three
// standard ones is passed on. The program is always waited for.
RunResult run_with_deadline(const RunRequest& request);

}  // namespace parcelo
