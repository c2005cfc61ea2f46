// Where label bytes go: printer devices, files and the system's standard
// printer, behind one small interface so that tests can capture output.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace parcelo {

// An open output: a file, a character device or a spooler job.
class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  // Writes every byte unchanged; false when the write failed.
  virtual bool write(std::string_view bytes) = 0;
  // Ends the output (for a spooler job: hands the job over and waits until
  // the spooler accepted it). False with `error` set when that failed.
  virtual bool finish(std::string& error) = 0;
};

// Whether a device name is "PRN", DOS's name for the system's standard
// printer (any case, blanks around it ignored). Callers reach it with
// Devices::standard_printer(), so that one run is one job.
bool names_standard_printer(std::string_view name);

class Devices {
 public:
  virtual ~Devices() = default;
  // Opens the device or file called `name` (no "+", no trailing blanks);
  // `append` positions at the end of an existing file. nullptr on failure,
  // with `error` set.
  virtual std::unique_ptr<OutputDevice> open(std::string_view name, bool append,
                                             std::string& error) = 0;
  // The system's standard printer; nullptr with `error` when unavailable.
  virtual std::unique_ptr<OutputDevice> standard_printer(std::string& error) = 0;
};

}  // namespace parcelo
