// The real terminal end to end: tty-probe in tmux, keys typed by name and
// as raw bytes, the screen read back with its colours.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tmux.h"

namespace parcelo::testing {
namespace {

const std::string kProbe = PARCELO_TTY_PROBE;

// The probe under a shell that reports how it ended and the terminal
// modes it left behind, then reads a typed line and says what it got.
std::string probe_then_report(const std::string& args = "") {
  return "'" + kProbe + "'" + args + "; echo EXIT=$?; stty -a; read line; echo \"got:$line\"";
}

bool has(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

class TtyProbe : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(TtyProbe, DrawsGlyphsAndColours) {
  TmuxSession s;
  ASSERT_OK(s.start(probe_then_report()));
  ASSERT_TRUE(s.wait_for("READY"));
  EXPECT_EQ(s.row(3), " ╔══════════════════╗        ┌──────────────────┐");
  EXPECT_EQ(s.row(5), " ║                  ║        ├──────────────────┤");
  EXPECT_EQ(s.row(7), " ╚══════════════════╝        └──────────────────┘");
  EXPECT_EQ(s.row(9), " ░▒▓█■↑↓→←");

  std::string e = s.capture_escapes();
  // Bright white on blue; blue (1) and bright blue (9) foregrounds; blue
  // and brown backgrounds; blinking yellow.
  EXPECT_TRUE(has(e, "\x1b[97m\x1b[44m  Terminal probe")) << e;
  EXPECT_TRUE(has(e, "\x1b[34m1")) << e;
  EXPECT_TRUE(has(e, "\x1b[94m9")) << e;
  EXPECT_TRUE(has(e, "\x1b[44m1")) << e;
  EXPECT_TRUE(has(e, "\x1b[43m6")) << e;
  EXPECT_TRUE(has(e, "\x1b[5m\x1b[93mBlink")) << e;
}

TEST_F(TtyProbe, EightColourTerminalShowsBrightAsBold) {
  TmuxSession s;
  ASSERT_OK(s.start("TERM=screen " + probe_then_report()));
  ASSERT_TRUE(s.wait_for("READY"));
  std::string e = s.capture_escapes();
  EXPECT_FALSE(has(e, "\x1b[94m")) << e;
  EXPECT_TRUE(has(e, "\x1b[1m")) << e;
  EXPECT_TRUE(has(e, "\x1b[34m9")) << e;
}

struct NamedKey {
  std::vector<std::string> keys;  // tmux key names; empty: `text`
  std::string text;
  int code;
};

TEST_F(TtyProbe, NamedKeysDeliverTheirCodes) {
  const std::vector<NamedKey> table = {
      {{"Enter"}, "", 257},
      {{"C-Enter"}, "", 280},
      {{"Escape"}, "", 256},
      {{"BSpace"}, "", 258},
      {{"Tab"}, "", 259},
      {{"BTab"}, "", 260},
      {{"Home"}, "", 261},
      {{"Up"}, "", 262},
      {{"PPage"}, "", 263},
      {{"Left"}, "", 265},
      {{"Right"}, "", 266},
      {{"End"}, "", 268},
      {{"Down"}, "", 269},
      {{"NPage"}, "", 270},
      {{"IC"}, "", 271},
      {{"DC"}, "", 272},
      {{"C-PPage"}, "", 284},
      {{"C-NPage"}, "", 288},
      {{"F1"}, "", 2049},
      {{"S-F1"}, "", 3585},
      {{"C-j"}, "", 280},
      {{"C-a"}, "", 1},
      {{"a"}, "", 'a'},
      {{"C-v", "Escape"}, "", 27},
      {{"C-q", "Enter"}, "", 13},
      {{"C-v", "C-j"}, "", 10},
      {{}, "é", 0x82},
      {{}, "■", 0xFE},
      {{}, "€z", 'z'},
  };
  TmuxSession s;
  ASSERT_OK(s.start(probe_then_report()));
  ASSERT_TRUE(s.wait_for("READY"));
  int n = 0;
  for (const auto& k : table) {
    if (k.keys.empty()) {
      s.send_text(k.text);
    } else {
      s.send_keys(k.keys);
    }
    std::string want = "KEY " + std::to_string(k.code) + " #" + std::to_string(++n);
    EXPECT_TRUE(s.wait_for(want)) << (k.keys.empty() ? k.text : k.keys.back());
  }
}

TEST_F(TtyProbe, RawExtendedFormsAndDroppedSequences) {
  struct Raw {
    std::string bytes;
    int code;
  };
  const std::vector<Raw> table = {
      {"\x1b[13;5u", 280},         {"\x1b[27;5;13~", 280}, {"\x1b[5;5~", 284},
      {"\x1b[6;5~", 288},          {"\x1b[25~", 3585},     {"\x1bO2P", 3585},
      {"\x1b[11~", 2049},          {"\x1b[[A", 2049},      {"\x1b[13u", 257},
      {"\x1b[27u", 256},           {"\x1b[127u", 258},     {"\x1b[9u", 259},
      {"\x1b[97;5u", 1},           {"\x1b[233u", 0x82},    {"\x16\x1b[27u", 27},
      {"\x1b[99x\x1b[1;3Aq", 'q'},  // unknown and Alt-modified: dropped, not typed
  };
  TmuxSession s;
  ASSERT_OK(s.start(probe_then_report()));
  ASSERT_TRUE(s.wait_for("READY"));
  int n = 0;
  for (const auto& r : table) {
    s.send_hex(r.bytes);
    std::string want = "KEY " + std::to_string(r.code) + " #" + std::to_string(++n);
    EXPECT_TRUE(s.wait_for(want)) << r.code;
  }
}

// While the screen cannot be seen no key acts: each is dropped with a beep,
// and the screen comes back as it was.
TEST_F(TtyProbe, SmallTerminalAsksToEnlargeAndDropsKeys) {
  TmuxSession s;
  ASSERT_OK(s.start(probe_then_report(), dir_.path(), {}, 60, 20));
  ASSERT_TRUE(s.wait_for("Please enlarge the terminal to 80 x 25"));
  s.send_keys({"a"});
  ASSERT_TRUE(s.wait_for_format("#{window_bell_flag}", "1"));
  s.resize(80, 25);
  ASSERT_TRUE(s.wait_for("READY"));  // row 25: drawn last, and no key came
  EXPECT_EQ(s.row(9), " ░▒▓█■↑↓→←");
  s.send_keys({"b"});
  ASSERT_TRUE(s.wait_for("KEY 98 #1"));

  s.resize(80, 24);
  ASSERT_TRUE(s.wait_for("Please enlarge the terminal to 80 x 25"));
  EXPECT_FALSE(has(s.capture(), "Terminal probe"));
  s.resize(100, 30);
  ASSERT_TRUE(s.wait_for("KEY 98 #1"));
  EXPECT_EQ(s.row(3), " ╔══════════════════╗        ┌──────────────────┐");
  EXPECT_FALSE(has(s.capture(), "Please enlarge"));
  s.send_keys({"c"});
  EXPECT_TRUE(s.wait_for("KEY 99 #2"));
}

TEST_F(TtyProbe, CursorAndBell) {
  TmuxSession s;
  ASSERT_OK(s.start(probe_then_report()));
  ASSERT_TRUE(s.wait_for("READY"));
  EXPECT_EQ(s.format("#{cursor_flag} #{window_bell_flag}"), "0 0");
  s.send_keys({"IC"});
  EXPECT_TRUE(s.wait_for_format("#{cursor_flag} #{cursor_x},#{cursor_y}", "1 19,24"));
  s.send_keys({"DC"});
  EXPECT_TRUE(s.wait_for_format("#{cursor_flag}", "0"));
  s.send_text("\u20ac");  // the euro sign: not in the code page
  EXPECT_TRUE(s.wait_for_format("#{window_bell_flag}", "1"));
  s.send_keys({"z"});
  EXPECT_TRUE(s.wait_for("KEY 122 #3"));  // the euro sign was no key
}

// The probe's own pid: the shell's child in the pane.
int probe_pid(TmuxSession& s) {
  int sh = s.pane_pid();
  std::ifstream in("/proc/" + std::to_string(sh) + "/task/" + std::to_string(sh) + "/children");
  int pid = 0;
  in >> pid;
  return pid;
}

struct Ending {
  const char* name;
  std::vector<std::string> keys;  // typed, unless `signal` is set
  std::string hex;
  int signal;
  std::string exit;  // what the shell reports
};

void PrintTo(const Ending& e, std::ostream* os) {
  *os << e.name;
}

class TtyProbeEnding : public ::testing::TestWithParam<Ending> {
 protected:
  TempDir dir_;
};

TEST_P(TtyProbeEnding, LeavesTheTerminalRestored) {
  const Ending& e = GetParam();
  TmuxSession s;
  ASSERT_OK(s.start(probe_then_report(" --fail")));
  ASSERT_TRUE(s.wait_for("READY"));
  if (e.signal) {
    int pid = probe_pid(s);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, e.signal), 0);
  } else if (!e.hex.empty()) {
    s.send_hex(e.hex);
  } else {
    s.send_keys(e.keys);
  }
  ASSERT_TRUE(s.wait_for(e.exit));
  // stty prints its modes after the probe: cooked and echoing again.
  ASSERT_TRUE(s.wait_for("icanon"));
  std::string screen = s.capture();
  EXPECT_FALSE(has(screen, "-icanon")) << screen;
  EXPECT_FALSE(has(screen, "-echo ")) << screen;
  EXPECT_TRUE(has(screen, " echo ")) << screen;
  EXPECT_FALSE(has(screen, "Terminal probe")) << screen;  // back from the alternate screen
  if (e.exit == "EXIT=") {
    EXPECT_FALSE(has(screen, "EXIT=0")) << screen;  // a crash is a failure
  }
  // Lines are read again, echoed as typed.
  s.send_text("typed");
  s.send_keys({"BSpace", "Enter"});
  EXPECT_TRUE(s.wait_for("got:type\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TtyProbeEnding,
    ::testing::Values(Ending{"ctrl_esc", {"C-Escape"}, "", 0, "EXIT=0"},
                      Ending{"ctrl_x", {"C-x"}, "", 0, "EXIT=0"},
                      Ending{"xterm_ctrl_esc", {}, "\x1b[27;5;27~", 0, "EXIT=0"},
                      Ending{"sigterm", {}, "", SIGTERM, "EXIT=143"},
                      Ending{"sighup", {}, "", SIGHUP, "EXIT=129"},
                      Ending{"sigint", {}, "", SIGINT, "EXIT=130"},
                      Ending{"uncaught_exception", {"T"}, "", 0, "EXIT=134"},
                      Ending{"crash", {"S"}, "", 0, "EXIT="}),
    [](const ::testing::TestParamInfo<Ending>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace parcelo::testing
