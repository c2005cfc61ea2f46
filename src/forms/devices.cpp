/*
 * Recognises the standard printer's name, ignoring case and surrounding blanks.
 */
#include "forms/devices.h"

#include "records/text.h"

namespace parcelo {

bool names_standard_printer(std::string_view name) {
  return equal_ignoring_case(trim(name), "PRN");
}

}  // namespace parcelo
