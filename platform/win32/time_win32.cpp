// Local time from the system clock, in the time zone Windows is set to.
#include <windows.h>

#include "platform/clock.h"

namespace plat {

LocalTime local_time() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wDayOfWeek, st.wMilliseconds};
}

}  // namespace plat
