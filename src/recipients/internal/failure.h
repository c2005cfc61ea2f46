// A failure of the recipients tool whose text says it all.
#pragma once

#include <string>
#include <utility>

#include "records/status.h"

namespace parcelo::recipients {

inline Status failure(std::string text) {
  return Status::failed(std::move(text));
}

}  // namespace parcelo::recipients
