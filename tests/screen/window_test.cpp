// Windows, output, colour translation, help, the stop prompt, restart and
// the headless terminal's own pieces.
#include <gtest/gtest.h>

#include "records/layout.h"
#include "support/headless_fixture.h"
#include "support/temp_dir.h"

namespace parcelo {
namespace {

using testing::Ended;
using testing::HeadlessTest;

TEST(Palette, TranslationRule) {
  Palette blue_red = identity_palette();
  blue_red[1] = 12;  // Blue shows as Bright Red; as a background, Red
  Palette blink = identity_palette();
  blink[7] = 0x17;        // White blinks even without the blink bit
  blink[16 + 14] = 0x02;  // blinking Yellow shows steady Green
  struct {
    const Palette& p;
    uint8_t in, out;
  } cases[] = {
      {identity_palette(), 0x1F, 0x1F},
      {identity_palette(), 0x9E, 0x9E},
      {blue_red, 0x71, 0x7C},
      {blue_red, 0x17, 0x47},
      {blue_red, 0x11, 0x4C},
      {blue_red, 0x91, 0xC1},
      {blink, 0x07, 0x87},
      {blink, 0x8E, 0x02},
  };
  for (auto& c : cases) EXPECT_EQ(translate(c.p, c.in), c.out) << std::hex << int(c.in);
}

TEST_F(HeadlessTest, WindowSavesBeneathWithShadowAndCorners) {
  scr.set_colors(7, 0);
  scr.blank_screen();
  scr.show(3, 1, std::string(80, 'x'), 80);
  scr.show(6, 1, std::string(80, 'y'), 80);
  ScreenDef d;
  d.row = 3;
  d.col = 5;
  d.height = 4;
  d.width = 10;
  d.base_attr = 0x1F;
  d.shadow = true;
  d.paints = {double_box(1, 1, 3, 9, 0x1E), text(2, 3, 0x1A, "Hi")};
  hs.run([&] {
    ScreenGuard g(scr, d);
    EXPECT_TRUE(hs.shows(3, 5, "╔═══════╗x"));
    EXPECT_TRUE(hs.shows(4, 5, "║ Hi    ║ "));
    EXPECT_TRUE(hs.shows(6, 5, "yyyyyyyyyy"));
    EXPECT_TRUE(hs.attrs(3, 14, 1, 0x07));  // top right corner untouched
    EXPECT_TRUE(hs.attrs(6, 5, 1, 0x07));   // bottom left corner untouched
    EXPECT_TRUE(hs.attrs(4, 14, 1, 0x08));
    EXPECT_TRUE(hs.attrs(6, 6, 9, 0x08));
    EXPECT_TRUE(hs.attrs(4, 6, 1, 0x1F));
    EXPECT_TRUE(hs.attrs(4, 7, 2, 0x1A));
  });
  EXPECT_TRUE(hs.shows(3, 1, std::string(80, 'x')));
  EXPECT_TRUE(hs.shows(4, 5, "          "));
  EXPECT_TRUE(hs.attrs(6, 1, 80, 0x07));
}

TEST_F(HeadlessTest, EveryColourWrittenIsTranslated) {
  Palette p = identity_palette();
  p[1] = 12;
  scr.set_palette(p);
  ScreenDef d;
  d.base_attr = 0x17;
  d.paints = {area(2, 1, 1, 5, 0x71, 0xB0)};
  hs.run([&] {
    ScreenGuard g(scr, d);
    scr.show(3, 1, "kept", 4);  // characters only
    scr.set_hue(1, 0);
    scr.show(4, 1, "hue", 3);
    scr.clear_hue();
    scr.show(4, 1, "c", 1);
    scr.set_colors(15, 1);
    scr.blank(5, 1, 1, 2);
    EXPECT_TRUE(hs.attrs(1, 1, 80, 0x47));  // base 0x17: Blue background shows Red
    EXPECT_TRUE(hs.shows(2, 1, "░░░░░"));
    EXPECT_TRUE(hs.attrs(2, 1, 5, 0x7C));
    EXPECT_TRUE(hs.shows(3, 1, "kept"));
    EXPECT_TRUE(hs.attrs(3, 1, 4, 0x47));
    EXPECT_TRUE(hs.shows(4, 1, "cue"));
    EXPECT_TRUE(hs.attrs(4, 1, 3, 0x0C));
    EXPECT_TRUE(hs.attrs(5, 1, 2, 0x4F));
  });
}

TEST_F(HeadlessTest, ScrollAndCentre) {
  scr.set_colors(7, 1);
  scr.blank_screen();
  for (int r = 1; r <= 4; ++r) scr.show(r, 1, std::string(1, static_cast<char>('0' + r)), 1);
  scr.scroll(1, 1, 4, 1, 1);
  EXPECT_EQ(hs.text(1, 1, 1) + hs.text(2, 1, 1) + hs.text(3, 1, 1) + hs.text(4, 1, 1), "234 ");
  scr.scroll(1, 1, 4, 1, -2);
  EXPECT_EQ(hs.text(1, 1, 1) + hs.text(2, 1, 1) + hs.text(3, 1, 1) + hs.text(4, 1, 1), "  23");
  EXPECT_TRUE(hs.attrs(1, 1, 1, 0x17));
  EXPECT_EQ(centre("  ab", 5), "  ab ");
  EXPECT_EQ(centre("abc", 6), "  abc ");
  EXPECT_EQ(centre("abcdef", 4), "abcd");
}

TEST(Centre, TrailingBlanksDoNotCount) {
  // A padded 30-character message line centres like its text, and centring
  // an already centred text leaves it where it is.
  const std::string message = "Record will be Changed";
  const std::string padded = message + std::string(8, ' ');
  EXPECT_EQ(centre(padded, 30), "    Record will be Changed    ");
  EXPECT_EQ(centre(centre(message, 30), 30), centre(message, 30));
  EXPECT_EQ(centre("F1   Ins     Del     Enter    Esc   ", 44),
            "      F1   Ins     Del     Enter    Esc     ");
  EXPECT_EQ(centre("    ", 3), "   ");
}

// --- Help ---

class HelpTest : public HeadlessTest {
 protected:
  testing::TempDir dir;
  void SetUp() override {
    std::string text =
        "# comment line\n[Upd_fed]\nSender details\nType the sender.\n[R_name]\nRecipient\n";
    std::string body;
    for (int i = 1; i <= 30; ++i) body += "Line " + std::to_string(i) + "\n";
    testing::write_file(dir / "Test.hlp", text + "[Long]\n" + body);
    scr.set_help_file("Test.hlp");
  }
  // Opens a one-field form and presses F1 (then `keys`) inside it.
  void f1(const std::string& field_help, std::vector<int> keys) {
    std::string v(5, ' ');
    ScreenDef d;
    d.help = "Upd_fed";
    d.fields = {text_field(1, 1, 5, var_of(v), {}, field_help)};
    term.push(key::kF1);
    for (int k : keys) term.push(k);
    hs.run([&] {
      ScreenGuard g(scr, d);
      scr.accept();
    });
  }
  bool screen_has(const std::string& s) { return hs.dump().find(s) != std::string::npos; }
};

TEST_F(HelpTest, ScreenHelpFoundByNameAnyCase) {
  f1("", {});
  EXPECT_TRUE(screen_has("Type the sender.")) << hs.dump();
  EXPECT_FALSE(screen_has("comment"));
  EXPECT_FALSE(screen_has("Recipient"));
}

TEST_F(HelpTest, FieldHelpWinsAndClosesOnEsc) {
  f1("r_NAME", {});
  EXPECT_TRUE(screen_has("Recipient")) << hs.dump();
  f1("r_NAME", {'z', key::kEsc, 'a'});  // 'z' is ignored by the help window
  EXPECT_FALSE(screen_has("Recipient")) << hs.dump();
  EXPECT_TRUE(hs.shows(1, 1, "a    "));
}

TEST_F(HelpTest, MissingSectionOrFile) {
  f1("Nowhere", {});
  EXPECT_TRUE(screen_has("No help for this topic can be found")) << hs.dump();
  scr.set_help_file("Missing.hlp");
  f1("", {});
  EXPECT_TRUE(screen_has("No help for this topic can be found")) << hs.dump();
}

TEST_F(HelpTest, LongTextScrolls) {
  f1("Long", {});
  EXPECT_TRUE(screen_has("Line 1 "));
  EXPECT_FALSE(screen_has("Line 30"));
  f1("Long", {key::kPgDn, key::kPgDn, key::kDown});
  EXPECT_TRUE(screen_has("Line 30")) << hs.dump();
  EXPECT_FALSE(screen_has("Line 1 "));
}

// A window is titled by its section's own title ("[Name: Title]"), or not
// at all: never by the name the program looks it up by.
TEST_F(HelpTest, TitleComesFromTheSection) {
  testing::write_file(dir / "Test.hlp",
                      "[Upd_fed: Sender Details]\nType the sender.\n[R_name]\nRecipient\n");
  struct Case {
    const char* field_help;
    std::string title;  // what the top border holds between its lines
  } cases[] = {
      {"", " Sender Details "},
      {"R_name", ""},
      {"Nowhere", " Help "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field_help);
    f1(c.field_help, {});
    const std::string dump = hs.dump();
    const size_t left = dump.find("╔"), right = dump.find("╗", left);
    ASSERT_NE(right, std::string::npos) << dump;
    const std::string border = dump.substr(left + 3, right - left - 3);
    std::string inside;
    for (size_t at = 0; at < border.size();) {
      if (border.compare(at, 3, "═") == 0) {
        at += 3;
      } else {
        inside += border[at++];
      }
    }
    EXPECT_EQ(inside, c.title) << dump;
    EXPECT_EQ(dump.find("Upd_fed"), std::string::npos) << dump;
  }
}

// What is read of a help file is bounded, whoever wrote it: a line is cut
// after one window's worth of text, a section after a hundred windows.
TEST_F(HelpTest, LongLinesAndSectionsAreCutWhileReading) {
  constexpr size_t kLine = 56 * 16;
  std::string many;
  for (int i = 1; i <= 1700; ++i) many += "Row " + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string text;
    const char* last;  // shown at End
    const char* gone;  // never shown
  } cases[] = {
      {"one long line", std::string(kLine - 4, 'x') + "LAST" + std::string(100000, 'y') + "GONE\n",
       "LAST", "GONE"},
      {"many lines", many, "Row 1600 ", "Row 1601"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(dir / "Test.hlp", "[Long]\n" + c.text + "[Next]\nnext\n");
    f1("Long", {key::kEnd});
    EXPECT_TRUE(screen_has(c.last)) << hs.dump();
    EXPECT_FALSE(screen_has(c.gone)) << hs.dump();
  }
}

// --- Stop prompt and program end ---

TEST_F(HeadlessTest, StopPromptWithNoScreenOpen) {
  struct {
    int key;
    Ended ended;
  } cases[] = {{key::kEnter, Ended::kReturned},
               {key::kCtrlEnter, Ended::kReturned},
               {key::kEsc, Ended::kProgramEnd},
               {key::kCtrlEsc, Ended::kProgramEnd}};
  for (auto& c : cases) {
    term.push_keys({'x', key::kUp});  // ignored
    EXPECT_EQ(hs.run([&] { scr.stop(std::string(46, 'm')); }), Ended::kScriptEnd);
    std::string dump = hs.dump();
    EXPECT_NE(dump.find("Program Stop"), std::string::npos) << dump;
    EXPECT_NE(dump.find("'" + std::string(46, 'm') + "'"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Press Esc to quit program, Enter to continue"), std::string::npos);
    scr.close();  // the ended run left the prompt open
    term.push(c.key);
    EXPECT_EQ(hs.run([&] { scr.stop("File error"); }), c.ended);
    EXPECT_EQ(scr.depth(), 0u);
  }
}

// A message longer than the box's 46 characters is never cut: it wraps at
// a blank (or, with none, at 46) and the box grows a row for each line.
TEST_F(HeadlessTest, StopBoxWrapsLongMessages) {
  struct Case {
    std::string message;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Fed_ctl: FILE NOT FOUND", {"'Fed_ctl: FILE NOT FOUND'"}},
      {"Error opening color file: DATA FILE DOES NOT MATCH PROGRAM",
       {"'Error opening color file: DATA FILE DOES NOT", "MATCH PROGRAM'"}},
      {std::string(50, 'w'), {"'" + std::string(46, 'w'), "wwww'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    term.push('x');  // ignored; thaws the screen the last run left
    EXPECT_EQ(hs.run([&] { scr.stop(c.message); }), Ended::kScriptEnd);
    const int n = static_cast<int>(c.lines.size());
    // The box: 52 columns, 6 rows and one for each message line, centred
    // with its shadow.
    const int top = (kRows - (7 + n)) / 2 + 1;
    EXPECT_TRUE(hs.shows(top, 14, "╔")) << hs.dump();
    for (int i = 0; i < n; ++i) EXPECT_TRUE(hs.shows(top + 2 + i, 15, centre(c.lines[i], 50)));
    EXPECT_TRUE(
        hs.shows(top + 3 + n, 15, centre("Press Esc to quit program, Enter to continue", 50)));
    EXPECT_TRUE(hs.shows(top + 5 + n, 14, "╚"));
    scr.close();
  }
}

// The notice looks like the stop box, but every key that leaves it goes on.
TEST_F(HeadlessTest, NoticeGoesOnWithEnterOrEsc) {
  for (int k : {key::kEnter, key::kEsc, key::kCtrlEnter, key::kCtrlEsc}) {
    SCOPED_TRACE(k);
    term.push_keys({'x', key::kUp});  // ignored
    EXPECT_EQ(hs.run([&] { scr.notice("LABEL NOT PRINTED: NO PRINTER"); }), Ended::kScriptEnd);
    EXPECT_TRUE(hs.shows(9, 33, " Program Stop ")) << hs.dump();
    EXPECT_TRUE(hs.shows(11, 15, centre("'LABEL NOT PRINTED: NO PRINTER'", 50)));
    EXPECT_TRUE(hs.shows(13, 15, centre("Press Enter or Esc to continue", 50)));
    scr.close();
    term.push(k);
    EXPECT_EQ(hs.run([&] { scr.notice("LABEL NOT PRINTED: NO PRINTER"); }), Ended::kReturned);
    EXPECT_EQ(scr.depth(), 0u);
    EXPECT_FALSE(scr.ended_at_stop());
  }
}

TEST_F(HeadlessTest, RestartDropsWindowsAndRunsTheNewTop) {
  int second = 0;
  std::function<void()> top2 = [&] {
    ++second;
    EXPECT_EQ(scr.depth(), 0u);
  };
  EXPECT_EQ(hs.run_top([&] {
    ScreenDef d;
    d.base_attr = 0x1F;
    ScreenGuard g(scr, d);
    ScreenGuard g2(scr, d);
    scr.restart(top2);
  }),
            Ended::kReturned);
  EXPECT_EQ(second, 1);
  EXPECT_TRUE(hs.attrs(1, 1, 80, 0x07));
  EXPECT_EQ(hs.run_top([&] { scr.end_program(); }), Ended::kReturned);
}

// A terminal that hung up ends the program at whichever key wait or look
// meets it; it never reaches the program as a key, and it is no stop.
TEST_F(HeadlessTest, HangUpEndsTheProgramAtTheNextRead) {
  const std::vector<std::pair<const char*, std::function<void()>>> reads = {
      {"read_key", [&] { scr.read_key(); }},     {"key_waiting", [&] { scr.key_waiting(); }},
      {"peek_key", [&] { scr.peek_key(); }},     {"accept", [&] { scr.accept(); }},
      {"stop", [&] { scr.stop("File error"); }},
  };
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    term.push(key::kHangUp);
    bool after = false;
    EXPECT_EQ(hs.run([&] {
      ScreenDef d;
      d.fields = {key_wait(1, 1)};
      ScreenGuard g(scr, d);
      read();
      after = true;
    }),
              Ended::kProgramEnd);
    EXPECT_FALSE(after);
    EXPECT_EQ(scr.depth(), 0u);
    EXPECT_FALSE(scr.ended_at_stop());
    EXPECT_TRUE(term.script_done());
  }
  term.push_keys({'a', key::kHangUp});
  std::vector<int> got;
  EXPECT_EQ(hs.run_top([&] {
    for (;;) got.push_back(scr.read_key());
  }),
            Ended::kReturned);
  EXPECT_EQ(got, std::vector<int>{'a'});
}

// --- Headless terminal pieces ---

TEST(Cp437, GlyphsBothWays) {
  struct {
    uint8_t ch;
    const char* utf8;
  } cases[] = {{0x00, " "}, {0x01, "☺"}, {0x18, "↑"}, {0x19, "↓"}, {0x1A, "→"}, {0x1B, "←"},
               {'A', "A"},  {0xB0, "░"}, {0xB1, "▒"}, {0xB2, "▓"}, {0xC9, "╔"}, {0xCD, "═"},
               {0xC4, "─"}, {0xFE, "■"}, {0x81, "ü"}, {0xE1, "ß"}, {0x7F, "⌂"}, {0xFF, " "}};
  for (auto& c : cases) {
    EXPECT_EQ(cp437_to_utf8(c.ch), c.utf8) << int(c.ch);
    if (c.ch >= 0x20) {
      EXPECT_EQ(utf8_to_cp437(c.utf8), std::string(1, static_cast<char>(c.ch)));
    }
  }
  // Every byte but 0x00 has its own glyph.
  for (int b = 1; b < 256; ++b) {
    std::string g = cp437_to_utf8(static_cast<uint8_t>(b));
    EXPECT_EQ(utf8_to_cp437(g), std::string(1, static_cast<char>(b))) << b;
  }
  EXPECT_EQ(utf8_to_cp437("a\u20acb\xff"), "a?b?");
}

TEST(FakeClockTest, TicksAdvanceAndRollOverAtMidnight) {
  FakeClock clock(100, 86399);
  testing::ScriptTerminal term;
  term.attach_clock(&clock);
  term.tick(600);
  term.tick(600);
  EXPECT_EQ(term.read_key(50), 0);
  EXPECT_EQ(clock.seconds_of_day(), 86399);
  EXPECT_EQ(term.read_key(50), 0);
  EXPECT_EQ(clock.today(), 101);
  EXPECT_EQ(clock.seconds_of_day(), 0);
  EXPECT_THROW(term.read_key(50), ScriptEnd);
}

TEST(HeadlessDump, TextThenAttributes) {
  testing::ScriptTerminal term;
  Cell cells[kRows][kCols];
  cells[0][0] = Cell{0xC9, 0x1F};
  term.present(cells, 1, 1, false);
  std::string d = term.screen().dump();
  EXPECT_EQ(d.substr(0, 4), "╔ ");
  auto lines = std::count(d.begin(), d.end(), '\n');
  EXPECT_EQ(lines, 51);
  size_t attrs = d.find("\n\n") + 2;
  EXPECT_EQ(d.substr(attrs, 6), "1F0707");
}

}  // namespace
}  // namespace parcelo
