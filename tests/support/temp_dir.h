// A fresh temporary directory for one test, with its data directory value:
// the data files are opened through data(). It is also the current
// directory while the object lives, for what a program run still finds
// there (its help file and label files).
//
// On the server store the directory's FED_CTL.DAT names a fresh schema on
// the test program's server, so every data file of data() lives there, as
// in a directory parcelo-setup --server made.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "recfile/data_directory.h"

namespace parcelo::testing {

enum class StoreKind { kSqlite, kServer };

void PrintTo(StoreKind kind, std::ostream* os);

class TempDir {
 public:
  explicit TempDir(StoreKind kind = StoreKind::kSqlite);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  DataDirectory& data() { return *data_; }
  StoreKind kind() const { return kind_; }
  // Why the directory's store cannot be had here (no server on this
  // machine); empty when it is ready.
  const std::string& unavailable() const { return unavailable_; }
  // The server and schema the directory names (server store only).
  const std::string& conninfo() const { return conninfo_; }
  const std::string& schema() const { return schema_; }
  // The data directory value made again from what FED_CTL.DAT names now,
  // after a tool (the installer) wrote it.
  void reopen();

 private:
  void name_server();

  std::filesystem::path path_;
  std::filesystem::path previous_;
  std::unique_ptr<DataDirectory> data_;
  TempDir* outer_ = nullptr;
  StoreKind kind_;
  std::string unavailable_;
  std::string conninfo_;
  std::string schema_;
};

// The data directory of the innermost TempDir alive, for fixtures that are
// not handed one (one value per directory, shared by all of a test's files).
DataDirectory& current_data();

// Whole file contents as bytes; empty when missing.
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace parcelo::testing
