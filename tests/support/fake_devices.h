// Label devices for tests: what is written is kept in memory, with switches
// for the ways a device or the standard printer can fail.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "forms/devices.h"

namespace parcelo::testing {

class FakeDevices : public Devices {
 public:
  struct Open {
    std::string name;
    bool append;
    bool operator==(const Open&) const = default;
  };

  // Device contents by name; the standard printer's finished jobs.
  std::map<std::string, std::string> files;
  std::vector<std::string> jobs;
  std::vector<Open> opens;
  int printer_opens = 0;

  bool refuse_open = false;      // every open() fails
  bool printer_missing = false;  // standard_printer() fails
  bool printer_refuses = false;  // the job's finish() fails
  bool writes_fail = false;      // every write fails
  bool finish_fails = false;     // a device's finish() fails
  // Runs before each write (a device that keeps the writer waiting).
  std::function<void(std::string_view bytes)> on_write;

  // For tests that print nothing: no device and no printer can be opened.
  void refuse_all() { refuse_open = printer_missing = true; }
  bool nothing_opened() const { return opens.empty() && printer_opens == 0; }

  Status open(std::string_view name, bool append, std::unique_ptr<OutputDevice>& out) override {
    opens.push_back({std::string(name), append});
    out.reset();
    const std::string key(name);
    if (refuse_open || name.empty() || (append && !files.count(key)))
      return Status::failed("CANNOT OPEN");
    if (!append) files[key].clear();
    out = std::make_unique<Out>(*this, &files[key], nullptr);
    return Status();
  }

  Status standard_printer(std::unique_ptr<OutputDevice>& out) override {
    ++printer_opens;
    out.reset();
    if (printer_missing) return Status::failed("PRINTER NOT AVAILABLE");
    out = std::make_unique<Out>(*this, nullptr, &jobs);
    return Status();
  }

 private:
  class Out : public OutputDevice {
   public:
    Out(FakeDevices& d, std::string* file, std::vector<std::string>* jobs)
        : d_(d), file_(file), jobs_(jobs) {}
    Status write(std::string_view bytes) override {
      if (d_.on_write) d_.on_write(bytes);
      if (d_.writes_fail) return Status::failed("WRITE TO PRINTER FAILED");
      (file_ ? *file_ : job_).append(bytes);
      return Status();
    }
    Status finish() override {
      if (finished_) return Status();
      finished_ = true;
      if (jobs_) {
        if (d_.printer_refuses) return Status::failed("PRINTER REFUSED THE JOB");
        jobs_->push_back(job_);
        return Status();
      }
      if (d_.finish_fails) return Status::failed("DEVICE WRITE FAILED");
      return Status();
    }

   private:
    FakeDevices& d_;
    std::string* file_;
    std::vector<std::string>* jobs_;
    std::string job_;
    bool finished_ = false;
  };
};

}  // namespace parcelo::testing
