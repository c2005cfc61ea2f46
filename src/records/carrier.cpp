/*
 * Keeps one static array of carrier pointers and returns a lasting view.
 */
#include "records/carrier.h"

namespace parcelo {

std::span<const Carrier* const> carriers() {
  static const Carrier* const all[] = {&federal_express(), &express_mail()};
  return all;
}

}  // namespace parcelo
