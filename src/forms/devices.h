// Where label bytes go: printer devices, files and the system's standard
// printer, behind one small interface so that tests can capture output.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "records/status.h"

namespace parcelo {

// An open output: a file, a character device or a spooler job. Failures
// are Code::kFailed with a text for the user ("DEVICE WRITE FAILED").
class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  // Writes every byte unchanged.
  virtual Status write(std::string_view bytes) = 0;
  // Ends the output (for a spooler job: hands the job over and waits until
  // the spooler accepted it). Once ended, a further call succeeds at once.
  virtual Status finish() = 0;
};

// Whether a device name is "PRN", DOS's name for the system's standard
// printer (any case, blanks around it ignored). Callers reach it with
// Devices::standard_printer(), so that one run is one job.
bool names_standard_printer(std::string_view name);

class Devices {
 public:
  virtual ~Devices() = default;
  // Opens the device or file called `name` (no "+", no trailing blanks)
  // into `out`; `append` positions at the end of an existing file. On a
  // failure `out` is left empty.
  virtual Status open(std::string_view name, bool append, std::unique_ptr<OutputDevice>& out) = 0;
  // The system's standard printer into `out`; empty when unavailable.
  virtual Status standard_printer(std::unique_ptr<OutputDevice>& out) = 0;
};

}  // namespace parcelo
