/*
 * Runs the whole program headless at a fixed date and time, and keeps the bottom screen row as it
 * changes. The constructor hooks the recording to each present before run starts the shell; tests
 * then read status_rows through row_text and row_attr.
 */
#include "shell/shell_fixture.h"

#include "recfile/record_file.h"
#include "support/expect_ok.h"

namespace parcelo::testing {

ProgramRun::ProgramRun() : HeadlessProgram(day_number(2026, 12, 20), 10 * 3600), shell(p) {
  devices.refuse_all();
  term.on_present = [this](const Snapshot& s) {
    std::vector<Cell> row(s.cells[kRows - 1], s.cells[kRows - 1] + kCols);
    // Only a row equal to the one just before it is dropped: A, A, B, A is kept as A, B, A.
    if (status_rows.empty() || status_rows.back() != row) status_rows.push_back(std::move(row));
  };
}

Ended ProgramRun::run() {
  return run_top([this] { shell.parcel01(); });
}

std::string row_text(const std::vector<Cell>& row) {
  std::string out;
  for (const Cell& c : row) out += cp437_to_utf8(c.ch);
  return out;
}

int row_attr(const std::vector<Cell>& row) {
  for (const Cell& c : row)
    if (c.attr != row.front().attr) return -1;
  return row.empty() ? -1 : row.front().attr;
}

void install_options(bool with_record) {
  ASSERT_OK(install_data_file(current_data(), fed_ctl_file()));
  if (!with_record) return;
  Record ctl(fed_ctl_file());
  DataFile file(current_data(), fed_ctl_file(), ctl);
  Status st = file.share();
  ASSERT_EQ(st.number(), 0) << st.text();
  ctl.set(Ctl::DEVICE, "PRN");
  ctl.set(Ctl::LABEL_DATE, date_text(day_number(1994, 1, 5)));
  st = file.add();
  ASSERT_EQ(st.number(), 0) << st.text();
  file.close();
}

}  // namespace parcelo::testing
