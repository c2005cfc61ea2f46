// Control bytes in a text field (the options' printer codes take them
// through literal next, a zero byte included) are stored and read back
// byte for byte on both stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recfile/record_file.h"
#include "support/both_stores.h"
#include "support/expect_ok.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"

namespace parcelo {
namespace {

using testing::StoreKind;
using testing::TempDir;

class ControlBytesTest : public ::testing::TestWithParam<StoreKind> {};

// Each value with the hex of its column as the server keeps it: a zero
// byte as 01 01 and a byte 01 as 01 02, nothing else changed.
TEST_P(ControlBytesTest, PrinterCodesComeBackByteForByte) {
  const struct {
    std::string code;
    const char* server_hex;
  } cases[] = {
      {std::string("\x1B&k\0S", 5), "1b266b010153"},
      {std::string("\0", 1), "0101"},
      {std::string("\x1B(\0\0\x05", 5),
       "1b2801010101"
       "05"},
      {std::string("\x01\x01\x02", 3), "0102010202"},
      {std::string("\x1B\x82\x01", 3), "1bc3a90102"},
      {std::string("A\0 B\0", 5), "41010120420101"},
  };
  TempDir dir(GetParam());
  if (!dir.unavailable().empty()) GTEST_SKIP() << dir.unavailable();
  ASSERT_OK(install_data_file(dir.data(), fed_ctl_file()));
  Record rec(fed_ctl_file());
  DataFile ctl(dir.data(), fed_ctl_file(), rec);
  ASSERT_OK(ctl.share());
  rec.clear();
  ASSERT_OK(ctl.add());
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.code));
    ASSERT_OK(ctl.get(1));
    const std::string before = rec.image();
    rec.set(Ctl::PRN_10CPI, c.code);
    rec.set(Ctl::PRN_UNCOMP, c.code + "\x1B");
    const std::string image = rec.image();
    bool changed = false;
    EXPECT_OK(ctl.compare_and_put(1, before, changed));
    EXPECT_FALSE(changed);
    rec.clear();
    ASSERT_OK(ctl.get(1));
    EXPECT_EQ(rec.image(), image);
    if (GetParam() == StoreKind::kServer) {
      EXPECT_EQ(testing::PgServer::shared().query(
                    "SELECT encode(convert_to(prn_10cpi, 'UTF8'), 'hex') FROM " + dir.schema() +
                    ".fed_ctl"),
                c.server_hex);
    }
  }
  if (GetParam() == StoreKind::kServer) {
    // Another tool's lone 01, and a 01 before another byte, stay as they are.
    ASSERT_EQ(testing::PgServer::shared().query("UPDATE " + dir.schema() +
                                                ".fed_ctl SET prn_10cpi = E'\\x01A\\x01'"),
              "");
    ASSERT_OK(ctl.get(1));
    EXPECT_EQ(rec.get(Ctl::PRN_10CPI), std::string("\x01"
                                                   "A\x01       ",
                                                   10));
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, ControlBytesTest, testing::kBothStores, testing::store_name);

}  // namespace
}  // namespace parcelo
