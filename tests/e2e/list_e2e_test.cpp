// End to end: the real program in tmux. Three recipients are added from the
// recipient list, one is found by typing the first letters of its name, and
// its Federal Express and Express Mail labels are printed to a file, which
// must hold exactly the bytes of the two label layouts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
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
void prepare(const std::filesystem::path& dir) {
  ASSERT_EQ(
      std::system(
          (quoted(PARCELO_SETUP_BINARY) + " " + quoted(dir.string()) + " >setup.log 2>&1").c_str()),
      0)
      << read_file(dir / "setup.log");
  Record ctl(fed_ctl_file());
  DataFile ctl_file(fed_ctl_file(), ctl);
  ctl_file.share();
  ASSERT_EQ(ctl_file.error_code(), 0) << ctl_file.error_text();
  ctl_file.get(1);
  ASSERT_EQ(ctl_file.error_code(), 0) << ctl_file.error_text();
  fill_ctl(ctl, "+LB");
  ctl_file.put();
  ASSERT_EQ(ctl_file.error_code(), 0) << ctl_file.error_text();

  Record fed(fed_from_file());
  DataFile fed_file(fed_from_file(), fed);
  Record exp(fed_mail_file());
  DataFile exp_file(fed_mail_file(), exp);
  for (DataFile* f : {&fed_file, &exp_file}) {
    f->create();
    ASSERT_EQ(f->error_code(), 0) << f->error_text();
    f->share();
    ASSERT_EQ(f->error_code(), 0) << f->error_text();
  }
  fill_fed_sender(fed);
  fed_file.add();
  ASSERT_EQ(fed_file.error_code(), 0) << fed_file.error_text();
  fill_exp_sender(exp);
  exp_file.add();
  ASSERT_EQ(exp_file.error_code(), 0) << exp_file.error_text();
}

// The Federal Express golden label dated `day` (it was made for 7 March 1994).
std::string fed_label_on(int32_t day) {
  std::string g = golden("fed_shown.bin");
  size_t at = g.find(" 3/07/94");
  if (at != std::string::npos) g.replace(at, 8, date_text(day));
  return g;
}

class ListE2E : public ::testing::Test {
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

  // Waits until the label file holds `want`.
  ::testing::AssertionResult printed(const std::vector<std::string>& wants) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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

TEST_F(ListE2E, AddFindAndPrintBothLabels) {
  prepare(dir.path());
  if (HasFatalFailure()) return;
  const int32_t day = today();
  tmux = std::make_unique<TmuxSession>(quoted(PARCELO_BINARY), dir.path());
  ASSERT_TRUE(tmux->ok()) << tmux->error();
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
}

}  // namespace
}  // namespace parcelo::testing
