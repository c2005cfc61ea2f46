// A real terminal for end-to-end tests: a program run in its own tmux
// server (80 x 25, TERM=tmux-256color, C.UTF-8), keys typed with
// send-keys, the screen read back with capture-pane.
//
// Each session has its own socket name (tmux -L), so tests never see each
// other's servers, and its destructor kills only that server. The server
// is set up as: escape-time 10 (an Esc reaches the program 10 ms after it
// is typed), remain-on-exit on, default-shell /bin/sh, and extended keys:
// `set -s extended-keys on` plus `terminal-features 'xterm*:extkeys'`.
// With tmux 3.3a, send-keys delivers C-Enter as CSI 13;5u, C-Escape as
// CSI 27;5u, S-F1 as CSI 1;2P and C-PPage as CSI 5;5~ to the program (the
// program's own CSI > 4;1m request is honoured by extended-keys on); raw
// byte forms go through send_hex().
//
// The pane's shell writes the command's exit status to a file of the
// session's own and then stays, so that the terminal stays open with
// everything the command wrote until the session ends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/status.h"
#include "support/expect_ok.h"  // ASSERT_OK(session.start(...))

namespace parcelo::testing {

class TmuxSession {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;
  static constexpr std::chrono::milliseconds kDeadline{10000};

  TmuxSession();
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Starts the session's server running `command` (a /bin/sh command line)
  // in `dir` with `env` added to the environment; once per session.
  Status start(const std::string& command,
               const std::filesystem::path& dir = std::filesystem::current_path(),
               const Env& env = {}, int cols = 80, int rows = 25);

  // Key names as tmux spells them: "Enter", "C-Enter", "C-Escape", "S-F1",
  // "C-PPage", "IC", "DC", "Up", "a" ... each sent as one key.
  void send_keys(const std::vector<std::string>& keys);
  // Raw bytes, sent unchanged (send-keys -H).
  void send_hex(std::string_view bytes);
  // Literal UTF-8 text (send-keys -l).
  void send_text(std::string_view text);

  // The screen as text, one line per row (capture-pane -p).
  std::string capture();
  // The same with the colours and attributes as SGR sequences (-p -e).
  std::string capture_escapes();
  // Row `row` (1-based) of capture(); empty when beyond the last.
  std::string row(int row);

  // Polls the screen every 20 ms until `pred` holds for capture(), or the
  // deadline passes; the failure shows the last capture.
  ::testing::AssertionResult wait_for(const std::function<bool(const std::string&)>& pred,
                                      std::chrono::milliseconds deadline = kDeadline,
                                      std::string_view what = "the expected screen");
  ::testing::AssertionResult wait_for(std::string_view text,
                                      std::chrono::milliseconds deadline = kDeadline);
  // A tmux format expanded for the pane, e.g. "#{cursor_x},#{cursor_y}",
  // "#{cursor_flag}" (cursor shown), "#{window_bell_flag}" (a bell rang).
  std::string format(const std::string& fmt);
  // Polls format(fmt) until it reads `want`.
  ::testing::AssertionResult wait_for_format(const std::string& fmt, const std::string& want,
                                             std::chrono::milliseconds deadline = kDeadline);
  // Waits until the program in the pane has ended; its exit status then.
  ::testing::AssertionResult wait_for_exit(std::chrono::milliseconds deadline = kDeadline);
  int exit_status();  // -1 while the program runs (read from the status file its shell writes)
  int pane_pid();     // the pane's first process

  void resize(int cols, int rows);

  // Any tmux command on this session's server; its standard output.
  std::string tmux(const std::vector<std::string>& args);

 private:
  std::string socket_;
  std::filesystem::path status_file_;  // the command's exit status, written by its shell
};

}  // namespace parcelo::testing
