// Tests run on both stores: a suite's fixture makes its TempDir of
// GetParam() and skips when the store is unavailable here, and
//   INSTANTIATE_TEST_SUITE_P(Stores, Suite, kBothStores, store_name);
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace parcelo::testing {

inline const auto kBothStores = ::testing::Values(StoreKind::kSqlite, StoreKind::kServer);

inline std::string store_name(const ::testing::TestParamInfo<StoreKind>& info) {
  return info.param == StoreKind::kServer ? "Server" : "Sqlite";
}

}  // namespace parcelo::testing
