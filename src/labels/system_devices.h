// The printer devices and files of this platform.
//
// Device names are matched without regard to case, leading and trailing
// blanks ignored:
//   NUL          discards every byte
//   PRN          the system's standard printer (see below)
//   LPT1-LPT3    /dev/usb/lp0-2, else /dev/lp0-2: the first that exists
//   COM1-COM4    /dev/ttyS0-3, switched to raw mode while open
// The LPT and COM names open only character devices. Any other name is a
// file in the current directory. A name that could reach outside it (a
// "/" or "\", a leading ".") or holds control characters fails to open,
// and so does anything there that is not a regular file: a symbolic link
// (even one that points nowhere yet), a file with more than one name (a
// hard link, whose other name may be anywhere), a directory, a named pipe,
// a device node. A file is emptied only once it is known to be a regular
// file of one name.
//
// The standard printer is the print spooler's default destination: the
// bytes of one job are collected and handed to `lp -s -o raw` on its
// standard input when the job is finished; the job fails when lp cannot run,
// exits non-zero or does not finish in time. Bytes pass unchanged
// everywhere (labels are code page 437).
#pragma once

#include <string>

#include "forms/devices.h"

namespace parcelo {

class SystemDevices : public Devices {
 public:
  // `lp` is the spooler's submit command, looked up on PATH unless it holds
  // a "/"; lp is killed and the job failed after `lp_timeout_ms`. The LPT
  // and COM device nodes are looked up in `dev_dir`.
  explicit SystemDevices(std::string lp = "lp", int lp_timeout_ms = 30000,
                         std::string dev_dir = "/dev");

  Status open(std::string_view name, bool append, std::unique_ptr<OutputDevice>& out) override;
  Status standard_printer(std::unique_ptr<OutputDevice>& out) override;

 private:
  std::string lp_;
  int lp_timeout_ms_;
  std::string dev_dir_;
};

}  // namespace parcelo
