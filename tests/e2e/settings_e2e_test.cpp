// End to end: the real program in tmux, in a demo data directory made by the
// installer on either store. A colour change shows on the main screen at once; the options
// set on the form are used by the very next label, and options left with
// Ctrl-Esc are not.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"
#include "recfile/record_file.h"
#include "records/layout.h"
#include "support/expect_ok.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace parcelo::testing {
namespace {

namespace fs = std::filesystem;

// The SGR parameters used on the first line of a capture with escapes.
std::set<int> sgr_params_of_first_line(const std::string& capture) {
  std::string line = capture.substr(0, capture.find('\n'));
  std::set<int> params;
  static const std::regex sgr("\x1b\\[([0-9;]*)m");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), sgr); it != std::sregex_iterator();
       ++it) {
    std::stringstream ss((*it)[1].str());
    for (std::string p; std::getline(ss, p, ';');)
      if (!p.empty()) params.insert(std::stoi(p));
  }
  return params;
}

class SettingsE2E : public BothStoresE2E {
 protected:
  void SetUp() override {
    BothStoresE2E::SetUp();
    if (IsSkipped()) return;
    data = dir.path();  // also the current directory, where the tests read the label files
    ASSERT_TRUE(make_data_dir(dir, /*demo=*/true));
    session = std::make_unique<TmuxSession>();
    ASSERT_OK(session->start(quoted(PARCELO_BINARY), data));
    ASSERT_TRUE(session->wait_for("Edit Sender and Recipient information"));
  }

  // From the bar's first item: the "Other" pull-down.
  ::testing::AssertionResult open_other() {
    session->send_keys({"Right", "Right", "Enter"});
    return session->wait_for("Edit Color Scheme");
  }

  ::testing::AssertionResult gone(const std::string& text) {
    return session->wait_for(
        [&](const std::string& s) { return s.find(text) == std::string::npos; },
        TmuxSession::kDeadline, "no " + text);
  }

  // Waits until `name` in the data directory holds at least `size` bytes.
  std::string file_of_size(const std::string& name, size_t size) {
    auto deadline = std::chrono::steady_clock::now() + TmuxSession::kDeadline;
    std::string got;
    while (std::chrono::steady_clock::now() < deadline) {
      got = read_file(data / name);
      if (got.size() >= size) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return got;
  }

  // "Print Labels", "Print Fed Express Labels from list", the first
  // recipient, starting from the open "Other" pull-down.
  void print_fed_label_from_other(const std::string& sending_date) {
    session->send_keys({"Left"});
    ASSERT_TRUE(session->wait_for("Print Fed Express Labels from list"));
    session->send_keys({"Enter"});
    ASSERT_TRUE(session->wait_for("Choose Recipient"));
    ASSERT_TRUE(session->wait_for("Sending Date: " + sending_date));
    session->send_keys({"Enter"});
  }

  static Record stored_options() {
    Record ctl(fed_ctl_file());
    DataFile f(current_data(), fed_ctl_file(), ctl);
    Status f_st = f.share();
    EXPECT_EQ(f_st.number(), 0) << f_st.text();
    f_st = f.get(1);
    EXPECT_EQ(f_st.number(), 0) << f_st.text();
    return ctl;
  }

  fs::path data;
  std::unique_ptr<TmuxSession> session;
};

TEST_P(SettingsE2E, BlueToBrightRedRecoloursTheMainScreen) {
  // Row 1 is Yellow on Blue: background 44.
  ASSERT_TRUE(session->wait_for(
      [&](const std::string&) {
        return sgr_params_of_first_line(session->capture_escapes()).count(44);
      },
      TmuxSession::kDeadline, "a blue first line"));
  ASSERT_TRUE(open_other());
  session->send_keys({"Down", "Enter"});
  ASSERT_TRUE(session->wait_for("Change Color Scheme"));
  session->send_keys({"Right", "Enter"});  // Blue
  for (int i = 0; i < 12; ++i) session->send_keys({"Right"});
  ASSERT_TRUE(session->wait_for("  Bright Red  "));
  session->send_keys({"Enter", "Enter"});  // Bright Red, save
  ASSERT_TRUE(gone("Change Color Scheme"));
  ASSERT_TRUE(session->wait_for("Edit Color Scheme"));
  // Blue backgrounds are shown Red now (41), none Blue.
  EXPECT_TRUE(session->wait_for(
      [&](const std::string&) {
        std::set<int> p = sgr_params_of_first_line(session->capture_escapes());
        return p.count(41) && !p.count(44);
      },
      TmuxSession::kDeadline, "a red first line"))
      << session->capture_escapes().substr(0, 400);
  Record color(color_file());
  DataFile file(current_data(), color_file(), color);
  EXPECT_OK(file.open());
  Status st = file.get(1);
  ASSERT_EQ(st.number(), 0) << st.text();
  EXPECT_EQ(static_cast<uint8_t>(color.get(Color::COLOR_PALT)[1]), 12);
  file.close();
}

TEST_P(SettingsE2E, SavedOptionsGoOnTheNextLabel) {
  ASSERT_TRUE(open_other());
  session->send_keys({"Enter"});
  ASSERT_TRUE(session->wait_for("Date on label :"));
  // The field cleared, then the escape character typed literally and a
  // letter. Each waits for the field (screen row 7) so that the Esc is read
  // on its own, not as the start of a sequence with the letter.
  auto field_row = [&](const std::string& want) {
    return session->wait_for(
        [&](const std::string&) {
          std::string r = session->row(7);
          return want.empty() ? r.find("\u2190") == std::string::npos
                              : r.find(want) != std::string::npos;
        },
        TmuxSession::kDeadline, "the 10 CPI field showing '" + want + "'");
  };
  for (int i = 0; i < 10; ++i) session->send_keys({"DC"});
  ASSERT_TRUE(field_row(""));
  session->send_keys({"C-v", "Escape"});
  ASSERT_TRUE(field_row(":\u2190 "));
  session->send_text("M");
  ASSERT_TRUE(field_row(":\u2190M "));
  session->send_keys({"Enter", "Enter"});
  session->send_text("122595");
  ASSERT_TRUE(session->wait_for("12/25/95"));
  session->send_keys({"Enter", "Enter", "Enter", "Enter"});
  session->send_text("OUT1");
  ASSERT_TRUE(session->wait_for("OUT1"));
  session->send_keys({"C-j"});  // Ctrl-Enter saves
  ASSERT_TRUE(gone("Date on label :"));

  print_fed_label_from_other("12/25/95");
  std::string label = file_of_size("OUT1", 21);
  ASSERT_GE(label.size(), 21u);
  Record ctl = stored_options();
  // Both printer codes with one blank between them, as stored.
  EXPECT_NE(label.find(std::string("\x1bM") + std::string(9, ' ') + ctl.get(Ctl::PRN_UNCOMP)),
            std::string::npos);
  EXPECT_NE(label.find("12/25/95"), std::string::npos);
  EXPECT_EQ(ctl.get(Ctl::PRN_10CPI), std::string("\x1bM") + std::string(8, ' '));
  EXPECT_EQ(ctl.get(Ctl::DEVICE), "OUT1");
}

TEST_P(SettingsE2E, DeviceLeftWithCtrlEscIsNotUsed) {
  const Record before = stored_options();
  ASSERT_TRUE(open_other());
  session->send_keys({"Enter"});
  ASSERT_TRUE(session->wait_for("Date on label :"));
  for (int i = 0; i < 6; ++i) session->send_keys({"Enter"});
  session->send_text("XXXX");
  ASSERT_TRUE(session->wait_for("XXXX"));
  session->send_keys({"C-x"});  // Ctrl-Esc
  ASSERT_TRUE(gone("Date on label :"));

  print_fed_label_from_other(before.get(Ctl::LABEL_DATE));
  std::string label = file_of_size(before.trimmed(Ctl::DEVICE), 21);
  EXPECT_GE(label.size(), 21u);
  EXPECT_NE(label.find(before.get(Ctl::PRN_10CPI) + " " + before.get(Ctl::PRN_UNCOMP)),
            std::string::npos);
  EXPECT_FALSE(fs::exists(data / "XXXX"));
  EXPECT_EQ(stored_options().image(), before.image());
}

INSTANTIATE_TEST_SUITE_P(Stores, SettingsE2E, kBothStores, store_name);

}  // namespace
}  // namespace parcelo::testing
