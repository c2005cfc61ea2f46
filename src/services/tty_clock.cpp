#include "services/tty_clock.h"

#include <time.h>

#include "records/layout.h"

namespace parcelo {
namespace {

struct tm local_now() {
  time_t t = time(nullptr);
  struct tm tm {};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

int32_t SystemClock::today() {
  struct tm tm = local_now();
  return day_number(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

int32_t SystemClock::seconds_of_day() {
  struct tm tm = local_now();
  // A leap second reads as the last second of the day.
  int32_t s = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  return s > 86399 ? 86399 : s;
}

}  // namespace parcelo
