// The help file shipped with the program: a window for every help name the
// screens give, found from any data directory through the installed copy.
#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include "shell/shell_fixture.h"

namespace parcelo::testing {
namespace {

// Each window is titled by its section's own title, not by its name.
TEST(HelpFile, EveryWindowNameHasItsSection) {
  const struct {
    const char* name;
    const char* title;
  } windows[] = {
      {"Main2", "Main Menu"},
      {"Edit_lis", "Edit Lists"},
      {"Print_f", "Print Labels"},
      {"Other_m", "Other"},
      {"Quit_pro", "Quit"},
      {"Upd_fed", "Sender Information"},
      {"F_name", "Account and Name"},
      {"F_addr", "Sender's Address"},
      {"Disp_rec", "Recipients List"},
      {"Prnt_fed", "Print a Fed Express Airbill"},
      {"Prnt_exp", "Print an Express Mail Label"},
      {"Upd_recp", "Recipient"},
      {"R_name", "Recipient's Name and Phone"},
      {"R_addr", "Recipient's Address"},
      {"One_fed", "One Time Fed Express Airbill"},
      {"One_exp", "One Time Express Mail Label"},
      {"Edit_ctl", "Program Options"},
      {"Controls", "Printer Codes and Device"},
      {"Colorhlp", "Color Scheme"},
  };
  for (const auto& w : windows) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    HeadlessScreen hs(day_number(2026, 12, 20), 10 * 3600);
    hs.scr.set_help_file(PARCELO_SOURCE_DIR "/src/Parcel01.hlp");
    hs.term.snap();
    hs.term.push(key::kEsc);
    hs.scr.run([&] { hs.scr.help(w.name); });
    ASSERT_EQ(hs.term.snapshots.size(), 1u);
    const Snapshot& f = hs.term.snapshots[0];
    bool titled = false, named = false, missing = false;
    for (int r = 1; r <= kRows; ++r) {
      const std::string row = f.text(r, 1, kCols);
      titled = titled || row.find(std::string("═ ") + w.title + " ═") != std::string::npos;
      named = named || row.find(w.name) != std::string::npos;
      missing = missing || row.find("No help for this topic") != std::string::npos;
    }
    EXPECT_TRUE(titled && !named && !missing) << f.dump();
  }
}

// Control characters go only into the printer code fields, so only their
// window tells how to type them.
TEST(HelpFile, LiteralNextIsToldOnlyWhereItWorks) {
  std::ifstream in(PARCELO_SOURCE_DIR "/src/Parcel01.hlp");
  std::string line, section;
  std::set<std::string> telling;
  while (std::getline(in, line)) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']')
      section = line.substr(0, std::min(line.find(':'), line.size() - 1)) + "]";
    if (!section.empty() &&
        (line.find("Ctrl-V") != std::string::npos || line.find("Ctrl-Q") != std::string::npos))
      telling.insert(section);
  }
  EXPECT_EQ(telling, std::set<std::string>{"[Controls]"});
}

}  // namespace
}  // namespace parcelo::testing
