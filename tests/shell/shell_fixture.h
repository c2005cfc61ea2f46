// A whole program run headless for the shell's tests: a temporary data
// directory, a scripted terminal that keeps snapshots of what it showed,
// a fake clock, output devices that refuse every open, the Program and the
// Shell.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "labels/devices.h"
#include "records/program.h"
#include "services/headless.h"
#include "services/screen.h"
#include "shell/shell.h"
#include "support/key_wait_reads.h"
#include "support/temp_dir.h"
#include "support/test_devices.h"

namespace parcelo::testing {

// One screen as the terminal was last shown it.
struct Frame {
  Cell cells[kRows][kCols];
  const Cell& cell(int row, int col) const { return cells[row - 1][col - 1]; }
  uint8_t attr(int row, int col) const { return cell(row, col).attr; }
  std::string text(int row, int col, int width) const;  // UTF-8
  std::string dump() const;
  // `utf8` from row/col; the failure message carries the whole screen.
  ::testing::AssertionResult shows(int row, int col, std::string_view utf8) const;
  ::testing::AssertionResult attrs(int row, int col, int width, uint8_t attr) const;
};

// A key script with snapshot points. snap() records the screen when the
// program comes to read the next key after it; when the script is used up
// the last screen is recorded too and the run ends (ScriptEnd).
class ScriptTerminal : public HeadlessTerminal {
 public:
  void use_clock(FakeClock* clock) { clock_ = clock; }
  void keys(std::initializer_list<int> keys);
  void text_keys(std::string_view cp437);
  void wait(int ms);  // a poll without a key; the clock moves on
  void snap();
  bool keys_left() const { return !steps_.empty(); }

  int read_key(int timeout_ms) override;
  void present(const Cell (&cells)[kRows][kCols], int cursor_row, int cursor_col,
               bool cursor_visible) override;

  std::vector<Frame> frames;
  // Row 25 on every present, repeats dropped: what the start-up lines showed.
  std::vector<std::vector<Cell>> status_rows;

 private:
  struct Step {
    enum Kind { kKey, kWait, kSnap } kind;
    int value;
  };
  Frame current() const;
  std::deque<Step> steps_;
  FakeClock* clock_ = nullptr;
};

// The last frame a terminal recorded; a blank one, and a test failure, when
// it recorded none (the program ended before waiting for a key).
const Frame& last_frame(const ScriptTerminal& term);

// Row 25 as UTF-8 text and its attribute when all 80 cells share one (else -1).
std::string row_text(const std::vector<Cell>& row);
int row_attr(const std::vector<Cell>& row);

enum class RunEnd { kEnded, kScriptEnd };
std::ostream& operator<<(std::ostream& os, RunEnd e);

// One program: terminal, clock (20 December 2026, 10:00:00), screens,
// devices, Program and Shell, working on the current directory.
struct ProgramRun {
  ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  // Runs PARCEL01 as the top procedure until the program ends or the
  // script is used up.
  RunEnd run();

  ScriptTerminal term;
  FakeClock clock;
  Screens scr;
  KeyWaitReads reads{scr};
  NoDevices devices;
  Program p;
  Shell shell;
};

// FED_CTL.DAT as the installation makes it: empty, or with one record
// (device "PRN", date 1/05/94).
void install_options(bool with_record);

class ShellTest : public ::testing::Test {
 protected:
  RunEnd run_program() { return r->run(); }
  // The last frame recorded (the screen when the script ran out).
  const Frame& last() const { return last_frame(term); }

  TempDir dir;
  std::unique_ptr<ProgramRun> r = std::make_unique<ProgramRun>();
  ScriptTerminal& term = r->term;
  FakeClock& clock = r->clock;
  Screens& scr = r->scr;
  Program& p = r->p;
  Shell& shell = r->shell;
};

}  // namespace parcelo::testing
