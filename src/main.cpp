// parcelo: the label printing program on the real terminal, in the data
// directory it is started in.
//
// SIGTERM, SIGHUP, SIGINT and SIGQUIT end the program the way Quit does:
// the next wait for a key ends the run, so every data file is closed and
// the terminal restored, and no write is cut off half way. A second such
// signal ends it at once (the terminal is still restored). SIGXFSZ is
// ignored: a write beyond the file size limit then fails with an error
// code like a full disk, instead of killing the program in the middle.
// All of it lives with the terminal (services/tty_signals.h).
#include <cstdio>
#include <string>

#include "labels/system_devices.h"
#include "records/program.h"
#include "services/screen.h"
#include "services/tty_clock.h"
#include "services/tty_signals.h"
#include "services/tty_terminal.h"
#include "shell/shell.h"

int main() {
  using namespace parcelo;
  tty::end_at_key_wait();
  std::string error;
  std::unique_ptr<TtyTerminal> terminal = TtyTerminal::open(&error);
  if (!terminal) {
    std::fprintf(stderr, "parcelo: %s\n", error.c_str());
    return 1;
  }
  SystemClock clock;
  SystemDevices devices;
  Screens screens(*terminal, clock);
  {
    // The data files close here, before the terminal is given back.
    Program program(screens, devices);
    Shell shell(program);
    screens.run([&shell] { shell.parcel01(); });
  }
  // Quitting from the stop prompt ends a run that failed.
  return screens.ended_at_stop() ? 1 : 0;
}
