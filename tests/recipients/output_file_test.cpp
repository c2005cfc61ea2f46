// The tools' output files on disk: nothing of them visible until they are
// complete, and synced before and after they take their name.
#include "recipients/internal/output_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_calls.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace parcelo::recipients {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(OutputFile, IsInvisibleWhileWrittenAndSyncedAroundItsRename) {
  TempDir dir;
  testing::write_file("old.csv", "old");
  for (const char* name : {"new.csv", "old.csv"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> before = names_here();
    OutputFile out;
    ASSERT_TRUE(out.open(name).ok());
    ASSERT_TRUE(out.write("a,b\r\n").ok());
    EXPECT_EQ(names_here(), before) << "no partial copy to be seen";
    testing::FileCallWatch watch;
    const Status done = out.commit();
    watch.stop();
    ASSERT_TRUE(done.ok()) << done.text();
    EXPECT_EQ(watch.calls(), (std::vector<std::string>{"sync file", "rename", "sync folder"}));
    EXPECT_EQ(read_file(name), "a,b\r\n");
  }
  OutputFile dropped;
  ASSERT_TRUE(dropped.open("dropped.csv").ok());
  ASSERT_TRUE(dropped.write("x").ok());
  dropped.discard();
  EXPECT_EQ(names_here(), (std::vector<std::string>{"new.csv", "old.csv"}));
}

}  // namespace
}  // namespace parcelo::recipients
