// The system clock behind the screen services: today's date and the time
// of day in local time.
#pragma once

#include "screen/terminal.h"

namespace parcelo {

class SystemClock : public Clock {
 public:
  // Day number of today's local date (records/layout.h); 0 outside the
  // years day numbers cover.
  int32_t today() override;
  int32_t seconds_of_day() override;  // local time, 0..86399
  int ms_to_next_second() override;
};

}  // namespace parcelo
