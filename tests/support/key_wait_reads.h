// The record files' read transactions ended at every key wait, wired as the
// program wires them, for as long as a fixture lives. Fixtures may nest (a
// second program inside a test's own): deferral lasts until the last ends.
#pragma once

#include <map>

#include "recfile/data_directory.h"
#include "screen/screen.h"

namespace parcelo::testing {

struct KeyWaitReads {
  KeyWaitReads(Screens& scr, DataDirectory& dir) : data(dir) {
    if (live()[&data]++ == 0) data.defer_read_ends(true);
    scr.set_before_key_wait([&d = data] { d.at_key_wait(); });
  }
  ~KeyWaitReads() {
    if (--live()[&data] == 0) data.defer_read_ends(false);
  }
  KeyWaitReads(const KeyWaitReads&) = delete;
  KeyWaitReads& operator=(const KeyWaitReads&) = delete;

  DataDirectory& data;

 private:
  static std::map<DataDirectory*, int>& live() {
    static std::map<DataDirectory*, int> n;
    return n;
  }
};

}  // namespace parcelo::testing
