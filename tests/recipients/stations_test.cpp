// Imports and exports while other stations work on the same FED_TO.DAT,
// each a real process: a station holding and editing a recipient, a station
// reading the list, an import killed half-way, an export stuck on its output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "recfile/record_file.h"
#include "recipients/internal/output_file.h"
#include "recipients/recipients_io.h"
#include "support/expect_ok.h"
#include "support/recipient_stations.h"
#include "support/station.h"
#include "support/temp_dir.h"

namespace parcelo::recipients {
namespace {

using testing::ChildStation;
using testing::current_data;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

std::string rows_csv(int rows) {
  std::string text = "Name,Phone,Company,Department,Street,City,State,ZIP\r\n";
  for (int i = 0; i < rows; ++i)
    text += "Imported " + std::to_string(i) + ",617 555 0100,Company " + std::to_string(i % 97) +
            ",3F," + std::to_string(i) + " Main Street,Boston,MA,02110\r\n";
  return text;
}

class ImportStations : public ::testing::Test {
 protected:
  ImportStations() : rec(fed_to_file()), file(current_data(), fed_to_file(), rec) {
    current_data().set_lock_timeout_ms(30000);
    EXPECT_OK(file.create());
    EXPECT_OK(file.share());
    for (const char* name : {"Ada Lovelace", "Mary Somerville"}) {
      rec.clear();
      rec.set(Rec::R_NAME, name);
      rec.set(Rec::R_STREET, "1 Old Street");
      rec.set(Rec::R_CITY, "Boston");
      EXPECT_OK(file.add());
    }
    // A file in use has its holds table.
    EXPECT_OK(file.hold());
    EXPECT_OK(file.get(1));
    Status st = file.release();
    EXPECT_EQ(st.number(), 0) << st.text();
  }

  TempDir dir;
  Record rec;
  DataFile file;
};

TEST_F(ImportStations, AStationEditsARecipientWhileTheImportRunsAndOthersSeeAllOrNothing) {
  constexpr int kRows = 5000;
  testing::write_file("new.csv", rows_csv(kRows));
  ChildStation editor = testing::holder_station("Edited");
  ChildStation reader = testing::counting_station();
  ASSERT_EQ(editor.receive(), 'H');
  ASSERT_EQ(reader.receive(), 'R');

  ImportOptions opt;
  opt.file = "new.csv";
  bool asked = false;
  std::string seen_during;
  int editor_early = 0;
  const ImportResult r =
      import_recipients(current_data(), opt, [&](int64_t, int64_t, int64_t rows) {
        if (!asked && rows >= 1000) {
          asked = true;
          editor.send('g');
          // The editor's write waits for the batch ...
          editor_early = editor.receive(std::chrono::milliseconds(300));
          // ... and a reader sees none of the batch yet.
          reader.send('c');
          seen_during = reader.line();
        }
        return true;
      });
  ASSERT_EQ(r.status, ImportStatus::kDone) << r.message;
  EXPECT_EQ(r.summary.added, kRows);
  EXPECT_TRUE(asked);
  EXPECT_EQ(editor_early, -1) << "the editor wrote while the batch was open";
  EXPECT_EQ(seen_during, "2");
  EXPECT_EQ(editor.line(), "0");
  reader.send('c');
  EXPECT_EQ(reader.line(), std::to_string(kRows + 2));
  reader.send('q');
  EXPECT_EQ(editor.wait_exit(), 0);
  EXPECT_EQ(reader.wait_exit(), 0);

  EXPECT_OK(file.get(1));
  EXPECT_EQ(rec.trimmed(Rec::R_CITY), "Edited");
  EXPECT_EQ(rec.trimmed(Rec::R_NAME), "Ada Lovelace");
  EXPECT_EQ(testing::record_count(file), kRows + 2);
}

TEST_F(ImportStations, StoppingTheImportWritesNothing) {
  testing::write_file("new.csv", rows_csv(3000));
  const std::string before = testing::read_file("FED_TO.DAT");
  ImportOptions opt;
  opt.file = "new.csv";
  const ImportResult r = import_recipients(
      current_data(), opt, [](int64_t, int64_t, int64_t rows) { return rows < 2000; });
  EXPECT_EQ(r.status, ImportStatus::kFailed);
  EXPECT_EQ(r.message, "stopped; nothing was written");
  EXPECT_EQ(testing::record_count(file), 2);
  EXPECT_TRUE(testing::read_file("FED_TO.DAT") == before);
}

TEST_F(ImportStations, KillNineInTheMiddleOfALargeImportLeavesTheFileAsItWas) {
  testing::write_file("big.csv", rows_csv(400000));
  file.close();
  const std::string before = testing::read_file("FED_TO.DAT");
  const auto size_before = std::filesystem::file_size("FED_TO.DAT");
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execl(PARCELO_RECIPIENTS_BINARY, "parcelo-recipients", "import", "big.csv",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // In the middle: the batch has outgrown the page cache and written into
  // the file itself, with the journal that undoes it beside it.
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  bool middle = false;
  std::error_code ec;
  while (!middle && Clock::now() < deadline) {
    middle = std::filesystem::file_size("FED_TO.DAT", ec) > size_before &&
             std::filesystem::file_size("FED_TO.DAT-journal", ec) > 0 && !ec;
    if (!middle) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int status = 0;
    if (!middle && waitpid(pid, &status, WNOHANG) == pid) {
      FAIL() << "the import ended before it could be killed, status " << status;
    }
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(middle) << "the import never got to the middle";
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(std::filesystem::exists("FED_TO.DAT-journal"));

  Status st = file.share();
  ASSERT_EQ(st.number(), 0) << st.text();
  EXPECT_EQ(testing::record_count(file), 2);
  file.close();
  EXPECT_EQ(testing::recipient_file_integrity(), "ok");
  EXPECT_TRUE(testing::read_file("FED_TO.DAT") == before);
}

// An export reads a stretch of rows at a time and ends its read before it
// writes them: stuck on an output nobody reads, it keeps no station from
// writing.
TEST_F(ImportStations, AnExportStuckOnItsOutputKeepsNoStationFromWriting) {
  constexpr int kRows = 6000;  // far more than the export buffers and the pipe hold
  testing::write_file("new.csv", rows_csv(kRows));
  ImportOptions opt;
  opt.file = "new.csv";
  ASSERT_EQ(import_recipients(current_data(), opt).status, ImportStatus::kDone);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
  ChildStation exporter([&](int, int) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    OutputFile out;
    if (!out.open("-").ok()) return 1;
    const ExportResult r = export_recipients(current_data(), {.format = Format::kCsv}, out);
    return r.ok && out.commit().ok() ? 0 : 2;
  });
  close(pipe_fds[1]);
  // The pipe fills up; the export waits to write more.
  const int capacity = fcntl(pipe_fds[0], F_GETPIPE_SZ);
  int queued = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (queued < capacity && Clock::now() < deadline) {
    ioctl(pipe_fds[0], FIONREAD, &queued);
    if (queued < capacity) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(queued, capacity) << "the export never filled its output";

  current_data().set_lock_timeout_ms(2000);
  EXPECT_OK(file.get(1));
  rec.set(Rec::R_CITY, "Salem");
  Status st = file.put();
  EXPECT_EQ(st.number(), 0) << st.text();

  std::string text;
  char buf[65536];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(pipe_fds[0]);
  EXPECT_EQ(exporter.wait_exit(), 0);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + kRows + 2);  // header, rows
}

}  // namespace
}  // namespace parcelo::recipients
