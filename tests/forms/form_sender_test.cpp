// The sender forms through the headless screen: their windows against the
// design tables, and the record form loop on FED_FROM.DAT / FED_MAIL.DAT.
#include <gtest/gtest.h>

#include "forms/form_fixture.h"
#include "lists/sender_forms.h"

namespace parcelo::testing {
namespace {

using Sender = FormTest;

// Window of both sender forms: screen row 4, column 12, 17 x 56. A window
// position (r, c) is screen (r + 3, c + 11).
TEST_F(Sender, FedFormScreenMatchesItsTable) {
  EXPECT_FALSE(run_over_backdrop(upd_fed_from));
  expect_window_frame(4, 12, 17, 56);
  expect_spots({
      {5, 18, "Update Sender Information (Federal Express)", 0x3B},
      {6, 25, centre("Record will be Changed", 30), 0x3E},
      {8, 18, "ACCOUNT NUM :", 0x31},
      {9, 18, "FROM NAME   :", 0x31},
      {10, 18, "FROM PHONE  :", 0x31},
      {11, 18, "FROM COMPANY:", 0x31},
      {12, 18, "FROM DEPT   :", 0x31},
      {13, 18, "FROM STREET :", 0x31},
      {14, 18, "FROM CITY   :", 0x31},
      {15, 18, "FROM STATE  :", 0x31},
      {16, 18, "FROM ZIP    :", 0x31},
      {18, 21, "Ctrl-Enter", 0x3A},
      {18, 32, "Accepts", 0x31},
      {18, 44, "Ctrl-Esc", 0x3A},
      {18, 53, "Aborts", 0x31},
      // Field 2 is being edited; the others show their variables.
      {8, 31, "0000-0000-0", 0x70},
      {9, 31, std::string(25, ' '), 0x3F},
      {10, 31, "000 000-0000", 0x3F},
      {11, 31, std::string(30, ' '), 0x3F},
      {16, 31, std::string(5, ' '), 0x3F},
  });
  EXPECT_EQ(term.last().cursor_row, 8);
  EXPECT_EQ(term.last().cursor_col, 31);
}

TEST_F(Sender, ExpFormScreenMatchesItsTable) {
  EXPECT_FALSE(run_over_backdrop(upd_exp_from));
  expect_window_frame(4, 12, 17, 56);
  expect_spots({
      {5, 20, "Update Sender Information (Express-Mail)", 0x3B},
      {6, 25, centre("Record will be Changed", 30), 0x3E},
      {8, 18, "ACCOUNT NUM :", 0x31},
      {9, 18, "FROM NAME   :", 0x31},
      {10, 18, "FROM COMPANY:", 0x31},
      {11, 18, "FROM STREET :", 0x31},
      {12, 18, "FROM CITY   :", 0x31},
      {13, 18, "FROM STATE  :", 0x31},
      {14, 18, "FROM ZIP    :", 0x31},
      {15, 18, std::string(13, ' '), 0x31},
      {18, 21, "Ctrl-Enter", 0x3A},
      {18, 44, "Ctrl-Esc", 0x3A},
      {8, 31, "X000-000-000", 0x70},
      {9, 31, std::string(26, ' '), 0x3F},
      {14, 31, std::string(10, ' '), 0x3F},
  });
}

// Opening an empty file creates record 1; Ctrl-Enter with the name blank
// stops on the name; with a name it stores record 1 and closes.
TEST_F(Sender, CtrlEnterNeedsTheNameThenStoresRecordOne) {
  term.push(key::kCtrlEnter);
  EXPECT_FALSE(run(upd_fed_from));
  EXPECT_EQ(term.last().cursor_row, 9) << "the pass stops on the name";
  EXPECT_EQ(term.last().attr(9, 31), 0x70);
  auto stored = images(fed_from_file());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.begin()->first, 1);
  EXPECT_EQ(stored[1], image(fed_from_file(), {}));

  term.push(key::kCtrlEnter);
  term.push_text("ACME PARCELS");
  term.push(key::kCtrlEnter);
  EXPECT_TRUE(run(upd_fed_from));
  EXPECT_EQ(p.form_action, FormAction::kDone);
  stored = images(fed_from_file());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[1], image(fed_from_file(), {{Fed::F_NAME, "ACME PARCELS"}}));
  EXPECT_EQ(fed_record(p).trimmed(Fed::F_NAME), "ACME PARCELS");
}

// Completing the last entry field with Enter runs the write step too.
TEST_F(Sender, EnterThroughEveryFieldStores) {
  plant(fed_mail_file(), {{{Exp::F_NAME, "OLD NAME"}}});
  term.push(key::kEnter);      // account
  term.push_text("NEW NAME");  // overwrites "OLD NAME"
  for (int i = 0; i < 6; ++i) term.push(key::kEnter);
  EXPECT_TRUE(run(upd_exp_from));
  EXPECT_EQ(p.form_action, FormAction::kDone);
  EXPECT_EQ(images(fed_mail_file())[1], image(fed_mail_file(), {{Exp::F_NAME, "NEW NAME"}}));
}

// Esc in unchanged fields walks back one field per key from field 5 and
// closes the form in field 2, writing nothing.
TEST_F(Sender, EscWalksBackAndClosesInFieldTwo) {
  struct Case {
    int escs;
    int cursor_row;  // 0: the form closed
  } cases[] = {{1, 10}, {2, 9}, {3, 8}, {4, 0}};
  plant(fed_from_file(), {{{Fed::F_NAME, "ACME"}}});
  std::string before = images(fed_from_file())[1];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escs);
    p.form_action = FormAction::kDone;
    term.push_keys({key::kEnter, key::kEnter, key::kEnter});  // fields 2-4: now in field 5
    for (int i = 0; i < c.escs; ++i) term.push(key::kEsc);
    bool closed = run(upd_fed_from);
    EXPECT_EQ(closed, c.cursor_row == 0);
    if (closed) {
      EXPECT_EQ(p.form_action, FormAction::kChange);
    } else {
      EXPECT_EQ(term.last().cursor_row, c.cursor_row);
    }
    EXPECT_EQ(images(fed_from_file())[1], before);
  }
}

// Ctrl-Esc closes at once without storing, in any field.
TEST_F(Sender, CtrlEscLeavesWithoutStoring) {
  plant(fed_from_file(), {{{Fed::F_NAME, "ACME"}}});
  std::string before = images(fed_from_file())[1];
  term.push(key::kEnter);
  term.push_text("ZENITH");
  term.push_keys({key::kEnter, key::kEnter});
  term.push(key::kCtrlEsc);
  EXPECT_TRUE(run(upd_fed_from));
  EXPECT_EQ(p.form_action, FormAction::kChange);
  EXPECT_EQ(images(fed_from_file())[1], before);
  EXPECT_EQ(fed_record(p).trimmed(Fed::F_NAME), "ZENITH") << "completed fields stay in the buffer";
}

// A name that another record of the file holds is refused on the name
// field, whether completed by Enter or by the automatic pass.
class SenderDuplicate : public FormTest, public ::testing::WithParamInterface<int> {};

TEST_P(SenderDuplicate, NameStaysOnTheNameField) {
  plant(fed_from_file(), {{{Fed::F_NAME, "ACME"}}, {{Fed::F_NAME, "Beta"}}});
  auto before = images(fed_from_file());
  term.push(key::kEnter);
  term.push_text("BETA");  // the key ignores case
  term.push(GetParam());
  EXPECT_FALSE(run(upd_fed_from));
  EXPECT_EQ(term.last().text(6, 25, 30), centre("CREATES DUPLICATE ENTRY", 30));
  EXPECT_EQ(term.last().cursor_row, 9);
  EXPECT_EQ(term.beeps(), 1);
  EXPECT_EQ(images(fed_from_file()), before);
}

INSTANTIATE_TEST_SUITE_P(EnterOrCtrlEnter, SenderDuplicate,
                         ::testing::Values(key::kEnter, key::kCtrlEnter), [](const auto& info) {
                           return std::string(info.param == key::kEnter ? "Enter" : "CtrlEnter");
                         });

// A read of record 1 that fails for another reason than a missing record
// (here: the file is not open) must not add a second sender record; the
// stop prompt tells the user and the form does not open.
TEST_F(Sender, OpeningReadFailureStopsInsteadOfAdding) {
  fed_file(p).close();
  EXPECT_FALSE(run(upd_fed_from));
  EXPECT_TRUE(term.last().contains("Program Stop"));
  term.push(key::kEnter);
  EXPECT_TRUE(run(upd_fed_from)) << "Enter on the stop prompt leaves the form";
  EXPECT_TRUE(images(fed_from_file()).empty());
}

}  // namespace
}  // namespace parcelo::testing
