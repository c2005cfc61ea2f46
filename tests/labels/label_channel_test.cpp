/*
 * Label bodies are first built straight from the layout tables and compared with expected bytes,
 * then sent through a channel to fake devices that keep what they receive. A LabelRun wraps the
 * devices and outlives its channels; a channel writes the page start on opening, counts the line
 * feeds of the bodies it prints, and on closing feeds out the rest of the form. A device gets its
 * bytes as they are written, while the standard printer gets one job when the run finishes. For
 * that reason the printer's jobs and the final failure text are checked after finish().
 */
#include "labels/internal/label_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "labels/internal/label_layout.h"
#include "labels/label_data.h"
#include "support/fake_devices.h"

namespace parcelo {
namespace {

using testing::FakeDevices;
using testing::golden;

// The line feed and form length figures are the ones the channel tests below count with: 13 of 33
// lines and 18 of 25.
TEST(LabelLayout, TablesGiveTheFormsBodies) {
  struct Case {
    const LabelLayout* layout;
    int bytes, line_feeds, form_length;
  };
  for (const Case& c :
       {Case{&federal_express().label, 386, 13, 33}, Case{&express_mail().label, 428, 18, 25}}) {
    EXPECT_EQ(body_size(*c.layout), c.bytes);
    EXPECT_EQ(body_line_feeds(*c.layout), c.line_feeds);
    EXPECT_EQ(c.layout->form_length, c.form_length);
    // Every value lies inside its line and no two overlap.
    for (const LabelLine& line : c.layout->lines) {
      // One character per column of the line: a dot is free, an x is taken by an earlier value.
      std::string used(static_cast<size_t>(line.length), '.');
      for (const LabelValue& v : c.layout->values) {
        if (v.line != line.number) continue;
        // Columns count from 1, so a value at column 8 with width 3 ends at column 10. Both bounds
        // are asserted, not just expected, because the loop below indexes the string with them.
        ASSERT_GE(v.col, 1);
        ASSERT_LE(v.col + v.width - 1, line.length) << "line " << line.number << " col " << v.col;
        for (int i = v.col - 1; i < v.col - 1 + v.width; ++i) {
          EXPECT_EQ(used[static_cast<size_t>(i)], '.')
              << "line " << line.number << " col " << i + 1;
          used[static_cast<size_t>(i)] = 'x';
        }
      }
    }
  }
}

// Each line keeps its length whatever the values hold: a value placed near
// the end of its line is cut there, not pushed past it, so the line ends
// and the form stay where the preprinted form wants them.
TEST(LabelLayout, ValuesStayInsideTheirLines) {
  // Every field of every record full to its width.
  auto full = [](const FileDef& def) {
    Record r(def);
    // A record filled with one printable letter leaves no blank field that could hide an overrun,
    // and any CR or LF in the body must then come from the line ends.
    r.set_image(std::string(static_cast<size_t>(def.record_size), 'W'));
    return r;
  };
  const Record ctl = full(fed_ctl_file()), rec = full(fed_to_file());
  struct Case {
    std::string what;
    const LabelLayout* layout;
    Record sender;
  };
  // A value that overruns its line, and one that starts beyond it.
  constexpr LabelLine kLines[] = {{1, 10, "\n\r"}, {2, 4, "\r"}};
  // The first value would cover columns 8 to 12 of a 10-column line, so 3 of its 5 characters fit.
  // The second starts at column 6 of a 4-column line, so none of it does.
  constexpr LabelValue kValues[] = {{1, 8, 5, LabelSource::kRecipient, Rec::R_NAME},
                                    {2, 6, 3, LabelSource::kRecipient, Rec::R_NAME}};
  const LabelLayout overrun{kLines, kValues, 0, Ctl::FED_SENDER};
  std::vector<Case> cases = {{"overrun", &overrun, full(fed_from_file())}};
  for (const Carrier* carrier : carriers())
    cases.push_back(
        {std::string(carrier->sender_file.dos_name), &carrier->label, full(carrier->sender_file)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = label_body(*c.layout, ctl, c.sender, rec, testing::label_date());
    // The walk below cuts the body by the table's lengths, so the total must be right before any
    // offset means anything.
    ASSERT_EQ(body.size(), static_cast<size_t>(body_size(*c.layout)));
    size_t at = 0;
    for (const LabelLine& line : c.layout->lines) {
      const std::string text = body.substr(at, static_cast<size_t>(line.length));
      EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << "line " << line.number;
      at += text.size();
      // A value that pushed its line longer would shift this end, and all later lines with it.
      EXPECT_EQ(body.substr(at, line.end.size()), line.end) << "line " << line.number;
      at += line.end.size();
    }
  }
  EXPECT_EQ(label_body(overrun, ctl, full(fed_from_file()), rec, 0), "       WWW\n\r    \r");
}

// The body is the golden run's bytes after the first pass's and the page
// start's carriage returns.
TEST(LabelLayout, BodiesMatchGoldenLabels) {
  // The option is stored as given: only the exact text "Yes" shows the sender, so "yes", "Ye", "
  // Yes" and an empty option share the golden file of "No".
  struct Case {
    const char* golden;
    bool fed;
    const char* option;
    bool never_entered;
    int32_t date;
  };
  const int32_t d = testing::label_date();
  const Case cases[] = {
      {"fed_shown.bin", true, "Yes", false, d},
      {"fed_hidden.bin", true, "No", false, d},
      {"fed_hidden.bin", true, "", false, d},
      {"fed_hidden.bin", true, "yes", false, d},
      {"fed_hidden.bin", true, "Ye", false, d},
      {"fed_never_entered.bin", true, "Yes", true, d},
      {"fed_no_date.bin", true, "Yes", false, 0},
      {"exp_shown.bin", false, "Yes", false, d},
      {"exp_hidden.bin", false, "No", false, d},
      {"exp_hidden.bin", false, " Yes", false, d},
      {"exp_never_entered.bin", false, "Yes", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.golden) + " option '" + c.option + "'");
    Record ctl(fed_ctl_file()), fed(fed_from_file()), exp(fed_mail_file()), rec(fed_to_file());
    testing::fill_ctl(ctl);
    ctl.set(c.fed ? Ctl::FED_SENDER : Ctl::EXP_SENDER, c.option);
    testing::fill_fed_sender(fed);
    testing::fill_exp_sender(exp);
    testing::fill_recipient(rec);
    // Account and phone numbers made only of zeros must give the never_entered bytes. Both senders
    // are changed, though only the one chosen by c.fed reaches the label.
    if (c.never_entered) {
      fed.set(Fed::ACCOUNT, "0000-0000-0");
      fed.set(Fed::F_PHONE, "000 000-0000");
      exp.set(Exp::ACCOUNT, "X000-000-000");
      rec.set(Rec::R_PHONE, "000 000-0000");
    }
    const LabelLayout& layout = c.fed ? federal_express().label : express_mail().label;
    const std::string expected = golden(c.golden).substr(2, static_cast<size_t>(body_size(layout)));
    // substr returns less than asked when the golden file is short, so a truncated file is caught
    // here and not as a puzzling body mismatch.
    ASSERT_EQ(expected.size(), static_cast<size_t>(body_size(layout)));
    EXPECT_EQ(label_body(layout, ctl, c.fed ? fed : exp, rec, c.date), expected);
  }
}

// A value from a file made with another tool may hold control characters:
// each is printed as a blank, so the lines stay where the form wants them.
// The printer codes of the options are sent exactly as stored.
TEST(LabelLayout, ControlCharactersOfAddressesPrintAsBlanks) {
  for (const LabelLayout* layout : {&federal_express().label, &express_mail().label}) {
    const bool fed = layout == &federal_express().label;
    SCOPED_TRACE(fed ? "fed" : "exp");
    Record ctl(fed_ctl_file()), sender(fed ? fed_from_file() : fed_mail_file()), rec(fed_to_file());
    testing::fill_ctl(ctl);
    // The code ends in CR LF on purpose: unlike an address, it must keep them, which adds one line
    // feed to the body.
    ctl.set(Ctl::PRN_10CPI, "\x1bP\x12\r\n");
    fed ? testing::fill_fed_sender(sender) : testing::fill_exp_sender(sender);
    testing::fill_recipient(rec);
    Record clean_sender = sender, clean_rec = rec;
    // The two carriers number their fields separately, so the field is picked per carrier; int{}
    // gives both branches one type.
    const int name = fed ? int{Fed::F_NAME} : int{Exp::F_NAME};
    const int company = fed ? int{Fed::F_COMPANY} : int{Exp::F_COMPANY};
    sender.set(name, "Acme\nShip\x0c");
    clean_sender.set(name, "Acme Ship ");
    // The explicit length 3 keeps the zero byte, where a plain literal would end. ESC, NUL and DEL
    // each become one blank, hence three blanks before "Co".
    sender.set(company, std::string("\x1b\x00\x7f", 3) + "Co");
    clean_sender.set(company, "   Co");
    rec.set(Rec::R_NAME, "Ann\rLee\n");
    clean_rec.set(Rec::R_NAME, "Ann Lee ");
    // Only the control bytes themselves are blanked: the "[2J" after ESC is printable and stays.
    rec.set(Rec::R_STREET, "1 Main\x1b[2J\x08St");
    clean_rec.set(Rec::R_STREET, "1 Main [2J St");

    const std::string body = label_body(*layout, ctl, sender, rec, testing::label_date());
    EXPECT_EQ(body, label_body(*layout, ctl, clean_sender, clean_rec, testing::label_date()));
    EXPECT_EQ(body.size(), static_cast<size_t>(body_size(*layout)));
    // The layout's line feeds and the printer code's own.
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), body_line_feeds(*layout) + 1);
    // The five stored code bytes come first, unchanged, followed by five blanks of the first line.
    EXPECT_EQ(body.substr(0, 10), "\x1bP\x12\r\n     ");
  }
}

// Blanks around the name are dropped and a leading "+" asks to append. Without it, old content is
// replaced, so "old" is gone once the page start is written.
TEST(LabelChannel, OpensByNameCreatingOrAppending) {
  struct Case {
    std::string device;
    bool existing;
    std::vector<FakeDevices::Open> opens;
    std::string before_close;  // the file once the page start is written
  };
  const Case cases[] = {
      {"LBL                           ", true, {{"LBL", false}}, "\r"},
      {"+LBL", true, {{"LBL", true}}, "old\r"},
      {"+   LBL   ", true, {{"LBL", true}}, "old\r"},
      // Nothing to append to: the file is created.
      {"+LBL", false, {{"LBL", true}, {"LBL", false}}, "\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.device + "'");
    FakeDevices dev;
    if (c.existing) dev.files["LBL"] = "old";
    LabelRun run(dev);
    LabelChannel ch(run, 33, "\r", "\r");
    ch.open(c.device);
    EXPECT_EQ(dev.opens, c.opens);
    EXPECT_EQ(dev.files["LBL"], c.before_close);
    ch.open(c.device);  // already open: nothing happens
    EXPECT_EQ(dev.opens.size(), c.opens.size());
    ch.close();
    run.finish();
    // No body was counted, so closing feeds all 33 lines of the form between two carriage returns.
    EXPECT_EQ(dev.files["LBL"], c.before_close + "\r" + std::string(33, '\n') + "\r");
    EXPECT_EQ(dev.printer_opens, 0);
    EXPECT_EQ(run.failure(), "");
  }
}

// An empty name, PRN in any case, with blanks or with "+", and a device that refuses to open all
// end at the printer, with no failure recorded.
TEST(LabelChannel, StandardPrinterTakesOverSilentlyAndIsOneJobPerRun) {
  for (const char* device : {"", "PRN", "prn", " PRN ", "+ Prn", "NOPE"}) {
    SCOPED_TRACE(std::string("'") + device + "'");
    FakeDevices dev;
    dev.refuse_open = std::string(device) == "NOPE";
    LabelRun run(dev);
    {
      // A channel without form length or page strings adds only the text it is given, here the
      // first "\r" of the job.
      LabelChannel first(run, 0, "", "");
      first.open(device);
      first.print_text("\r");
      first.close();
      LabelChannel second(run, 25, "\r", "\r");
      second.open(device);
      // One line feed counted on a 25-line form leaves 24 to feed at close.
      second.print_body("body\n", 1);
      second.close();
    }
    EXPECT_TRUE(dev.jobs.empty()) << "the job is handed over only when the run ends";
    run.finish();
    EXPECT_EQ(dev.jobs, std::vector<std::string>{"\r\rbody\n\r" + std::string(24, '\n') + "\r"});
    EXPECT_EQ(dev.printer_opens, 1);
    EXPECT_EQ(run.failure(), "");
    // PRN is recognised by name and never tried as a device.
    for (const auto& o : dev.opens) EXPECT_NE(o.name, "PRN");
  }
}

TEST(LabelChannel, FormBreakAfterTheBodiesThatFit) {
  struct Case {
    int form_length, line_feeds, bodies;
    std::string expected;
  };
  // Seven lines remain in both cases that use it: 33 - 2 * 13 and 25 - 18.
  const std::string end7 = "\r" + std::string(7, '\n') + "\r";
  const Case cases[] = {
      // 13-line bodies on a 33-line form: two fit, the third starts a new form.
      {33, 13, 3, "\rA\rA\r" + end7 + "\rA\r" + "\r" + std::string(20, '\n') + "\r"},
      // 18-line bodies on a 25-line form: every body after the first.
      {25, 18, 2, "\rA\r" + end7 + "\rA\r" + end7},
      // No forms at all: no padding.
      {0, 13, 3, "\rA\rA\rA\r\r\r"},
  };
  // A body that would pass the form's end first feeds out the rest and writes the page start
  // again: 26 + 13 is over 33, so the third body opens a new form and leaves 20 lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form_length);
    FakeDevices dev;
    LabelRun run(dev);
    LabelChannel ch(run, c.form_length, "\r", "\r");
    ch.open("LBL");
    for (int i = 0; i < c.bodies; ++i) ch.print_body("A\r", c.line_feeds);
    ch.close();
    EXPECT_FALSE(ch.is_open());
    EXPECT_EQ(dev.files["LBL"], c.expected);
  }
}

// Lines are counted only once written, since the padding at close must match what reached the
// paper.
TEST(LabelChannel, FailedWriteCountsNoLinesAndIsReported) {
  FakeDevices dev;
  LabelRun run(dev);
  LabelChannel ch(run, 33, "\r", "\r");
  ch.open("LBL");
  ch.print_body("A", 13);
  EXPECT_EQ(ch.line_count(), 13);
  dev.writes_fail = true;
  ch.print_body("B", 13);
  EXPECT_EQ(ch.line_count(), 13);
  dev.writes_fail = false;
  ch.close();
  // The feed is 33 - 13 = 20, not 7, and the failure stays recorded although the later writes
  // succeed.
  EXPECT_EQ(dev.files["LBL"], "\rA\r" + std::string(20, '\n') + "\r");
  EXPECT_EQ(run.failure(), "LABEL NOT PRINTED: WRITE TO PRINTER FAILED");
}

// A refused device alone is no failure, because the printer takes over. Losing the printer as well
// is one, and so is a device that fails only when the run finishes.
TEST(LabelChannel, UndeliveredLabelsAreToldWithTheReason) {
  struct Case {
    const char* what;
    bool refuse_open, printer_missing, printer_refuses, finish_fails;
    std::string failure;
  };
  const Case cases[] = {
      {"delivered", false, false, false, false, ""},
      {"fall-back delivered", true, false, false, false, ""},
      {"no printer", true, true, false, false, "LABEL NOT PRINTED: PRINTER NOT AVAILABLE"},
      {"job refused", true, false, true, false, "LABEL NOT PRINTED: PRINTER REFUSED THE JOB"},
      {"device closing", false, false, false, true, "LABEL NOT PRINTED: DEVICE WRITE FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDevices dev;
    dev.refuse_open = c.refuse_open;
    dev.printer_missing = c.printer_missing;
    dev.printer_refuses = c.printer_refuses;
    dev.finish_fails = c.finish_fails;
    LabelRun run(dev);
    LabelChannel ch(run, 25, "\r", "\r");
    ch.open("LBL");
    ch.print_body("A", 18);
    ch.close();
    run.finish();
    EXPECT_EQ(run.failure(), c.failure);
    // The longest reason in these cases makes 42 characters with its prefix.
    EXPECT_LE(run.failure().size(), 46u);
  }
}

// The notice wraps a long text; the reason is never cut.
TEST(LabelRun, KeepsTheFirstReasonWhole) {
  FakeDevices dev;
  LabelRun run(dev);
  // This reason has 48 characters, 67 with the prefix, and must come back uncut.
  run.fail("A REASON FAR TOO LONG FOR THE STOP PROMPT'S LINE");
  // A later reason is dropped, so the first cause is what the user is told.
  run.fail("SECOND");
  EXPECT_EQ(run.failure(),
            std::string("LABEL NOT PRINTED: A REASON FAR TOO LONG FOR THE STOP PROMPT'S LINE"));
}

}  // namespace
}  // namespace parcelo
