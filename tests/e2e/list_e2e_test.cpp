// End to end: the real program in tmux, on either store. Three recipients are added from the
// recipient list, one is found by typing the first letters of its name, and
// its Federal Express and Express Mail labels are printed to a file, which
// must hold exactly the bytes of the two label layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace parcelo::testing {
namespace {

struct Recipient {
  std::string name, phone, company, dept, street, city, state, zip;
};

// The golden labels' recipient (tests/labels/label_data.h) and two others.
const Recipient kWhitfield{"Margaret Whitfield",
                           "4155550199",
                           "Golden Gate Print Works",
                           "B12",
                           "455 Market Street, Suite 1900",
                           "San Francisco",
                           "CA",
                           "94105"};
const Recipient kAbbott{"Mark Abbott", "",       "Abbott Tools", "",
                        "1 First Ave", "Denver", "CO",           "80202"};
const Recipient kZimmer{"Zoe Zimmer", "", "", "", "2 Second St", "Tulsa", "OK", "74103"};

// The data directory: the installer's options with the golden labels'
// printer codes and a "+" file device, and the golden labels' senders.
void prepare(TempDir& dir) {
  ASSERT_TRUE(make_data_dir(dir));
  ASSERT_TRUE(change_options([](Record& ctl) { fill_ctl(ctl, "+LB"); }));
  ASSERT_TRUE(plant_record(fed_from_file(), fill_fed_sender));
  ASSERT_TRUE(plant_record(fed_mail_file(), fill_exp_sender));
}

class ListE2E : public BothStoresE2E {
 protected:
  // Fills the recipient form that is open, field by field, and stores it.
  void add(const Recipient& r) {
    ASSERT_TRUE(tmux->wait_for("Record will be Added"));
    for (const std::string* v :
         {&r.name, &r.phone, &r.company, &r.dept, &r.street, &r.city, &r.state}) {
      if (!v->empty()) tmux->send_text(*v);
      tmux->send_keys({"Enter"});
    }
    tmux->send_text(r.zip);
    tmux->send_keys({"C-j"});  // Ctrl-Enter
    ASSERT_TRUE(tmux->wait_for([&](const std::string& s) {
      return s.find("Update Recipient") == std::string::npos && s.find(r.name) != std::string::npos;
    })) << "the list shows "
        << r.name;
  }

  ::testing::AssertionResult printed(const std::vector<std::string>& wants) {
    return file_holds_one_of(dir / "LB", wants);
  }

  std::unique_ptr<TmuxSession> tmux;
};

TEST_P(ListE2E, AddFindAndPrintBothLabels) {
  prepare(dir);
  if (HasFatalFailure()) return;
  const int32_t day = today();
  tmux = std::make_unique<TmuxSession>();
  ASSERT_OK(tmux->start(quoted(PARCELO_BINARY), dir.path()));
  ASSERT_TRUE(tmux->wait_for("Edit Lists"));

  // "Edit Lists", "Edit Recipients List": the empty list offers the add form.
  tmux->send_keys({"Enter"});
  ASSERT_TRUE(tmux->wait_for("Edit Recipients List"));
  tmux->send_keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(tmux->wait_for("Update Recipient"));
  add(kZimmer);
  tmux->send_keys({"IC"});
  add(kWhitfield);
  tmux->send_keys({"IC"});
  add(kAbbott);
  ASSERT_TRUE(tmux->wait_for("Display Recipients"));
  tmux->send_keys({"Escape"});
  ASSERT_TRUE(tmux->wait_for([](const std::string& s) {
    return s.find("Display Recipients") == std::string::npos &&
           s.find("Edit Recipients List") != std::string::npos;
  }));

  // "Print Labels", "Print Fed Express Labels from list": find by typing.
  tmux->send_keys({"Right"});
  ASSERT_TRUE(tmux->wait_for("Print Fed Express Labels from list"));
  tmux->send_keys({"Enter"});
  ASSERT_TRUE(tmux->wait_for("Choose Recipient  (Federal Express)"));
  EXPECT_TRUE(tmux->wait_for("Sending Date: " + date_text(day)));
  tmux->send_text("marg");
  ASSERT_TRUE(tmux->wait_for("Locate: marg"));
  tmux->send_keys({"Enter"});
  const std::string fed = fed_label_on(day), fed_later = fed_label_on(day + 1);
  ASSERT_TRUE(printed({fed, fed_later}));
  tmux->send_keys({"Escape"});
  ASSERT_TRUE(tmux->wait_for([](const std::string& s) {
    return s.find("Choose Recipient") == std::string::npos &&
           s.find("Print Express Mail labels from list") != std::string::npos;
  }));

  // "Print Express Mail labels from list": the file collects the second label.
  tmux->send_keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(tmux->wait_for("Choose Recipient  (Express Mail)"));
  tmux->send_text("MARG");
  ASSERT_TRUE(tmux->wait_for("Locate: MARG"));
  tmux->send_keys({"Enter"});
  const std::string exp = golden("exp_shown.bin");
  EXPECT_TRUE(printed({fed + exp, fed_later + exp}));
  tmux->send_keys({"Escape"});
  EXPECT_TRUE(tmux->wait_for(
      [](const std::string& s) { return s.find("Choose Recipient") == std::string::npos; }));

  // The log has both labels, each with the bytes the file got for it.
  std::vector<LoggedLabel> log;
  ASSERT_TRUE(log_holds(2, log));
  EXPECT_TRUE(log[0].bytes == fed || log[0].bytes == fed_later);
  EXPECT_EQ(log[1].bytes, exp);
  EXPECT_EQ(log[0].carrier, "FED");
  EXPECT_EQ(log[1].carrier, "EXP");
  EXPECT_EQ(log[0].device, "+LB");
}

// Screen rows 3-25: all but the clock's line.
std::string below_clock(TmuxSession& t) {
  std::string s = t.capture();
  for (int i = 0; i < 2; ++i) s.erase(0, s.find('\n') + 1);
  return s;
}

// While the terminal is too small nobody sees the list: Del then Enter
// must not delete the recipient under the bar.
TEST_P(ListE2E, KeysWhileTheScreenIsHiddenAreDropped) {
  prepare(dir);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(plant_record(fed_to_file(), [](Record& r) {
    r.clear();
    r.set(Rec::R_NAME, kAbbott.name);
    r.set(Rec::R_STREET, kAbbott.street);
    r.set(Rec::R_CITY, kAbbott.city);
    r.set(Rec::R_STATE, kAbbott.state);
    r.set(Rec::R_ZIP, kAbbott.zip);
  }));
  tmux = std::make_unique<TmuxSession>();
  ASSERT_OK(tmux->start(quoted(PARCELO_BINARY), dir.path()));
  ASSERT_TRUE(tmux->wait_for("Edit Lists"));
  tmux->send_keys({"Enter"});
  ASSERT_TRUE(tmux->wait_for("Edit Recipients List"));
  tmux->send_keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(tmux->wait_for("Display Recipients"));
  ASSERT_TRUE(tmux->wait_for(kAbbott.name));
  const std::string before = below_clock(*tmux);
  ASSERT_EQ(tmux->format("#{window_bell_flag}"), "0");

  tmux->resize(80, 20);
  ASSERT_TRUE(tmux->wait_for("Please enlarge the terminal to 80 x 25"));
  tmux->send_hex("\x1b[3~\r");  // Del and Enter, in one read
  ASSERT_TRUE(tmux->wait_for_format("#{window_bell_flag}", "1"));
  tmux->resize(80, 25);
  EXPECT_TRUE(tmux->wait_for([&](const std::string&) { return below_clock(*tmux) == before; },
                             TmuxSession::kDeadline, "the list as it was"));

  Record rec(fed_to_file());
  DataFile file(current_data(), fed_to_file(), rec);
  Status st = file.share();
  ASSERT_EQ(st.number(), 0) << st.text();
  st = file.get(1);
  EXPECT_EQ(st.number(), 0) << "the recipient was deleted";
  EXPECT_EQ(rec.trimmed(Rec::R_NAME), kAbbott.name);
}

INSTANTIATE_TEST_SUITE_P(Stores, ListE2E, kBothStores, store_name);

}  // namespace
}  // namespace parcelo::testing
