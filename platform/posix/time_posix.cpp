/*
 * Splits a single wall-clock reading into local calendar fields and milliseconds, so both belong
 * to the same instant.
 */
#include <time.h>

#include "platform/clock.h"

namespace plat {

LocalTime local_time() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  // The fallback date was a Thursday, hence weekday 4 counting from Sunday as 0.
  if (localtime_r(&ts.tv_sec, &tm) == nullptr) return LocalTime{1970, 1, 1, 0, 0, 0, 4, 0};
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     tm.tm_wday, static_cast<int>(ts.tv_nsec / 1000000)};
}

}  // namespace plat
