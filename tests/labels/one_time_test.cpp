// The one-time label forms through the headless screen: their windows, the
// saved or cleared address, printing on acceptance through the label
// printer, and that the recipient file is never touched.
#include <gtest/gtest.h>

#include <ostream>

#include "forms/form_fixture.h"
#include "labels/labels.h"

namespace parcelo::testing {
namespace {

struct Carrier {
  const char* name;
  void (*form)(Program&);
  int title_col;  // screen columns
  const char* carrier;
  int carrier_col;
};
const Carrier kCarriers[] = {
    {"Fed", one_time_f, 23, "Recipient (Federal Express)", 32},
    {"Exp", one_time_e, 24, "Recipient (Express Mail)", 33},
};
void PrintTo(const Carrier& c, std::ostream* os) {
  *os << c.name;
}

class OneTime : public FormTest, public ::testing::WithParamInterface<Carrier> {
 protected:
  OneTime() {
    p.ctl.clear();
    p.ctl.set(Ctl::DEVICE, "LBL");
    p.ctl.set(Ctl::SAVE_ONETIME, "Yes");
    p.print_date = day_number(1995, 3, 7);
    p.report_device = std::string(30, ' ');
  }
  void fill_jones() {
    p.rec.clear();
    p.rec.set(Rec::R_NAME, "JONES");
    p.rec.set(Rec::R_STREET, "1 MAIN ST");
    p.rec.set(Rec::R_CITY, "SPRINGFIELD");
    p.rec.set(Rec::R_STATE, "IL");
    p.rec.set(Rec::R_ZIP, "62701");
  }
  std::string printed() const {
    std::string all;
    for (const auto& [name, bytes] : devices.files) all += bytes;
    for (const std::string& job : devices.jobs) all += job;
    return all;
  }
  std::string recipients_file() const { return read_file(dir / "FED_TO.DAT"); }
};

// Window at screen row 5, column 15, 16 x 52: window (r, c) is screen
// (r + 4, c + 14).
TEST_P(OneTime, ScreenMatchesItsTable) {
  EXPECT_FALSE(run_over_backdrop(GetParam().form));
  expect_window_frame(5, 15, 16, 52);
  expect_spots({
      {6, GetParam().title_col, "One time ", 0x3B},
      {6, GetParam().carrier_col, GetParam().carrier, 0x3B},
      {7, 30, "Sending Date: ", 0x3E},
      {7, 44, " 3/07/95", 0x3E},
      {9, 21, "NAME   :", 0x31},
      {16, 21, "ZIP    :", 0x31},
      {18, 19, "Ctrl-Enter", 0x3A},
      {18, 30, "to Accept", 0x31},
      {18, 45, "Ctrl-Esc", 0x3A},
      {18, 54, "to Abort", 0x31},
      {9, 29, std::string(18, ' '), 0x70},
      {10, 29, "000 000-0000", 0x3F},
  });
}

// "No" starts every form blank; any other value (also blank) starts with
// what the recipient buffer holds.
TEST_P(OneTime, SaveOnetimeDecidesTheStartingAddress) {
  struct Case {
    const char* save;
    const char* name_shown;
  } cases[] = {
      {"No", "                  "}, {"Yes", "JONES             "}, {"", "JONES             "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.save);
    fill_jones();
    p.rec.set(Rec::R_PHONE, "312 555-0100");
    p.ctl.set(Ctl::SAVE_ONETIME, c.save);
    EXPECT_FALSE(run(GetParam().form));
    EXPECT_EQ(term.last().text(9, 29, 18), c.name_shown);
    EXPECT_EQ(term.last().text(10, 29, 12), *c.save == 'N' ? "000 000-0000" : "312 555-0100");
    EXPECT_EQ(p.form_action, FormAction::kDone);
  }
}

// Ctrl-Enter with the required fields filled prints at once, with the
// window still open, and leaves FORM_ACTION 2; nothing is stored.
TEST_P(OneTime, CtrlEnterPrintsAtOnce) {
  // The printers print one label per sender record.
  plant(fed_from_file(), {{{Fed::F_NAME, "SENDER"}}});
  plant(fed_mail_file(), {{{Exp::F_NAME, "SENDER"}}});
  std::string recipients = recipients_file();
  fill_jones();
  term.push(key::kCtrlEnter);
  EXPECT_TRUE(run(GetParam().form));
  EXPECT_EQ(p.form_action, FormAction::kChange);
  ASSERT_EQ(devices.files.count("LBL"), 1u) << "printed to CTL:DEVICE";
  EXPECT_NE(devices.files["LBL"].find("JONES"), std::string::npos) << "with the typed recipient";
  EXPECT_EQ(recipients_file(), recipients);
  EXPECT_EQ(p.rec.trimmed(Rec::R_NAME), "JONES");
}

TEST_P(OneTime, BlankCityStopsThePassAndPrintsNothing) {
  fill_jones();
  p.rec.set(Rec::R_CITY, "");
  term.push(key::kCtrlEnter);
  EXPECT_FALSE(run(GetParam().form));
  EXPECT_EQ(term.last().cursor_row, 14);
  EXPECT_EQ(printed(), "");
}

TEST_P(OneTime, EscOnTheUnchangedNameLeavesWithoutPrinting) {
  std::string recipients = recipients_file();
  for (int k : {key::kEsc, key::kCtrlEsc}) {
    fill_jones();
    term.push(k);
    EXPECT_TRUE(run(GetParam().form));
    EXPECT_EQ(p.form_action, FormAction::kDone);
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(recipients_file(), recipients);
  }
}

INSTANTIATE_TEST_SUITE_P(Carriers, OneTime, ::testing::ValuesIn(kCarriers),
                         [](const auto& info) { return std::string(info.param.name); });

// The address typed on one carrier's form is where the other one starts.
TEST_F(FormTest, TypedAddressCarriesOverToTheOtherCarrier) {
  p.ctl.clear();
  p.ctl.set(Ctl::DEVICE, "LBL");
  p.ctl.set(Ctl::SAVE_ONETIME, "Yes");
  p.rec.clear();
  for (const char* field : {"WU", "\r", "\r", "\r", "9 OAK AVE", "BANGOR", "ME", "04401"}) {
    if (std::string_view(field) == "\r") {
      term.push(key::kEnter);
      continue;
    }
    term.push_text(field);
    term.push(key::kEnter);
  }
  EXPECT_TRUE(run(one_time_f));
  EXPECT_EQ(p.form_action, FormAction::kChange);
  EXPECT_FALSE(run(one_time_e));
  EXPECT_EQ(term.last().text(9, 29, 4), "WU  ");
  EXPECT_EQ(term.last().text(13, 29, 10), "9 OAK AVE ");
}

}  // namespace
}  // namespace parcelo::testing
