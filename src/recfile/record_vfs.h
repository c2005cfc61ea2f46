// Inside the record file services: the SQLite file layer every data file is
// opened through. Not for use outside src/services.
//
// It is the system's own, but for one answer: a write that the process's
// file-size limit refuses (ulimit -f, with SIGXFSZ ignored) fails with
// EFBIG, which SQLite reports as an I/O error; to the user that is a full
// disk, so it is given back to SQLite as SQLITE_FULL, and the write takes
// the ordinary "DISK FULL" path.
#pragma once

namespace parcelo::recfile {

// The name to open data files with (registered on first use).
const char* data_file_vfs();

}  // namespace parcelo::recfile
