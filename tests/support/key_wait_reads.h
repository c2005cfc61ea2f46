// The record files' read transactions ended at every key wait, wired as the
// program wires them, for as long as a fixture lives.
#pragma once

#include "services/record_file.h"
#include "services/screen.h"

namespace parcelo::testing {

struct KeyWaitReads {
  explicit KeyWaitReads(Screens& scr) {
    DataFile::defer_read_ends(true);
    scr.set_before_key_wait(&DataFile::end_reads);
  }
  ~KeyWaitReads() { DataFile::defer_read_ends(false); }
  KeyWaitReads(const KeyWaitReads&) = delete;
  KeyWaitReads& operator=(const KeyWaitReads&) = delete;
};

}  // namespace parcelo::testing
