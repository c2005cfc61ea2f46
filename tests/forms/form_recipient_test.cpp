// The recipient form through the headless screen: its window, add with the
// required fields, change, and the delete confirmation.
#include <gtest/gtest.h>

#include "forms/form_fixture.h"
#include "lists/recipient_form.h"
#include "support/expect_ok.h"

namespace parcelo::testing {
namespace {

using Recipient = FormTest;

const std::map<int, std::string> kJones = {{Rec::R_NAME, "JONES"},
                                           {Rec::R_STREET, "1 MAIN ST"},
                                           {Rec::R_CITY, "SPRINGFIELD"},
                                           {Rec::R_STATE, "IL"},
                                           {Rec::R_ZIP, "62701"}};

// Window at screen row 5, column 15, 16 x 52: window (r, c) is screen
// (r + 4, c + 14).
TEST_F(Recipient, ScreenMatchesItsTable) {
  p.form_action = FormAction::kAdd;
  p.rec.clear();
  EXPECT_FALSE(run_over_backdrop(upd_recp));
  expect_window_frame(5, 15, 16, 52);
  expect_spots({
      {6, 33, "Update Recipient", 0x3B},
      {7, 26, centre("Record will be Added", 30), 0x3E},
      {9, 21, "NAME   :", 0x31},
      {10, 21, "PHONE  :", 0x31},
      {11, 21, "COMPANY:", 0x31},
      {12, 21, "DEPT   :", 0x31},
      {13, 21, "STREET :", 0x31},
      {14, 21, "CITY   :", 0x31},
      {15, 21, "STATE  :", 0x31},
      {16, 21, "ZIP    :", 0x31},
      {18, 19, "Ctrl-Enter", 0x3A},
      {18, 30, "to Accept", 0x31},
      {18, 45, "Ctrl-Esc", 0x3A},
      {18, 54, "to Abort", 0x31},
      {9, 29, std::string(18, ' '), 0x70},
      {10, 29, "000 000-0000", 0x3F},
      {13, 29, std::string(31, ' '), 0x3F},
      {16, 29, std::string(5, ' '), 0x3F},
  });
}

// The message line says what accepting will do.
TEST_F(Recipient, MessageLineByFormAction) {
  plant(fed_to_file(), {kJones});
  struct Case {
    int16_t action;
    const char* message;
  } cases[] = {
      {1, "Record will be Added"}, {2, "Record will be Changed"}, {3, "Press Enter to Delete"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_OK(p.rec_file.get(1));
    p.form_action = static_cast<FormAction>(c.action);
    EXPECT_FALSE(run(upd_recp));
    EXPECT_EQ(term.last().text(7, 26, 30), centre(c.message, 30));
  }
}

// Ctrl-Enter stops on each blank required field in turn; once all are
// filled it adds the recipient, which becomes the file's current record.
TEST_F(Recipient, RequiredFieldsStopTheAutomaticPassInTurn) {
  plant(fed_to_file(), {kJones});
  struct Required {
    const char* text;
    int row;  // screen row of the field
  } required[] = {{"SMITH", 9}, {"2 ELM ST", 13}, {"DOVER", 14}, {"DE", 15}, {"19901", 16}};
  for (int filled = 0; filled <= 5; ++filled) {
    SCOPED_TRACE(filled);
    p.rec.clear();
    p.form_action = FormAction::kAdd;
    for (int i = 0; i < filled; ++i) {
      term.push_text(required[i].text);
      term.push(key::kCtrlEnter);
    }
    if (filled == 0) term.push(key::kCtrlEnter);
    bool closed = run(upd_recp);
    if (filled < 5) {
      EXPECT_FALSE(closed);
      EXPECT_EQ(term.last().cursor_row, required[filled].row);
      EXPECT_EQ(images(fed_to_file()).size(), 1u);
      continue;
    }
    ASSERT_TRUE(closed);
    EXPECT_EQ(p.form_action, FormAction::kDone);
    auto stored = images(fed_to_file());
    ASSERT_EQ(stored.size(), 2u);
    std::string smith = image(fed_to_file(), {{Rec::R_NAME, "SMITH"},
                                              {Rec::R_STREET, "2 ELM ST"},
                                              {Rec::R_CITY, "DOVER"},
                                              {Rec::R_STATE, "DE"},
                                              {Rec::R_ZIP, "19901"}});
    ASSERT_NE(p.rec_file.pointer(), 0);
    EXPECT_EQ(stored[p.rec_file.pointer()], smith) << "the new record is the current one";
  }
}

// The recipient key allows duplicates: a second JONES is stored.
TEST_F(Recipient, SameNameCanBeAddedTwice) {
  plant(fed_to_file(), {kJones});
  p.rec.clear();
  for (const auto& [n, v] : kJones) p.rec.set(n, v);
  p.form_action = FormAction::kAdd;
  term.push(key::kCtrlEnter);
  EXPECT_TRUE(run(upd_recp));
  EXPECT_EQ(p.form_action, FormAction::kDone);
  auto stored = images(fed_to_file());
  ASSERT_EQ(stored.size(), 2u);
  for (const auto& [n, img] : stored) EXPECT_EQ(img, image(fed_to_file(), kJones));
}

TEST_F(Recipient, ChangeRewritesTheCurrentRecord) {
  plant(fed_to_file(), {{{Rec::R_NAME, "ADAMS"},
                         {Rec::R_STREET, "X"},
                         {Rec::R_CITY, "X"},
                         {Rec::R_STATE, "X"},
                         {Rec::R_ZIP, "1"}},
                        kJones});
  EXPECT_OK(p.rec_file.get(2));
  p.form_action = FormAction::kChange;
  term.push_text("JONES JR");
  term.push(key::kCtrlEnter);
  EXPECT_TRUE(run(upd_recp));
  EXPECT_EQ(p.form_action, FormAction::kDone);
  auto changed = kJones;
  changed[Rec::R_NAME] = "JONES JR";
  auto stored = images(fed_to_file());
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[2], image(fed_to_file(), changed));
}

// A line feed or carriage return typed with Ctrl-V into an address would
// move every later line of the label: the fields refuse control characters.
TEST_F(Recipient, AddressFieldsRefuseControlCharacters) {
  plant(fed_to_file(), {kJones});
  EXPECT_OK(p.rec_file.get(1));
  p.form_action = FormAction::kChange;
  const int beeps = term.beeps();
  term.push(key::kEnd);
  for (int k : {10, 13, 27, int{'X'}, 127}) term.push(k);
  term.push(key::kCtrlEnter);
  EXPECT_TRUE(run(upd_recp));
  EXPECT_EQ(term.beeps() - beeps, 4);
  auto changed = kJones;
  changed[Rec::R_NAME] = "JONESX";
  EXPECT_EQ(images(fed_to_file())[1], image(fed_to_file(), changed));
}

// Delete shows the record and asks on the key-wait field: Enter and
// Ctrl-Enter delete, Esc and Ctrl-Esc leave, a letter beeps and asks again.
TEST_F(Recipient, DeleteConfirmation) {
  struct Case {
    std::vector<int> keys;
    bool closed;
    bool deleted;
    int beeps;
  } cases[] = {
      {{key::kEnter}, true, true, 0},
      {{key::kCtrlEnter}, true, true, 0},
      {{key::kEsc}, true, false, 0},
      {{key::kCtrlEsc}, true, false, 0},
      {{'x'}, false, false, 1},
      {{'x', key::kEnter}, true, true, 1},
      {{key::kUp, key::kEnter}, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    p.rec_file.close();
    std::filesystem::remove(dir / "FED_TO.DAT");
    EXPECT_OK(p.rec_file.create());
    EXPECT_OK(p.rec_file.share());
    // Record 2 is the one to delete; record 1 must survive.
    plant(fed_to_file(), {{{Rec::R_NAME, "ADAMS"}}, kJones});
    EXPECT_OK(p.rec_file.get(2));
    p.form_action = FormAction::kDelete;
    int beeps = term.beeps();
    for (int k : c.keys) term.push(k);
    EXPECT_EQ(run(upd_recp), c.closed);
    EXPECT_EQ(term.beeps() - beeps, c.beeps);
    auto stored = images(fed_to_file());
    EXPECT_EQ(stored.count(1), 1u);
    EXPECT_EQ(stored.count(2), c.deleted ? 0u : 1u);
    if (c.closed) {
      EXPECT_EQ(p.form_action, c.deleted ? FormAction::kDone : FormAction::kDelete);
    }
  }
}

}  // namespace
}  // namespace parcelo::testing
