// End to end: the real program in tmux, its data directory made by the
// installer on either store; the sender forms are edited from the menu, left, and opened
// again to show what was stored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "e2e/e2e_support.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace parcelo::testing {
namespace {

struct SenderCase {
  const char* name;
  int menu_downs;  // Down presses to the item in "Edit Lists"
  const char* title;
};
void PrintTo(const SenderCase& c, std::ostream* os) {
  *os << c.name;
}

class FormsE2E : public ::testing::TestWithParam<std::tuple<StoreKind, SenderCase>> {
 protected:
  void SetUp() override {
    if (!dir.unavailable().empty()) GTEST_SKIP() << dir.unavailable();
  }
  static const SenderCase& sender() { return std::get<1>(GetParam()); }

  ::testing::AssertionResult gone(const std::string& text) {
    return tmux->wait_for([&](const std::string& s) { return s.find(text) == std::string::npos; },
                          TmuxSession::kDeadline, "no " + text);
  }

  // From the bar: "Edit Lists", then the item `downs` below the one the
  // pull-down highlights (it keeps the item last chosen).
  void open_form(int downs) {
    tmux->send_keys({"Enter"});
    ASSERT_TRUE(tmux->wait_for("Edit Express Mail Sender Info"));
    for (int i = 0; i < downs; ++i) tmux->send_keys({"Down"});
    tmux->send_keys({"Enter"});
    ASSERT_TRUE(tmux->wait_for(sender().title));
    ASSERT_TRUE(tmux->wait_for("Record will be Changed"));
  }

  // The program in a new data directory, the form open, "TERMINAL TEST CO"
  // typed into the name.
  void start_and_type_the_name() {
    ASSERT_TRUE(make_data_dir(dir));
    tmux = std::make_unique<TmuxSession>();
    ASSERT_OK(tmux->start(quoted(PARCELO_BINARY), dir.path()));
    ASSERT_TRUE(tmux->wait_for("Edit Lists"));
    open_form(sender().menu_downs);
    if (::testing::Test::HasFatalFailure()) return;
    tmux->send_keys({"Enter"});  // past the account
    tmux->send_text("TERMINAL TEST CO");
    ASSERT_TRUE(tmux->wait_for("TERMINAL TEST CO"));
  }

  // Stores the form, leaves the pull-down and opens the form again.
  void store_and_open_again() {
    tmux->send_keys({"C-Enter"});  // stores and closes
    ASSERT_TRUE(gone(sender().title));
    ASSERT_TRUE(tmux->wait_for("Edit Express Mail Sender Info")) << "back on the pull-down";
    tmux->send_keys({"Escape"});
    ASSERT_TRUE(gone("Edit Express Mail Sender Info"));
    open_form(0);
  }

  TempDir dir{std::get<0>(GetParam())};
  std::unique_ptr<TmuxSession> tmux;
};

TEST_P(FormsE2E, StoredValuesShowWhenTheFormOpensAgain) {
  start_and_type_the_name();
  if (HasFatalFailure()) return;
  store_and_open_again();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(tmux->wait_for("TERMINAL TEST CO"));
  tmux->send_keys({"C-Escape"});
  EXPECT_TRUE(gone(sender().title));
}

// Ctrl-Y, as the terminal sends it, clears the field from the cursor on.
TEST_P(FormsE2E, CtrlYClearsTheRestOfTheField) {
  start_and_type_the_name();
  if (HasFatalFailure()) return;
  tmux->send_keys({"Home"});
  for (int i = 0; i < 8; ++i) tmux->send_keys({"Right"});
  tmux->send_keys({"C-y"});
  ASSERT_TRUE(gone("TERMINAL TEST CO"));
  EXPECT_TRUE(tmux->wait_for("TERMINAL"));
  store_and_open_again();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(tmux->wait_for("TERMINAL"));
  EXPECT_EQ(tmux->capture().find("TEST CO"), std::string::npos) << tmux->capture();
  tmux->send_keys({"C-Escape"});
  EXPECT_TRUE(gone(sender().title));
}

INSTANTIATE_TEST_SUITE_P(
    Senders, FormsE2E,
    ::testing::Combine(
        kBothStores,
        ::testing::Values(SenderCase{"Fed", 0, "Update Sender Information (Federal Express)"},
                          SenderCase{"Exp", 1, "Update Sender Information (Express-Mail)"})),
    [](const auto& info) {
      return std::string(std::get<1>(info.param).name) +
             (std::get<0>(info.param) == StoreKind::kServer ? "Server" : "Sqlite");
    });

}  // namespace
}  // namespace parcelo::testing
