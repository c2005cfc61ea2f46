// Imported text made printable.
#include "recipients/label_text.h"

#include <gtest/gtest.h>

namespace parcelo::recipients {
namespace {

TEST(LabelText, Builds) {
  LabelText t;
  EXPECT_TRUE(t.ok()) << t.error();
}

}  // namespace
}  // namespace parcelo::recipients
