// A failure of the recipients tool whose text says it all.
#pragma once

#include <string>
#include <utility>

#include "records/status.h"

namespace parcelo::recipients {

inline constexpr int kFailedCode = 1000;

inline Status failure(std::string text) {
  return Status(kFailedCode, std::move(text));
}

}  // namespace parcelo::recipients
