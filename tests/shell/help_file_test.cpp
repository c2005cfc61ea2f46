// The help file shipped with the program: a window for every help name the
// screens give, found from any data directory through the installed copy.
#include <fstream>
#include <set>
#include <string>

#include "shell/shell_fixture.h"

namespace parcelo::testing {
namespace {

TEST(HelpFile, EveryWindowNameHasItsSection) {
  const char* const names[] = {
      "Main2",   "Edit_lis", "Print_f",  "Other_m",  "Quit_pro", "Upd_fed", "F_name",
      "F_addr",  "Disp_rec", "Prnt_fed", "Prnt_exp", "Upd_recp", "R_name",  "R_addr",
      "One_fed", "One_exp",  "Edit_ctl", "Controls", "Colorhlp",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    TempDir dir;
    HeadlessScreen hs(day_number(2026, 12, 20), 10 * 3600);
    hs.scr.set_help_file(PARCELO_SOURCE_DIR "/src/Parcel01.hlp");
    hs.term.snap();
    hs.term.push(key::kEsc);
    hs.scr.run([&] { hs.scr.help(name); });
    ASSERT_EQ(hs.term.snapshots.size(), 1u);
    const Snapshot& f = hs.term.snapshots[0];
    bool titled = false, missing = false;
    for (int r = 1; r <= kRows; ++r) {
      const std::string row = f.text(r, 1, kCols);
      titled = titled || row.find(std::string(" ") + name + " ") != std::string::npos;
      missing = missing || row.find("No help for this topic") != std::string::npos;
    }
    EXPECT_TRUE(titled && !missing) << f.dump();
  }
}

// Control characters go only into the printer code fields, so only their
// window tells how to type them.
TEST(HelpFile, LiteralNextIsToldOnlyWhereItWorks) {
  std::ifstream in(PARCELO_SOURCE_DIR "/src/Parcel01.hlp");
  std::string line, section;
  std::set<std::string> telling;
  while (std::getline(in, line)) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') section = line;
    if (!section.empty() &&
        (line.find("Ctrl-V") != std::string::npos || line.find("Ctrl-Q") != std::string::npos))
      telling.insert(section);
  }
  EXPECT_EQ(telling, std::set<std::string>{"[Controls]"});
}

}  // namespace
}  // namespace parcelo::testing
