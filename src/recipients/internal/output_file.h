// A file the tools write: standard output, or a file inside the data
// directory (the current directory). A file is written under a temporary
// name beside it and put in place whole by commit(), so that a failure
// leaves what was there before.
#pragma once

#include <string>
#include <string_view>

namespace parcelo::recipients {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // "-" or "" is standard output. Any other path must stay inside the data
  // directory: relative, no "..", no folder on the way that is a link, and
  // not one of the data files or the help file. False with `error` set
  // otherwise or when the temporary file cannot be made.
  bool open(const std::string& path, std::string& error);
  // Buffered; false once a write has failed (commit then reports it).
  bool write(std::string_view bytes);
  // Flushes and puts the file in place; false with `error` set on failure,
  // and then no file is left behind.
  bool commit(std::string& error);
  // Removes the temporary file; standard output is left as written.
  void discard();
  bool is_stdout() const { return stdout_; }

 private:
  bool flush();

  int dir_ = -1;
  int fd_ = -1;
  bool stdout_ = false;
  std::string name_, temp_, buf_;
  int errno_ = 0;
};

}  // namespace parcelo::recipients
