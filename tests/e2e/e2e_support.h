// What the end-to-end tests share: making a data directory with the
// installer on either store, planting records before the program starts
// and reading them back through the data directory, and waiting for the
// label file the program writes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "labels/label_data.h"
#include "labels/label_log.h"
#include "recfile/record_file.h"
#include "records/layout.h"
#include "support/both_stores.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace parcelo::testing {

// `s` as one word for sh.
inline std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the installer on `dir` (with --demo when asked); fails with what it said.
// `more`: further arguments, shell-quoted already (a server's).
inline ::testing::AssertionResult make_data_dir(const std::filesystem::path& dir, bool demo = false,
                                                const std::string& more = "") {
  std::string cmd = quoted(PARCELO_SETUP_BINARY) + " " + quoted(dir.string()) +
                    (demo ? " --demo" : "") + (more.empty() ? "" : " " + more) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return ::testing::AssertionFailure() << "could not run the installer";
  std::string said;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) said.append(buf, n);
  if (pclose(p) != 0) return ::testing::AssertionFailure() << "installer failed: " << said;
  return ::testing::AssertionSuccess();
}

// Runs the installer on `where` (dir itself when empty) on dir's store: on
// the server store it makes a fresh schema there. When `where` is dir
// itself, dir's data directory value is then the installer's.
inline ::testing::AssertionResult make_data_dir(TempDir& dir, bool demo = false,
                                                std::filesystem::path where = {}) {
  const bool itself = where.empty() || where == dir.path();
  if (itself) where = dir.path();
  std::string server;
  if (dir.kind() == StoreKind::kServer) {
    // The installer never replaces an options file, so the one naming the
    // directory's own schema goes first.
    if (itself) std::filesystem::remove(where / "FED_CTL.DAT");
    server =
        "--server " + quoted(dir.conninfo()) + " --schema " + PgServer::shared().fresh_schema();
  }
  ::testing::AssertionResult made = make_data_dir(where, demo, server);
  if (made && itself) dir.reopen();
  return made;
}

// A suite run on both stores (INSTANTIATE_TEST_SUITE_P with kBothStores):
// its directory is on GetParam()'s store, and it skips where that store
// cannot be had.
class BothStoresE2E : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    if (!dir.unavailable().empty()) GTEST_SKIP() << dir.unavailable();
  }
  TempDir dir{GetParam()};
};

// Every record of the file `def` in the current data directory, as images
// in key order; empty when the file cannot be read.
inline std::vector<std::string> stored_images(const FileDef& def) {
  std::vector<std::string> out;
  Record rec(def);
  DataFile file(current_data(), def, rec);
  if (!file.share().ok()) return out;
  file.set_start();
  while (!file.eof() && file.next().ok()) out.push_back(rec.image());
  return out;
}

// Changes record 1 of FED_CTL.DAT in the current directory by `fill`.
inline ::testing::AssertionResult change_options(const std::function<void(Record&)>& fill) {
  Record ctl(fed_ctl_file());
  DataFile file(current_data(), fed_ctl_file(), ctl);
  Status st = file.share();
  if (st.ok()) st = file.get(1);
  if (st.number() == 0) {
    fill(ctl);
    st = file.put();
  }
  if (st.number() != 0) return ::testing::AssertionFailure() << st.text();
  return ::testing::AssertionSuccess();
}

// Makes the empty file `def` in the current data directory hold one record
// filled by `fill`. The file is missing in an installer's directory on the
// SQLite store; on the server store the schema has every table already.
inline ::testing::AssertionResult plant_record(const FileDef& def,
                                               const std::function<void(Record&)>& fill) {
  Record r(def);
  DataFile file(current_data(), def, r);
  Status st = file.create();
  const bool was_there = st.code() == Code::kFileExists;
  if (st.ok() || was_there) st = file.share();
  if (st.ok() && was_there) {
    file.set_start();
    if (!file.eof()) st = Status::failed("the file has records already");
  }
  if (st.number() == 0) {
    fill(r);
    st = file.add();
  }
  if (st.number() != 0) return ::testing::AssertionFailure() << st.text();
  return ::testing::AssertionSuccess();
}

inline int32_t today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return day_number(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The Federal Express golden label dated `day` (it was made for 7 March 1994).
inline std::string fed_label_on(int32_t day) {
  std::string g = golden("fed_shown.bin");
  size_t at = g.find(" 3/07/94");
  if (at != std::string::npos) g.replace(at, 8, date_text(day));
  return g;
}

// Waits until the file `path` holds one of `wants`.
inline ::testing::AssertionResult file_holds_one_of(const std::filesystem::path& path,
                                                    const std::vector<std::string>& wants) {
  auto deadline = std::chrono::steady_clock::now() + TmuxSession::kDeadline;
  std::string got;
  while (std::chrono::steady_clock::now() < deadline) {
    got = read_file(path);
    for (const std::string& w : wants)
      if (got == w) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ::testing::AssertionFailure() << path.filename().string() << " holds " << got.size()
                                       << " bytes, wanted " << wants.front().size();
}

// Waits until the label log in the current directory holds `count` labels;
// they are then in `out`, oldest first.
inline ::testing::AssertionResult log_holds(size_t count, std::vector<LoggedLabel>& out) {
  auto deadline = std::chrono::steady_clock::now() + TmuxSession::kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    out.clear();
    Record rec(label_log_file());
    DataFile log(current_data(), label_log_file(), rec);
    if (log.share().ok()) {
      log.set_start();
      while (!log.eof() && log.next().ok()) out.push_back(read_logged_label(rec));
    }
    if (out.size() == count) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ::testing::AssertionFailure()
         << "the log holds " << out.size() << " labels, wanted " << count;
}

}  // namespace parcelo::testing
