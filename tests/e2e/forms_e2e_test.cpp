// End to end: the real program in tmux, its data directory made by the
// installer; the sender forms are edited from the menu, left, and opened
// again to show what was stored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace parcelo::testing {
namespace {

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string output_of(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// One tmux server of its own, one 80 x 25 session running the program.
class Tmux {
 public:
  explicit Tmux(const std::filesystem::path& dir)
      : socket_("parcelo-forms-" + std::to_string(getpid())), dir_(dir) {}
  ~Tmux() { (void)std::system((tmux() + " kill-server 2>/dev/null").c_str()); }

  bool start(const std::string& command) {
    return std::system((tmux() + " new-session -d -s t -x 80 -y 25 -c " + quoted(dir_.string()) +
                        " " + quoted(command))
                           .c_str()) == 0;
  }
  // tmux key names: "Enter", "C-j" (Ctrl-Enter), "C-x" (Ctrl-Esc), "Escape".
  void keys(const std::vector<std::string>& names) {
    std::string cmd = tmux() + " send-keys -t t";
    for (const std::string& k : names) cmd += " " + quoted(k);
    (void)std::system(cmd.c_str());
  }
  void text(const std::string& s) {
    (void)std::system((tmux() + " send-keys -t t -l " + quoted(s)).c_str());
  }
  std::string screen() { return output_of(tmux() + " capture-pane -p -t t 2>/dev/null"); }
  bool alive() { return std::system((tmux() + " has-session -t t 2>/dev/null").c_str()) == 0; }

  // Polls the screen until `text` shows, for at most 10 seconds.
  bool wait_for(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool wait_gone(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (screen().find(text) == std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string tmux() const { return "tmux -L " + socket_ + " -f /dev/null"; }
  std::string socket_;
  std::filesystem::path dir_;
};

struct SenderCase {
  const char* name;
  int menu_downs;  // Down presses to the item in "Edit Lists"
  const char* title;
};

class SenderEndToEnd : public ::testing::TestWithParam<SenderCase> {};

TEST_P(SenderEndToEnd, StoredValuesShowWhenTheFormOpensAgain) {
  TempDir dir;
  ASSERT_EQ(std::system((quoted(PARCELO_SETUP_BINARY) + " . >setup.log 2>&1").c_str()), 0)
      << read_file(dir / "setup.log");
  Tmux tmux(dir.path());
  ASSERT_TRUE(tmux.start(PARCELO_BINARY));
  ASSERT_TRUE(tmux.wait_for("Edit Lists")) << tmux.screen();

  // The pull-down keeps the item last chosen highlighted.
  auto open_form = [&](int downs) {
    tmux.keys({"Enter"});  // the bar's first item pulls down "Edit Lists"
    ASSERT_TRUE(tmux.wait_for("Edit Express Mail Sender Info")) << tmux.screen();
    for (int i = 0; i < downs; ++i) tmux.keys({"Down"});
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for(GetParam().title)) << tmux.screen();
    ASSERT_TRUE(tmux.wait_for("Record will be Changed")) << tmux.screen();
  };

  open_form(GetParam().menu_downs);
  tmux.keys({"Enter"});  // account
  tmux.text("TERMINAL TEST CO");
  tmux.keys({"C-j"});  // Ctrl-Enter stores and closes
  ASSERT_TRUE(tmux.wait_gone(GetParam().title)) << tmux.screen();
  ASSERT_TRUE(tmux.wait_for("Edit Express Mail Sender Info")) << "back on the pull-down\n"
                                                              << tmux.screen();
  tmux.keys({"Escape"});
  ASSERT_TRUE(tmux.wait_gone("Edit Express Mail Sender Info")) << tmux.screen();

  open_form(0);
  EXPECT_TRUE(tmux.wait_for("TERMINAL TEST CO")) << tmux.screen();
  tmux.keys({"C-x"});
  EXPECT_TRUE(tmux.wait_gone(GetParam().title)) << tmux.screen();
}

INSTANTIATE_TEST_SUITE_P(
    Senders, SenderEndToEnd,
    ::testing::Values(SenderCase{"Fed", 0, "Update Sender Information (Federal Express)"},
                      SenderCase{"Exp", 1, "Update Sender Information (Express-Mail)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parcelo::testing
