// New files put in place without ever replacing one: the installers' way
// (a data file, a data directory's set of files).
#include "recfile/new_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "recfile/internal/record_schema.h"
#include "recfile/record_file.h"
#include "support/temp_dir.h"

namespace parcelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> entries() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Of installers racing for one name exactly one wins, with or without hard
// links, and a link to nowhere under the name counts as taken.
TEST(PlaceFile, OnlyOneOfManyGetsTheNameAndNothingIsReplaced) {
  for (bool hard_links : {true, false}) {
    SCOPED_TRACE(hard_links ? "hard links" : "renames");
    TempDir dir;
    fs::create_symlink("nowhere", "LINKED");
    write_file("FROM", "mine");
    EXPECT_EQ(recfile::place_file("FROM", "LINKED", hard_links), Code::kFileExists);
    EXPECT_TRUE(fs::is_symlink("LINKED"));
    EXPECT_FALSE(fs::exists("nowhere"));

    constexpr int kRacers = 8;
    for (int round = 0; round < 50; ++round) {
      for (int i = 0; i < kRacers; ++i) write_file("from" + std::to_string(i), std::to_string(i));
      std::atomic<int> ready{0};
      std::vector<Code> codes(kRacers);
      std::vector<std::thread> racers;
      for (int i = 0; i < kRacers; ++i) {
        racers.emplace_back([&, i] {
          ++ready;
          while (ready < kRacers) {
          }
          codes[i] = recfile::place_file("from" + std::to_string(i), "TARGET", hard_links);
        });
      }
      for (std::thread& t : racers) t.join();
      int winner = -1, wins = 0;
      for (int i = 0; i < kRacers; ++i) {
        if (codes[i] == Code::kOk) {
          winner = i;
          ++wins;
        } else {
          EXPECT_EQ(codes[i], Code::kFileExists);
        }
      }
      ASSERT_EQ(wins, 1) << "round " << round;
      EXPECT_EQ(read_file("TARGET"), std::to_string(winner));
      fs::remove("TARGET");
      for (int i = 0; i < kRacers; ++i) fs::remove("from" + std::to_string(i));
    }
  }
}

// A set of new files is all or none: abandoned, or failing to commit since
// another process made one of the names meanwhile, it leaves only what was
// there before, the other process's file as it made it.
TEST(NewFiles, AllOrNone) {
  struct Case {
    const char* what;
    bool commit;
    const char* made_meanwhile;  // by another process, before the commit
  };
  const Case cases[] = {
      {"abandoned", false, nullptr},
      {"the options made meanwhile", true, "FED_CTL.DAT"},
      {"the recipients made meanwhile", true, "FED_TO.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file("HELP", "old help");
    {
      NewFiles files("here/");
      for (const FileDef* def : {&fed_to_file(), &fed_ctl_file()}) {
        const FileDef* at = nullptr;
        ASSERT_TRUE(files.add_data_file(*def, &at).ok());
        Record r(*at);
        DataFile f(testing::current_data(), *at, r);
        ASSERT_TRUE(f.share().ok());
        ASSERT_TRUE(f.add().ok());
        f.close();
      }
      ASSERT_TRUE(files.add_file("HELP", "new help", true).ok());
      if (c.made_meanwhile) write_file(c.made_meanwhile, "theirs");
      if (c.commit) {
        const Status st = files.commit();
        EXPECT_EQ(st.code(), Code::kFileExists);
        EXPECT_EQ(st.text(), std::string("here/") + c.made_meanwhile + " already exists");
      }
    }
    std::vector<std::string> before = {"HELP"};
    if (c.made_meanwhile) before.push_back(c.made_meanwhile);
    std::sort(before.begin(), before.end());
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(read_file("HELP"), "old help");
    if (c.made_meanwhile) {
      EXPECT_EQ(read_file(c.made_meanwhile), "theirs");
    }
  }
}

}  // namespace
}  // namespace parcelo
