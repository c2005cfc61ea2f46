// End to end: the real program in tmux. A recipient typed on the one-time
// Federal Express form is printed to a file device, which must hold exactly
// the bytes of the label layout; the next one-time form opens with that
// address and Ctrl-Enter on its first field prints it again. The recipient
// file is left as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "labels/label_data.h"
#include "records/layout.h"
#include "services/record_file.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace parcelo::testing {
namespace {

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int32_t today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return day_number(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The Federal Express golden label dated `day` (it was made for 7 March 1994).
std::string fed_label_on(int32_t day) {
  std::string g = golden("fed_shown.bin");
  size_t at = g.find(" 3/07/94");
  if (at != std::string::npos) g.replace(at, 8, date_text(day));
  return g;
}

class OneTimeE2E : public ::testing::Test {
 protected:
  // The installer's data directory with the golden label's options (labels
  // collected in the file "LB", one-time forms keeping the last address) and
  // sender, and one recipient already on file.
  void SetUp() override {
    ASSERT_EQ(std::system((quoted(PARCELO_SETUP_BINARY) + " . >setup.log 2>&1").c_str()), 0)
        << read_file(dir / "setup.log");
    Record ctl(fed_ctl_file());
    DataFile ctl_file(fed_ctl_file(), ctl);
    ctl_file.share();
    ASSERT_EQ(ctl_file.error_code(), 0) << ctl_file.error_text();
    ctl_file.get(1);
    ASSERT_EQ(ctl_file.error_code(), 0) << ctl_file.error_text();
    fill_ctl(ctl, "+LB");
    ctl.set(Ctl::SAVE_ONETIME, "Yes");
    ctl_file.put();
    ASSERT_EQ(ctl_file.error_code(), 0) << ctl_file.error_text();

    Record fed(fed_from_file());
    DataFile fed_file(fed_from_file(), fed);
    Record rec(fed_to_file());
    DataFile rec_file(fed_to_file(), rec);
    for (DataFile* f : {&fed_file, &rec_file}) {
      f->create();
      ASSERT_EQ(f->error_code(), 0) << f->error_text();
      f->share();
      ASSERT_EQ(f->error_code(), 0) << f->error_text();
    }
    fill_fed_sender(fed);
    fed_file.add();
    ASSERT_EQ(fed_file.error_code(), 0) << fed_file.error_text();
    fill_second_recipient(rec);
    rec_file.add();
    ASSERT_EQ(rec_file.error_code(), 0) << rec_file.error_text();
  }

  // Waits until the label file holds one of `wants`.
  ::testing::AssertionResult printed(const std::vector<std::string>& wants) {
    auto deadline = std::chrono::steady_clock::now() + TmuxSession::kDeadline;
    std::string got;
    while (std::chrono::steady_clock::now() < deadline) {
      got = read_file(dir / "LB");
      for (const std::string& w : wants)
        if (got == w) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionFailure()
           << "LB holds " << got.size() << " bytes, wanted " << wants.front().size();
  }

  TempDir dir;
  std::unique_ptr<TmuxSession> tmux;
};

TEST_F(OneTimeE2E, TypedRecipientIsPrintedAndNotStored) {
  const std::string recipients_before = read_file(dir / "FED_TO.DAT");
  ASSERT_FALSE(recipients_before.empty());
  const int32_t day = today();
  tmux = std::make_unique<TmuxSession>(quoted(PARCELO_BINARY), dir.path());
  ASSERT_TRUE(tmux->ok()) << tmux->error();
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

  EXPECT_EQ(read_file(dir / "FED_TO.DAT"), recipients_before) << "no recipient was stored";
}

}  // namespace
}  // namespace parcelo::testing
