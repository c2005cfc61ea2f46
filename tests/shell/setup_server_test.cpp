// The installer with a server: the schema made there with the initial
// options (or an existing directory's files copied up, numbers kept), and
// a FED_CTL.DAT in the directory that names it.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "recfile/pg_store.h"
#include "recfile/record_file.h"
#include "recfile/server_place.h"
#include "shell/shell_fixture.h"
#include "support/expect_ok.h"
#include "support/pg_server.h"

namespace parcelo::testing {
namespace {

namespace fs = std::filesystem;

int setup(const std::string& args) {
  const int rc = std::system(("'" PARCELO_SETUP_BINARY "' " + args + " >setup.log 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Record number and image of every record of `def` on the server, in key order.
std::vector<std::pair<int64_t, std::string>> on_server(PgStore& s, const FileDef& def) {
  Record rec(def);
  PgFile f(s, def, rec);
  std::vector<std::pair<int64_t, std::string>> out;
  EXPECT_OK(f.share());
  for (f.set_start(); f.next().ok();) out.emplace_back(f.pointer(), rec.image());
  return out;
}

class ServerInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pg.available()) GTEST_SKIP() << pg.why();
    place = {pg.conninfo(), pg.fresh_schema()};
  }
  std::string server_args() const {
    return "--server '" + place.conninfo + "' --schema " + place.schema;
  }
  PgServer& pg = PgServer::shared();
  ServerPlace place;
  TempDir dir;
};

TEST_F(ServerInstaller, MakesTheSchemaWithTheOptionsAndAnOptionsFileNamingIt) {
  ASSERT_EQ(setup("data --demo " + server_args()), 0) << read_file(dir / "setup.log");
  std::optional<ServerPlace> named;
  ASSERT_OK(read_server_place(dir / "data" / "FED_CTL.DAT", named));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->conninfo, place.conninfo);
  EXPECT_EQ(named->schema, place.schema);
  EXPECT_TRUE(fs::exists(dir / "data" / "Parcel01.hlp"));
  EXPECT_FALSE(fs::exists(dir / "data" / "FED_TO.DAT"));
  std::unique_ptr<PgStore> s;
  ASSERT_OK(PgStore::open(place, s));
  const auto options = on_server(*s, fed_ctl_file());
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].first, 1);
  Record ctl(fed_ctl_file());
  ctl.set_image(options[0].second);
  EXPECT_EQ(ctl.trimmed(Ctl::DEVICE), "LBLS");
  EXPECT_EQ(on_server(*s, fed_to_file()).size(), 8u);
  // A second run finds the schema there and changes nothing.
  EXPECT_EQ(setup("again " + server_args()), 1);
  EXPECT_NE(read_file(dir / "setup.log").find("already"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "again" / "FED_CTL.DAT"));
}

// The recipients tool works on the directory's server through its
// FED_CTL.DAT, imports included (one transaction, duplicates skipped).
TEST_F(ServerInstaller, RecipientsToolReadsAndWritesTheServer) {
  ASSERT_EQ(setup("data --demo " + server_args()), 0) << read_file(dir / "setup.log");
  // The tool works in the directory it is started in.
  auto run = [](const std::string& args) {
    const int rc = std::system(
        ("cd data && '" PARCELO_RECIPIENTS_BINARY "' " + args + " >../out 2>../err").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  ASSERT_EQ(run("export"), 0) << read_file("err");
  const std::string csv = read_file("out");
  EXPECT_NE(csv.find("Abel Okafor"), std::string::npos) << csv;
  EXPECT_NE(csv.find("Henry Osei"), std::string::npos) << csv;
  // The first recipient again (a duplicate) and under a new name.
  const size_t header = csv.find('\n') + 1, first = csv.find('\n', header) + 1;
  std::string renamed = csv.substr(header, first - header);
  renamed.replace(renamed.find("Abel Okafor"), 11, "Zora Quist");
  write_file(dir / "data" / "new.csv", csv.substr(0, first) + renamed);
  ASSERT_EQ(run("import new.csv"), 0) << read_file("err") << read_file("out");
  std::unique_ptr<PgStore> s;
  ASSERT_OK(PgStore::open(place, s));
  EXPECT_EQ(on_server(*s, fed_to_file()).size(), 9u) << read_file("out");
}

TEST_F(ServerInstaller, CopiesADirectoryUpWithItsRecordNumbersAndLeavesItAsItWas) {
  ASSERT_EQ(setup("old --demo"), 0) << read_file(dir / "setup.log");
  {
    DataDirectory old(dir / "old");
    Record rec(fed_to_file());
    DataFile f(old, fed_to_file(), rec);
    ASSERT_OK(f.share());
    ASSERT_OK(f.get(3));
    ASSERT_OK(f.remove());  // a gap in the numbers
  }
  std::vector<std::string> before;
  for (const auto& e : fs::directory_iterator(dir / "old")) before.push_back(read_file(e.path()));
  ASSERT_EQ(setup("new " + server_args() + " --copy old"), 0) << read_file(dir / "setup.log");
  std::vector<std::string> after;
  for (const auto& e : fs::directory_iterator(dir / "old")) after.push_back(read_file(e.path()));
  EXPECT_EQ(after, before);

  std::unique_ptr<PgStore> s;
  ASSERT_OK(PgStore::open(place, s));
  DataDirectory old(dir / "old");
  for (const FileDef* def : {&fed_to_file(), &fed_ctl_file(), &fed_from_file()}) {
    Record rec(*def);
    DataFile f(old, *def, rec);
    ASSERT_OK(f.share());
    std::vector<std::pair<int64_t, std::string>> local;
    for (f.set_start(); f.next().ok();) local.emplace_back(f.pointer(), rec.image());
    EXPECT_EQ(on_server(*s, *def), local) << def->dos_name;
  }
  // New recipients are numbered above the copied ones.
  Record rec(fed_to_file());
  PgFile f(*s, fed_to_file(), rec);
  ASSERT_OK(f.share());
  rec.clear();
  ASSERT_OK(f.add());
  EXPECT_EQ(f.pointer(), 9);
}

TEST_F(ServerInstaller, RefusesAPasswordAndMakesNothing) {
  ASSERT_EQ(setup("data --server 'host=/x password=secret' --schema s"), 1);
  EXPECT_NE(read_file(dir / "setup.log").find("password"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "data" / "FED_CTL.DAT"));
  EXPECT_EQ(setup("data --schema s"), 2);  // a schema without a server
  EXPECT_EQ(setup("data --server 'dbname=x' --schema 'a;b'"), 1);
  EXPECT_NE(read_file(dir / "setup.log").find("schema name"), std::string::npos);
}

}  // namespace
}  // namespace parcelo::testing
