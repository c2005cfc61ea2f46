// The load driver's data directory: made as the installer makes one, and
// read back straight from SQLite at the end (contents, integrity, holds).
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stations.h"
#include "stations_oracle.h"

namespace parcelo::stations {

constexpr FileId kFiles[] = {FileId::kTo, FileId::kFrom, FileId::kMail, FileId::kCtl};

// The initial data: the options as an installation writes them (printing to
// a file), one sender per carrier, a few hot recipients and a few hundred
// others.
bool make_data(const std::string& dir, std::string& error);
std::string path_of(const std::string& dir, FileId f);
// Reads every record straight from SQLite (a hot journal left by a killed
// station is rolled back on the way).
bool read_contents(const std::string& dir, Contents& out, std::string& error);
// "ok", or what PRAGMA integrity_check said.
std::string integrity(const std::string& path);
// Process ids with a hold or file lock left in the file's holds table.
std::vector<int64_t> holders(const std::string& path, int flags = SQLITE_OPEN_READWRITE);
// Whether process `pid` holds any lock on the file: SQLite's (POSIX locks)
// or the write queue's (an open file description lock).
bool has_file_lock(const std::string& path, pid_t pid);
// Whether `pid` holds a record of the file (or its file lock).
bool holds_one(const std::string& path, pid_t pid);

}  // namespace parcelo::stations
