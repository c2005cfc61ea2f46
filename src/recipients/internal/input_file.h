// The file an import reads: a regular file opened without waiting (a FIFO
// or a device named by someone else never holds the tool in open()), or
// standard input ("-"), which is read whole into an unnamed file first
// when it is a pipe.
#pragma once

#include <cstdint>
#include <string>

#include "recipients/internal/output_file.h"
#include "records/status.h"

namespace parcelo::recipients {

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens `path` ("-": standard input) for reading from its start. Fails,
  // with the reason, for a file that is missing or unreadable, is not a
  // regular file, or for a terminal on standard input.
  Status open(const std::string& path);
  int fd() const { return fd_; }
  int64_t size() const { return size_; }
  // The file itself, which no output of the run may replace; {} for a copy
  // of standard input.
  FileId id() const { return id_; }

 private:
  Status copy_stdin();

  int fd_ = -1;
  int64_t size_ = 0;
  FileId id_;
};

}  // namespace parcelo::recipients
