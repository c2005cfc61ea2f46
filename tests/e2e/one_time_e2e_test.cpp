// End to end: the real program in tmux, on either store. A recipient typed on the one-time
// Federal Express form is printed to a file device, which must hold exactly
// the bytes of the label layout; the next one-time form opens with that
// address and Ctrl-Enter on its first field prints it again. The recipient
// file is left as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace parcelo::testing {
namespace {

class OneTimeE2E : public BothStoresE2E {
 protected:
  // The installer's data directory with the golden label's options (labels
  // collected in the file "LB", one-time forms keeping the last address) and
  // sender, and one recipient already on file.
  void SetUp() override {
    BothStoresE2E::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(make_data_dir(dir));
    ASSERT_TRUE(change_options([](Record& ctl) {
      fill_ctl(ctl, "+LB");
      ctl.set(Ctl::SAVE_ONETIME, "Yes");
    }));
    ASSERT_TRUE(plant_record(fed_from_file(), fill_fed_sender));
    ASSERT_TRUE(plant_record(fed_to_file(), fill_second_recipient));
  }

  // Waits until the label file holds one of `wants`.
  ::testing::AssertionResult printed(const std::vector<std::string>& wants) {
    return file_holds_one_of(dir / "LB", wants);
  }

  std::unique_ptr<TmuxSession> tmux;
};

TEST_P(OneTimeE2E, TypedRecipientIsPrintedAndNotStored) {
  const std::vector<std::string> recipients_before = stored_images(fed_to_file());
  ASSERT_FALSE(recipients_before.empty());
  // The SQLite file not written at all, not even a hold.
  const std::string file_before = read_file(dir / "FED_TO.DAT");
  const int32_t day = today();
  tmux = std::make_unique<TmuxSession>();
  ASSERT_OK(tmux->start(quoted(PARCELO_BINARY), dir.path()));
  ASSERT_TRUE(tmux->wait_for("Edit Sender and Recipient information"));

  // "Print Labels", "Print Fed Express Labels one time".
  tmux->send_keys({"Right", "Enter"});
  ASSERT_TRUE(tmux->wait_for("Print Fed Express Labels one time"));
  tmux->send_keys({"Down", "Enter"});
  ASSERT_TRUE(tmux->wait_for("Recipient (Federal Express)"));
  ASSERT_TRUE(tmux->wait_for([&](const std::string& s) {
    return s.find("Sending Date: " + date_text(day)) != std::string::npos ||
           s.find("Sending Date: " + date_text(day + 1)) != std::string::npos;
  }));

  // The golden label's recipient, field by field; the phone as its digits.
  Record want(fed_to_file());
  fill_recipient(want);
  std::string digits;
  for (char c : want.get(Rec::R_PHONE))
    if (c >= '0' && c <= '9') digits += c;
  const std::vector<std::string> typed = {want.trimmed(Rec::R_NAME),    digits,
                                          want.trimmed(Rec::R_COMPANY), want.trimmed(Rec::R_DEPT),
                                          want.trimmed(Rec::R_STREET),  want.trimmed(Rec::R_CITY),
                                          want.trimmed(Rec::R_STATE)};
  for (const std::string& v : typed) {
    tmux->send_text(v);
    tmux->send_keys({"Enter"});
  }
  tmux->send_text(want.trimmed(Rec::R_ZIP));
  ASSERT_TRUE(tmux->wait_for("ZIP    :" + want.trimmed(Rec::R_ZIP)));
  tmux->send_keys({"C-Enter"});

  const std::string today_label = fed_label_on(day), tomorrow_label = fed_label_on(day + 1);
  ASSERT_TRUE(printed({today_label, tomorrow_label}));
  auto back_on_pull_down = [](const std::string& s) {
    return s.find("Recipient (Federal Express)") == std::string::npos &&
           s.find("Print Fed Express Labels one time") != std::string::npos;
  };
  ASSERT_TRUE(tmux->wait_for(back_on_pull_down)) << "the form closes";

  // The form opens again with the address; Ctrl-Enter on the name prints it
  // at once (Enter would only move on to the phone).
  tmux->send_keys({"Enter"});
  ASSERT_TRUE(tmux->wait_for("NAME   :" + want.trimmed(Rec::R_NAME)));
  ASSERT_TRUE(tmux->wait_for("ZIP    :" + want.trimmed(Rec::R_ZIP)));
  tmux->send_keys({"C-Enter"});
  EXPECT_TRUE(printed({today_label + today_label, tomorrow_label + tomorrow_label}));
  EXPECT_TRUE(tmux->wait_for(back_on_pull_down)) << "the form closes";

  EXPECT_EQ(stored_images(fed_to_file()), recipients_before) << "no recipient was stored";
  EXPECT_EQ(read_file(dir / "FED_TO.DAT"), file_before);
}

INSTANTIATE_TEST_SUITE_P(Stores, OneTimeE2E, kBothStores, store_name);

}  // namespace
}  // namespace parcelo::testing
