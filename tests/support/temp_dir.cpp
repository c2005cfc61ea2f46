/*
 * Gives a test its own directory, makes it the current one, and on destruction goes back and
 * removes it. The live objects form a stack through g_innermost and outer_, from which
 * current_data() takes the top, so they must be destroyed in the reverse order of their making.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "recfile/pg_store.h"
#include "recfile/record_file.h"
#include "support/pg_server.h"

namespace parcelo::testing {

namespace {
TempDir* g_innermost = nullptr;
}  // namespace

DataDirectory& current_data() {
  if (!g_innermost) throw std::logic_error("no TempDir alive");
  return g_innermost->data();
}

void PrintTo(StoreKind kind, std::ostream* os) {
  *os << (kind == StoreKind::kServer ? "the server store" : "the SQLite store");
}

TempDir::TempDir(StoreKind kind) : kind_(kind) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "parcelo-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, so tmpl holds the real path afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(path_);
  // FED_CTL.DAT must be written before the DataDirectory is made from this path.
  if (kind == StoreKind::kServer) name_server();
  data_ = std::make_unique<DataDirectory>(path_);
  // Linked in last, so a constructor that throws earlier leaves g_innermost unchanged.
  outer_ = g_innermost;
  g_innermost = this;
}

// A fresh schema, and the local FED_CTL.DAT naming it as the installer
// writes it; unavailable_ says why when that cannot be.
void TempDir::name_server() {
  PgServer& pg = PgServer::shared();
  if (!pg.available()) {
    // Recorded and not thrown, so a test can ask unavailable() and decide what to do.
    unavailable_ = pg.why();
    return;
  }
  conninfo_ = pg.conninfo();
  schema_ = pg.fresh_schema();
  const ServerPlace place{conninfo_, schema_};
  Status st = PgStore::make_schema(place);
  if (st.ok()) st = name_server_in(path_, place);
  if (!st.ok()) unavailable_ = "the server directory could not be made: " + st.text();
}

void TempDir::reopen() {
  // The old value goes before the new one is made; references taken from data() earlier are no
  // longer valid.
  data_.reset();
  data_ = std::make_unique<DataDirectory>(path_);
}

TempDir::~TempDir() {
  g_innermost = outer_;
  // The data directory is released before its files are removed.
  data_.reset();
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
  // Tests may leave read-only entries behind; make them removable first.
  for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec)) {
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  // The iterator visits only what is inside path_, so the directory itself needs its own call.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace parcelo::testing
