// PARCEL01 and G_OPENFILES: the program's start and the opening of the four
// shared data files.
#include <string>
#include <vector>

#include "forms/program.h"
#include "screen/screen.h"
#include "shell/shell.h"

namespace parcelo {
namespace {

constexpr int kWhite = 7, kBlack = 0;

// Row 25 in the given colours, then `text` centred on it, shown at once:
// opening a file can wait for other stations, and a rebuild takes a while.
void status_line(Program& p, std::string_view text, int fg, int bg) {
  p.scr.set_colors(fg, bg);
  p.scr.blank(kRows, 1, 1, kCols);
  p.scr.show(kRows, 1, centre(text, kCols), kCols);
  p.scr.refresh();
}

// A file that cannot be opened: the user can only end the program here.
// Started outside a data directory, the run ends saying how to make one.
[[noreturn]] void stop_forever(Program& p, const DataFile& f, const Status& st) {
  const std::string message = std::string(f.def().label) + ": " + st.text();
  if (&f == &p.ctl_file && st.code() == Code::kFileNotFound)
    p.end_note = "no FED_CTL.DAT here: make a data directory with parcelo-setup DIR";
  for (;;) p.scr.stop(message);
}

}  // namespace

void g_openfiles(Program& p) {
  // The carriers' senders first, then the recipients and the options.
  std::vector<DataFile*> files;
  for (const auto& sender : p.senders) files.push_back(&sender->file);
  files.insert(files.end(), {&p.rec_file, &p.ctl_file});
  for (DataFile* f : files) {
    const std::string label(f->def().label);
    status_line(p, "SHARING FILE: " + label, kWhite, kBlack);
    Status st = f->share();
    if (st.ok()) continue;
    if (st.code() == Code::kRebuildKeys) {
      status_line(p, "REBUILDING KEY FILES FOR " + label, kBlack, kWhite);
      f->close();
      // A failed rebuild shows as the share's failure that follows.
      f->build().ignore();
      f->close();
      st = f->share();
      p.scr.set_colors(kWhite, kBlack);
      p.scr.blank(kRows, 1, 1, kCols);
      p.scr.refresh();  // the notice goes as soon as the rebuild is done
    } else if (st.code() == Code::kFileNotFound && f->def().creatable) {
      // Another station may have made it meanwhile: the share tells.
      f->create().ignore();
      f->close();
      st = f->share();
    } else {
      stop_forever(p, *f, st);
    }
    // Going on with a file that is not open would only fail later, further
    // from the cause.
    if (!st.ok()) stop_forever(p, *f, st);
  }
  p.scr.blank_screen();
}

void Shell::parcel01() {
  p_.scr.set_colors(kWhite, kBlack);
  p_.scr.blank_screen();
  p_.scr.set_help_file("Parcel01.hlp");
  p_.data.set_lock_timeout(60);
  g_openfiles(p_);
  p_.scr.clear_hue();
  main();
}

}  // namespace parcelo
