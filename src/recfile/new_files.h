// A set of new files for the current directory, made all or none: each file
// is built under a hidden temporary name, and only once every one is
// complete are they put in place. A failure anywhere leaves the directory
// as it was, so nobody ever sees a half-made set and a second try is never
// refused over the remains of the first.
//
// Whoever can write the directory may have planted something under one of
// the names: no name is ever followed. A symbolic link (even to nowhere), a
// directory or any other file standing there is refused, and so is a
// leftover journal of a data file (SQLite would play it into the new file).
// Only a file added with `replace` may take the place of a regular file of
// its name (it replaces the name, never writes into the file).
//
// Every failure's text names the file, as `shown_dir` + name.
//
// REQUIRES: commit(), or the destructor abandons the set (every temporary
// file removed).
#pragma once

#include <sys/types.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "records/layout.h"
#include "records/status.h"

namespace parcelo {

class NewFiles {
 public:
  // `shown_dir` is how messages name the directory ("data/"; "" for none).
  explicit NewFiles(std::string shown_dir);
  ~NewFiles();
  NewFiles(const NewFiles&) = delete;
  NewFiles& operator=(const NewFiles&) = delete;

  // Whether `name` may be made (or, with `replace`, replaced): 80 when
  // something stands there that may not be replaced, with a text that says
  // what. Makes nothing; add_*() check again.
  Status check(const std::string& name, bool replace) const;
  // The same for a data file: its name and its journal's.
  Status check_data_file(const FileDef& def) const;

  // Makes the empty data file `def` (table and key) under a temporary name;
  // `*at` is then a description of that file for a DataFile to fill (valid
  // while this object lives).
  Status add_data_file(const FileDef& def, const FileDef** at);
  // The same, holding one record per entry of `rows` (field values in
  // layout order).
  using Rows = std::vector<std::vector<std::string>>;
  Status add_data_file(const FileDef& def, const Rows& rows);
  // Writes `bytes` to a new file `name`, synced.
  Status add_file(const std::string& name, std::string_view bytes, bool replace);

  // Puts every file in place: the new names in the order added, then what
  // replaces a file. On a failure takes back the new names already placed.
  // The directory is synced.
  Status commit();

 private:
  struct Part {
    std::string name;
    std::string temp;
    bool replace;
    bool placed = false;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  Status failure(const std::string& name, const std::string& what) const;
  std::string temp_name(const std::string& name) const;
  void remember(Part& part);
  void abandon();

  std::string shown_dir_;
  std::vector<Part> parts_;
  std::deque<std::string> temp_names_;  // what the FileDefs below point at
  std::deque<FileDef> defs_;
  bool committed_ = false;
};

}  // namespace parcelo
