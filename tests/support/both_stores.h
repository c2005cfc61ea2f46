// Tests run on both stores: a suite's fixture makes its TempDir of
// GetParam() and skips when the store is unavailable here, and
//   INSTANTIATE_TEST_SUITE_P(Stores, Suite, kBothStores, store_name);
// StoreTest is such a fixture with nothing else in it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace parcelo::testing {

inline const auto kBothStores = ::testing::Values(StoreKind::kSqlite, StoreKind::kServer);
// For a suite of a shared fixture whose cases look at what only the SQLite
// files have.
inline const auto kSqliteOnly = ::testing::Values(StoreKind::kSqlite);

inline std::string store_name(const ::testing::TestParamInfo<StoreKind>& info) {
  return info.param == StoreKind::kServer ? "Server" : "Sqlite";
}

// A test's directory on the store of its parameter; skipped, saying why,
// when that store cannot be had here.
class StoreTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  StoreTest() : dir(GetParam()) {}
  void SetUp() override {
    if (!dir.unavailable().empty()) GTEST_SKIP() << dir.unavailable();
  }
  bool sqlite() const { return dir.kind() == StoreKind::kSqlite; }

  TempDir dir;
};

}  // namespace parcelo::testing
