// A whole program run headless for the shell's tests: PARCEL01 on the
// scripted terminal, with label devices that refuse every open, and row 25
// as each present showed it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/shell.h"
#include "support/program_fixture.h"

namespace parcelo::testing {

// One program on the current directory, the clock at 20 December 2026,
// 10:00:00.
struct ProgramRun : HeadlessProgram {
  ProgramRun();
  // Runs PARCEL01 as the top procedure until the program ends or the
  // script is used up.
  Ended run();

  Shell shell;
  // Row 25 on every present, repeats dropped: what the start-up lines showed.
  std::vector<std::vector<Cell>> status_rows;
};

// Row 25 as UTF-8 text and its attribute when all 80 cells share one (else -1).
std::string row_text(const std::vector<Cell>& row);
int row_attr(const std::vector<Cell>& row);

// FED_CTL.DAT as the installation makes it: empty, or with one record
// (device "PRN", date 1/05/94).
void install_options(bool with_record);

class ShellTest : public ProgramTest<ProgramRun> {
 protected:
  Ended run_program() { return station.run(); }
  // The last snapshot (the screen when the script ran out).
  const Snapshot& last() const { return term.last(); }

  Shell& shell = station.shell;
  std::vector<std::vector<Cell>>& status_rows = station.status_rows;
};

}  // namespace parcelo::testing
