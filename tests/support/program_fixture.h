// A whole program run headless on the current directory, and a test fixture
// that gives it a fresh temporary data directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <utility>

#include "forms/devices.h"
#include "forms/program.h"
#include "recfile/record_file.h"
#include "support/carriers.h"
#include "support/fake_devices.h"
#include "support/headless_fixture.h"
#include "support/key_wait_reads.h"
#include "support/temp_dir.h"

namespace parcelo {
// FORM_ACTION in failure messages, as its number.
inline void PrintTo(FormAction a, std::ostream* os) {
  *os << static_cast<int>(a);
}
}  // namespace parcelo

namespace parcelo::testing {

// The scripted terminal, a fake clock, the screen services, fake label
// devices and the Program over them, with the data files' reads ended at
// every key wait as the program's main() does it.
struct HeadlessProgram : HeadlessScreen {
  // The clock starts at `today` (a day number), `seconds` past midnight.
  HeadlessProgram(int32_t today, int32_t seconds);
  // The Program prints to `other` (the system's devices) instead.
  explicit HeadlessProgram(Devices* other = nullptr);

  // Makes each file empty and opens it for shared use, as start-up leaves
  // the files it may create; a failure fails the test.
  void make_files(std::initializer_list<DataFile*> files);

  DataDirectory& data = current_data();  // the test's TempDir
  KeyWaitReads reads{scr, data};
  FakeDevices devices;
  Program p;
};

// A test on a fresh temporary data directory with one program of type
// `Station` (a HeadlessProgram) on it; the arguments go to the program.
template <class Station = HeadlessProgram>
class ProgramTest : public ::testing::Test {
 protected:
  template <class... Args>
  explicit ProgramTest(Args&&... args) : station(std::forward<Args>(args)...) {}

  TempDir dir;
  Station station;
  ScriptTerminal& term = station.term;
  FakeClock& clock = station.clock;
  Screens& scr = station.scr;
  FakeDevices& devices = station.devices;
  Program& p = station.p;
};

}  // namespace parcelo::testing
