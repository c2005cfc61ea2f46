// EXPECT_OK / ASSERT_OK: the call succeeded; a failure shows its code and text.
#pragma once

#include <gtest/gtest.h>

#include "records/status.h"

namespace parcelo::testing {

inline ::testing::AssertionResult IsOk(const char* call, const Status& st) {
  if (st.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << call << " gave " << st;
}

}  // namespace parcelo::testing

#define EXPECT_OK(call) EXPECT_PRED_FORMAT1(::parcelo::testing::IsOk, call)
#define ASSERT_OK(call) ASSERT_PRED_FORMAT1(::parcelo::testing::IsOk, call)
