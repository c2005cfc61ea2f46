// Inside the record file services: the SQLite file layer every data file is
// opened through.
//
// It is the system's own, but for two answers:
// - A write that the process's file-size limit refuses (ulimit -f, with
//   SIGXFSZ ignored) fails with EFBIG, which SQLite reports as an I/O
//   error; to the user that is a full disk, so it is given back to SQLite
//   as SQLITE_FULL, and the write takes the ordinary "DISK FULL" path.
// - A look for a journal while the data file's directory is gone (a share
//   that drops out for a moment, the directory renamed away) fails instead
//   of finding none: a commit whose journal could not be deleted then has
//   written its records, and its journal takes them back when the
//   directory returns, so nobody may read them meanwhile.
#pragma once

namespace parcelo::recfile {

// The name to open data files with (registered on first use).
const char* data_file_vfs();

}  // namespace parcelo::recfile
