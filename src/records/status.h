// The outcome of an operation as a plain value: a code (0 for success) and
// the text that goes with it (empty for success). Services keep the status
// of their last operation or return it; callers test the codes they expect
// and show the text otherwise.
#pragma once

#include <string>
#include <utility>

namespace parcelo {

struct Status {
  int code = 0;
  std::string text;

  Status() = default;
  Status(int c, std::string t) : code(c), text(std::move(t)) {}

  bool ok() const { return code == 0; }
  void ignore() const {}  // a deliberate ignore: `x.release().ignore();  // why`
};

}  // namespace parcelo
