// Where FED_CTL.DAT says a data directory's files live. The installation's
// own FED_CTL.DAT may hold, beside its table `records`, a table `server`
// (conninfo TEXT, schema TEXT) of one row: then every data file, the
// options included, is on that server, in that schema. Without the table
// nothing changes: the data files are the SQLite files of the directory.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "recfile/pg_store.h"
#include "recfile/store.h"
#include "records/status.h"

namespace parcelo {

// The server named by the SQLite file `ctl_file`: nullopt when the file is
// not there, is no database or has no table `server` (the SQLite store then
// says what is wrong with it). A table that names no server, or more than
// one, or a place check_server_place refuses, is a failure saying so.
Status read_server_place(const std::filesystem::path& ctl_file, std::optional<ServerPlace>& out);

// Adds the table naming `place` to the SQLite file `ctl_file`, which
// exists; 80 when it names a server already.
Status write_server_place(const std::filesystem::path& ctl_file, const ServerPlace& place);

// The store of the data directory `dir`: the server FED_CTL.DAT names, or
// the SQLite files of the directory. A FED_CTL.DAT whose server table is
// not right gives a server store whose every share says what is wrong.
std::unique_ptr<Store> store_for(const std::filesystem::path& dir);

}  // namespace parcelo
