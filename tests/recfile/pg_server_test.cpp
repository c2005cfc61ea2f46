// The private server the server-store tests run against.
#include "support/pg_server.h"

#include <gtest/gtest.h>

namespace parcelo::testing {
namespace {

TEST(PgServerTest, AnswersOnItsSocketAloneAndComesBackAfterARestart) {
  PgServer& pg = PgServer::shared();
  if (!pg.available()) GTEST_SKIP() << pg.why();
  EXPECT_EQ(pg.query("SELECT 1"), "1");
  EXPECT_EQ(pg.query("SHOW listen_addresses"), "");  // no TCP
  EXPECT_EQ(pg.query("SHOW server_encoding"), "UTF8");
  ASSERT_TRUE(pg.restart()) << pg.why();
  EXPECT_EQ(pg.query("SELECT 2"), "2");
  EXPECT_NE(pg.fresh_schema(), pg.fresh_schema());
}

}  // namespace
}  // namespace parcelo::testing
