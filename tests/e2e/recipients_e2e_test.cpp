// End to end: parcelo-recipients from the shell on a data directory made
// by the installer on either store, the imported recipients in the real program's list,
// and the progress bar of a long import on a real terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "e2e/e2e_support.h"

namespace parcelo::testing {
namespace {

const std::string kSamples = PARCELO_SOURCE_DIR "/tests/recipients/samples/";

using RecipientsE2E = BothStoresE2E;

TEST_P(RecipientsE2E, ImportedRecipientsAppearInTheProgramsList) {
  ASSERT_TRUE(make_data_dir(dir));
  const std::string cmd = "cd " + quoted(dir.path().string()) + " && " +
                          quoted(PARCELO_RECIPIENTS_BINARY) + " import " +
                          quoted(kSamples + "google.csv") + " >out.txt 2>err.txt";
  const int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 1) << read_file(dir / "err.txt");  // one contact has no address
  EXPECT_NE(read_file(dir / "out.txt").find("Added: 3\n"), std::string::npos);

  TmuxSession tmux;
  ASSERT_OK(tmux.start(quoted(PARCELO_BINARY), dir.path()));
  ASSERT_TRUE(tmux.wait_for("Edit Lists"));
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("Edit Recipients List"));
  tmux.send_keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(tmux.wait_for("Display Recipients"));
  // Name order, with the companies; é and ñ shown as the labels print them.
  EXPECT_TRUE(tmux.wait_for([](const std::string& s) {
    const size_t jose = s.find("José Luis Peña");
    const size_t lakeside = s.find("Lakeside Kilns");
    const size_t margaret = s.find("Margaret Whitfield");
    return jose != std::string::npos && lakeside != std::string::npos &&
           margaret != std::string::npos && jose < lakeside && lakeside < margaret &&
           s.find("Golden Gate Print Works") != std::string::npos;
  }));
  tmux.send_keys({"Escape"});
  EXPECT_TRUE(tmux.wait_for(
      [](const std::string& s) { return s.find("Display Recipients") == std::string::npos; }));
}

TEST_P(RecipientsE2E, ALongImportShowsItsProgressOnTheTerminalThenTheSummary) {
  {
    std::ofstream big(dir / "big.csv", std::ios::binary);
    big << "Name,Phone,Street,City,State,ZIP\r\n";
    for (int i = 0; i < 500000; ++i)
      big << "Person " << i << ",212 555 0100," << i << " Main Street,New York,NY,10001\r\n";
  }
  TmuxSession tmux;
  ASSERT_OK(tmux.start(quoted(PARCELO_RECIPIENTS_BINARY) + " import big.csv", dir.path()));
  // While it runs: the share done, the rows, their rate and the time left.
  EXPECT_TRUE(tmux.wait_for(
      [](const std::string& s) {
        const size_t bar = s.find("] ");
        return s.find('[') == 0 && bar != std::string::npos &&
               s.find("% ", bar) != std::string::npos && s.find(" rows/s  ") != std::string::npos &&
               s.find(" left") != std::string::npos;
      },
      std::chrono::minutes(2), "the progress bar"));
  ASSERT_TRUE(tmux.wait_for_exit(std::chrono::minutes(3)));
  EXPECT_EQ(tmux.exit_status(), 0);
  // tmux may show the last lines a moment after the program ended.
  EXPECT_TRUE(
      tmux.wait_for("CSV, delimiter \",\", UTF-8 (detected): 500,000 rows\nAdded: 500,000\n"));
}

INSTANTIATE_TEST_SUITE_P(Stores, RecipientsE2E, kBothStores, store_name);

}  // namespace
}  // namespace parcelo::testing
