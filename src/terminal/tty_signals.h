// The signals of the real terminal, all in one place: one table of the
// actions they had before, the handlers installed while a terminal is
// active, and what every way out needs to give the terminal back.
//
// While the handlers are installed:
// - SIGWINCH marks a resize and wakes a waiting read (wake_fd()).
// - SIGTERM, SIGHUP, SIGINT and SIGQUIT restore the terminal, then end the
//   process by the action they had before. Under end_at_key_wait() the
//   first of them only asks for the end (end_requested(); a waiting read
//   wakes) and a second one ends the process at once.
// - SIGTSTP asks for a stop (take_stop_request(); a waiting read wakes):
//   the terminal gives itself back at its next key wait, then stops the
//   process (stop_process()), and takes itself back when it continues.
//   SIGCONT marks a continue (take_continued()), also after a SIGSTOP
//   nobody could catch. A stop asked for while the terminal shuts down is
//   made once it has been given back (remove_handlers()): never inside.
// - Crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) and
//   std::terminate restore the terminal, then the previous action takes
//   over; exit() restores it too.
// A signal that was ignored when they were installed (nohup) stays ignored.
// Only one terminal at a time can use them.
#pragma once

#include <termios.h>

#include <string_view>

#include "records/status.h"

namespace parcelo::tty {

// --- Giving the terminal back ---
// From arm_restore() on, every way out writes `undo` to `fd` and sets its
// modes back to `modes`, once. disarm_restore(): the terminal was given
// back in the ordinary way.
void arm_restore(int fd, const struct termios& modes, std::string_view undo);
void disarm_restore();
bool restore_armed();
void restore_terminal();  // async-signal-safe
// Writes all of `bytes` to `fd`, through interrupted writes; async-signal-safe.
void write_all(int fd, std::string_view bytes);

// --- Handlers ---
// Installed before curses starts, so that curses leaves these signals to
// us. Fails (kFailed, the reason in its text) when the wake pipe cannot be
// made; nothing is installed then.
Status install_handlers();
// Puts back what was there before, unless someone has since put their own
// handler over ours; closes the wake pipe. A stop asked for and not made
// yet is made now, by the action SIGTSTP had before.
void remove_handlers();
int wake_fd();        // readable after a resize, an end, stop or continue request
bool take_resized();  // true once after each resize; empties the wake pipe
// True once after each SIGTSTP / SIGCONT.
bool take_stop_request();
bool take_continued();
// Stops the process as SIGTSTP's default action does, until it is
// continued (at once when its process group has no shell to continue it);
// the program's own handling of SIGTSTP is back on return.
void stop_process();

// --- The program's own rules, set once before its terminal opens ---
// SIGTERM, SIGHUP, SIGINT and SIGQUIT end the run at the next key wait,
// the way Quit does, so that no write is cut off half way; SIGXFSZ is
// ignored, so that a write past the file size limit fails with an error
// instead of killing the program in the middle.
void end_at_key_wait();
bool end_requested();

}  // namespace parcelo::tty
