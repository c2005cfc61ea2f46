// parcelo: the label printing program on the real terminal, in the data
// directory it is started in.
//
// SIGTERM, SIGHUP, SIGINT and SIGQUIT end the program the way Quit does:
// the next wait for a key ends the run, so every data file is closed and
// the terminal restored, and no write is cut off half way; a label run
// holds the end until its labels are out. A second such
// signal ends it at once (the terminal is still restored). SIGXFSZ is
// ignored: a write beyond the file size limit then fails with an error
// code like a full disk, instead of killing the program in the middle.
// All of it lives with the terminal (terminal/tty_signals.h).
#include <cstdio>
#include <filesystem>
#include <string>

#include "command_line.h"
#include "forms/program.h"
#include "labels/system_devices.h"
#include "recfile/record_file.h"
#include "screen/screen.h"
#include "shell/shell.h"
#include "terminal/tty_clock.h"
#include "terminal/tty_signals.h"
#include "terminal/tty_terminal.h"

namespace {

constexpr char kHelp[] =
    "usage: parcelo [--help | --version]\n"
    "Prints Federal Express airbills and Express Mail labels from a full-screen\n"
    "80 x 25 terminal program, in the data directory it is started in (made by\n"
    "parcelo-setup). Its settings are kept in the data files.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Keys and printer devices: parcelo(1); the data files: parcelo(5).\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace parcelo;
  if (auto done = answer_help_or_version(argc, argv, "parcelo", kHelp)) return *done;
  if (argc > 1) return usage_error("parcelo [--help | --version]");
  tty::end_at_key_wait();
  std::unique_ptr<TtyTerminal> terminal;
  if (const Status st = TtyTerminal::open(terminal); !st.ok()) {
    std::fprintf(stderr, "parcelo: %s\n", st.text().c_str());
    return 1;
  }
  SystemClock clock;
  SystemDevices devices;
  Screens screens(*terminal, clock);
  // The reads between two key waits (a list page) share one read
  // transaction, which must not outlast the wait: others could not write.
  // Nor may a record stay held across it (checked in debug builds).
  // The data directory is the one the program is started in.
  DataDirectory data(std::filesystem::current_path());
  data.defer_read_ends(true);
  screens.set_before_key_wait([&data] { data.at_key_wait(); });
  std::string note;
  {
    // The data files close here, before the terminal is given back.
    Program program(screens, devices, data);
    Shell shell(program);
    screens.run([&shell] { shell.parcel01(); });
    note = program.end_note;
  }
  const bool failed = screens.ended_at_stop();
  terminal.reset();  // the note goes to the screen the user works on
  if (!note.empty()) std::fprintf(stderr, "parcelo: %s\n", note.c_str());
  // Quitting from the stop prompt ends a run that failed.
  return failed ? 1 : 0;
}
