// The load driver's look at another process's locks on a data file: the
// stop fault must find a moment when the station holds none of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "stations_data.h"
#include "support/temp_dir.h"

namespace parcelo::stations {
namespace {

TEST(StationsLocks, SeesEveryKindOfLockOfTheProcess) {
  struct Case {
    const char* name;
    int command;  // 0: no lock
    bool found;
  };
  const Case cases[] = {
      {"none", 0, false},
      {"a POSIX lock (SQLite's)", F_SETLK, true},
      {"an open file description lock (the write queue's)", F_OFD_SETLK, true},
  };
  testing::TempDir dir;
  const std::string path = (dir / "FED_TO.DAT").string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      flock fl{};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = 1 << 30;
      fl.l_len = 1;
      const int mine = ::open(path.c_str(), O_RDWR);
      if (c.command != 0 && fcntl(mine, c.command, &fl) != 0) _exit(1);
      if (write(ready[1], "L", 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(has_file_lock(path, child), c.found);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ::close(fd);
}

}  // namespace
}  // namespace parcelo::stations
