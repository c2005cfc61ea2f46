// Label devices for tests of the procedures that print.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "labels/devices.h"

namespace parcelo::testing {

// Keeps every byte written, by device name ("PRN": the standard printer).
class CaptureDevices : public Devices {
 public:
  std::unique_ptr<OutputDevice> open(std::string_view name, bool append, std::string&) override {
    std::string& out = written[std::string(name)];
    if (!append) out.clear();
    return std::make_unique<Capture>(out);
  }
  std::unique_ptr<OutputDevice> standard_printer(std::string&) override {
    return std::make_unique<Capture>(written["PRN"]);
  }
  std::map<std::string, std::string> written;

 private:
  struct Capture : OutputDevice {
    explicit Capture(std::string& o) : out(o) {}
    bool write(std::string_view bytes) override {
      out += bytes;
      return true;
    }
    bool finish(std::string&) override { return true; }
    std::string& out;
  };
};

// For tests that print nothing: every open fails.
class NoDevices : public Devices {
 public:
  std::unique_ptr<OutputDevice> open(std::string_view, bool, std::string& error) override {
    error = "NO DEVICE";
    return nullptr;
  }
  std::unique_ptr<OutputDevice> standard_printer(std::string& error) override {
    error = "NO PRINTER";
    return nullptr;
  }
};

}  // namespace parcelo::testing
