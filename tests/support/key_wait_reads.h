// The record files' read transactions ended at every key wait, wired as the
// program wires them, for as long as a fixture lives. Fixtures may nest (a
// second program inside a test's own): deferral lasts until the last ends.
#pragma once

#include "recfile/record_file.h"
#include "screen/screen.h"

namespace parcelo::testing {

struct KeyWaitReads {
  explicit KeyWaitReads(Screens& scr) {
    if (live()++ == 0) DataFile::defer_read_ends(true);
    scr.set_before_key_wait(&DataFile::at_key_wait);
  }
  ~KeyWaitReads() {
    if (--live() == 0) DataFile::defer_read_ends(false);
  }
  KeyWaitReads(const KeyWaitReads&) = delete;
  KeyWaitReads& operator=(const KeyWaitReads&) = delete;

 private:
  static int& live() {
    static int n = 0;
    return n;
  }
};

}  // namespace parcelo::testing
