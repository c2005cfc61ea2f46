// A data directory as a value: where its data files are and the store that
// keeps them, made once and handed to the program and the tools, which open
// every data file through it. It holds what the files of the directory
// share in this process (the lock timeout, deferred read ends, the count
// of held records), so that nothing of the record files is process-wide
// and no file is found through the current directory.
//
// One DataDirectory per directory per process: the read transactions of
// one store's files do not end for another's writes.
#pragma once

#include <filesystem>
#include <memory>

#include "recfile/store.h"

namespace parcelo {

class DataDirectory {
 public:
  // The store FED_CTL.DAT of `path` names (the directory's SQLite files
  // when it names no server), `path` taken as an absolute path now so that
  // a later change of the current directory moves nothing.
  explicit DataDirectory(const std::filesystem::path& path);
  DataDirectory(const std::filesystem::path& path, std::unique_ptr<Store> store);
  DataDirectory(const DataDirectory&) = delete;
  DataDirectory& operator=(const DataDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  Store& store() { return *store_; }

  void set_lock_timeout(int seconds);
  void set_lock_timeout_ms(int milliseconds);  // tests
  // Reads run in a read transaction, which keeps other stations from
  // committing while it lasts. Normally each operation ends its own before
  // it returns. A program that calls end_reads() before every wait for a
  // key may defer that: the reads between two key waits (filling a list
  // page) then share one transaction and one open statement. Any write,
  // hold or wait ends every read transaction first.
  void defer_read_ends(bool on);
  void end_reads();
  int records_held() const;
  // What the program does before each wait for a key: ends the reads, and
  // in debug builds ends the process when a record is held across it.
  void at_key_wait();

 private:
  std::filesystem::path path_;
  std::unique_ptr<Store> store_;
};

}  // namespace parcelo
