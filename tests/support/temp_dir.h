// A fresh temporary directory for one test, with its data directory value:
// the data files are opened through data(). It is also the current
// directory while the object lives, for what a program run still finds
// there (its help file and label files).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "recfile/data_directory.h"

namespace parcelo::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  DataDirectory& data() { return *data_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
  std::unique_ptr<DataDirectory> data_;
  TempDir* outer_ = nullptr;
};

// The data directory of the innermost TempDir alive, for fixtures that are
// not handed one (one value per directory, shared by all of a test's files).
DataDirectory& current_data();

// Whole file contents as bytes; empty when missing.
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace parcelo::testing
