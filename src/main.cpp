// parcelo: the label printing program on the real terminal, in the data
// directory it is started in.
//
// SIGTERM, SIGHUP, SIGINT and SIGQUIT end the program the way Quit does:
// the next wait for a key ends the run, so every data file is closed and
// the terminal restored, and no write is cut off half way. A second such
// signal ends it at once (the terminal is still restored). SIGXFSZ is
// ignored: a write beyond the file size limit then fails with an error
// code like a full disk, instead of killing the program in the middle.
#include <signal.h>

#include <cstdio>
#include <string>

#include "command_line.h"
#include "forms/program.h"
#include "labels/system_devices.h"
#include "services/record_file.h"
#include "services/screen.h"
#include "services/tty_clock.h"
#include "services/tty_terminal.h"
#include "shell/shell.h"

namespace {

using namespace parcelo;

volatile sig_atomic_t g_end_signal = 0;
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
struct sigaction g_previous[NSIG];

void on_end_signal(int sig) {
  if (g_end_signal) {
    // Asked twice: the previous handler restores the terminal and ends us.
    sigaction(sig, &g_previous[sig], nullptr);
    raise(sig);
    return;
  }
  g_end_signal = sig;
  TtyTerminal::wake();
}

void install_end_signals() {
  for (int sig : kEndSignals) {
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, nullptr, &g_previous[sig]) != 0) continue;
    if (g_previous[sig].sa_handler == SIG_IGN) continue;  // e.g. under nohup
    sigaction(sig, &sa, nullptr);
  }
}

// The real terminal, ending the run at the next key wait once an end
// signal came.
class SignalEndTerminal : public Terminal {
 public:
  explicit SignalEndTerminal(Terminal& inner) : inner_(inner) {}
  void present(const Cell (&cells)[kRows][kCols], int cursor_row, int cursor_col,
               bool cursor_visible) override {
    inner_.present(cells, cursor_row, cursor_col, cursor_visible);
  }
  void send_now() override { inner_.send_now(); }
  int read_key(int timeout_ms) override {
    if (g_end_signal) throw ProgramEnd{};
    // The signal handler ends the wait (TtyTerminal::wake).
    const int k = inner_.read_key(timeout_ms);
    if (g_end_signal) throw ProgramEnd{};
    return k;
  }
  void beep() override { inner_.beep(); }

 private:
  Terminal& inner_;
};

}  // namespace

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

int main(int argc, char** argv) {
  if (auto done = answer_help_or_version(argc, argv, "parcelo", kHelp)) return *done;
  if (argc > 1) return usage_error("parcelo [--help | --version]");
  signal(SIGXFSZ, SIG_IGN);
  std::string error;
  std::unique_ptr<TtyTerminal> tty = TtyTerminal::open(&error);
  if (!tty) {
    std::fprintf(stderr, "parcelo: %s\n", error.c_str());
    return 1;
  }
  install_end_signals();
  SignalEndTerminal terminal(*tty);
  SystemClock clock;
  SystemDevices devices;
  Screens screens(terminal, clock);
  // The reads between two key waits (a list page) share one read
  // transaction, which must not outlast the wait: others could not write.
  DataFile::defer_read_ends(true);
  screens.set_before_key_wait(&DataFile::end_reads);
  {
    // The data files close here, before the terminal is given back.
    Program program(screens, devices);
    Shell shell(program);
    screens.run([&shell] { shell.parcel01(); });
  }
  // Quitting from the stop prompt ends a run that failed.
  return screens.ended_at_stop() ? 1 : 0;
}
