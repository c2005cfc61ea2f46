// A file the tools write: standard output, or a file inside the data
// directory (the current directory). A file is written unnamed (or, where
// the file system cannot, under a hidden temporary name beside it), synced
// and put in place whole by commit(), so that a failure, a crash or a
// signal leaves what was there before and no partial copy of the data.
//
// REQUIRES: commit() or discard() (the destructor discards).
#pragma once

#include <sys/types.h>

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "records/status.h"

namespace parcelo::recipients {

// A file by its device and inode: the same file under any name or link.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // "-" or "" is standard output. Any other path must stay inside the data
  // directory: relative, no "..", no folder on the way that is a link, not
  // named like a data file or the help file, and not (by device and inode)
  // one of the directory's data files or any file in `reads`, the files
  // the run reads. A failure says why, and nothing has been written.
  Status open(const std::string& path, const std::vector<FileId>& reads = {});
  // Buffered; fails once a write has failed (commit then reports it too).
  Status write(std::string_view bytes);
  // Flushes, syncs the file, puts it in place and syncs the folder; on a
  // failure no file is left behind and the old one (if any) stays.
  Status commit();
  // Drops the unfinished file; standard output is left as written.
  void discard();
  bool is_stdout() const { return stdout_; }

 private:
  Status flush();
  Status failure(int error) const;
  Status make_temporary(const std::string& path);

  int dir_ = -1;
  int fd_ = -1;
  bool stdout_ = false;
  bool unnamed_ = false;  // an O_TMPFILE file, linked in at commit
  int slot_ = -1;         // its hidden name's place among the names a signal removes
  std::string name_, temp_, buf_;
  int errno_ = 0;
};

// Removes the hidden temporary file of every OutputFile not yet committed
// or discarded; async-signal-safe, for the handler of a signal that ends
// the program.
void remove_temporary_outputs();

// The tools' end signals: SIGINT, SIGTERM and SIGHUP remove every
// unfinished output and end the program. With `soft_stop`, the first of
// them only sets it (the caller stops at its next step and stores
// nothing), and a second one ends the program. SIGXFSZ is ignored, so that
// a write past the file-size limit fails as DISK FULL instead of killing
// the program half-way.
void handle_end_signals(volatile std::sig_atomic_t* soft_stop = nullptr);

// The text of a failed read or write's errno: DISK FULL for a full disk, a
// quota or a file-size limit, else the system's text.
std::string io_error_text(int error);

}  // namespace parcelo::recipients
