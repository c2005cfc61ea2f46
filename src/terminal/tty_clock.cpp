#include "terminal/tty_clock.h"

#include <time.h>

#include "records/layout.h"

namespace parcelo {
namespace {

// One source for the seconds and the wait for the next one, so that a wake
// at the turn of a second reads the new second.
struct timespec real_now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

struct tm local_now() {
  time_t t = real_now().tv_sec;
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

int SystemClock::ms_to_next_second() {
  // A millisecond over, so that the poll does not end just short of it.
  const long ms = real_now().tv_nsec / 1000000;
  return static_cast<int>(1000 - ms) + 1;
}

}  // namespace parcelo
