// On Windows the log's local time is the time zone Windows is set to, not the
// C runtime's reading of TZ: a Cygwin or MSYS shell exports TZ values that the
// runtime misreads (Europe/Berlin as UTC, CET-1CEST with US daylight-saving
// dates, JST-9 where Windows is set elsewhere).
#ifdef _WIN32
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <windows.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "platform/system.hpp"

namespace converter::platform {
namespace {

std::string stamp(int year, int month, int day, int hour, int minute, int second) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return text;
}
std::string stamp(const std::tm& t) {
  return stamp(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}
std::string windows_now() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return stamp(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
}

// Sets TZ for the C runtime of this process while it lives, as a shell that
// started the program would have; Windows' own time zone stays as it is.
class RuntimeTz {
 public:
  explicit RuntimeTz(const char* value) {
    if (const char* old = std::getenv("TZ")) m_old = old;
    ::_putenv_s("TZ", value);
    ::_tzset();
  }
  RuntimeTz(const RuntimeTz&) = delete;
  RuntimeTz& operator=(const RuntimeTz&) = delete;
  ~RuntimeTz() {
    ::_putenv_s("TZ", m_old ? m_old->c_str() : "");
    ::_tzset();
  }

 private:
  std::optional<std::string> m_old;
};

constexpr const char* MISREAD_TZ_VALUES[] = {"Europe/Berlin", "JST-9", "CET-1CEST", "UTC0"};

TEST(LocalTime, NowIsWindowsLocalTimeWhateverTzHolds) {
  for (const char* tz : MISREAD_TZ_VALUES) {
    SCOPED_TRACE(tz);
    const RuntimeTz runtime_tz(tz);
    const std::string before = windows_now();
    const std::string ours = stamp(local_time(std::time(nullptr)));
    const std::string after = windows_now();
    EXPECT_LE(before, ours);
    EXPECT_LE(ours, after);
  }
}

// Central European time as Windows describes it: UTC+1, one hour more from
// the last Sunday of March to the last Sunday of October.
bool windows_is_central_european() {
  TIME_ZONE_INFORMATION zone{};
  if (::GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return false;
  const auto last_sunday_of = [](const SYSTEMTIME& date, WORD month) {
    return date.wMonth == month && date.wDay == 5 && date.wDayOfWeek == 0;
  };
  return zone.Bias == -60 && zone.DaylightBias == -60 && zone.StandardBias == 0 &&
         last_sunday_of(zone.DaylightDate, 3) && last_sunday_of(zone.StandardDate, 10);
}

// The daylight-saving dates are Windows' too: with TZ=CET-1CEST the runtime
// would switch on the US dates (second Sunday of March, first of November).
TEST(LocalTime, DaylightSavingFollowsWindowsZoneRules) {
  if (!windows_is_central_european()) {
    GTEST_SKIP() << "the instants below are for Windows set to Central European time "
                    "(the Windows stage runs wine with TZ=Europe/Berlin)";
  }
  struct Case {
    std::time_t utc;
    std::string local;
  };
  const Case cases[] = {
      {1710504000, "2024-03-15 13:00:00"},  // 12:00 UTC, after the US switch
      {1711846799, "2024-03-31 01:59:59"},  // the last second of winter time
      {1711846800, "2024-03-31 03:00:00"},  // 01:00 UTC: summer time begins
      {1719835200, "2024-07-01 14:00:00"},
      {1729990799, "2024-10-27 02:59:59"},  // 00:59:59 UTC, still summer time
      {1729990800, "2024-10-27 02:00:00"},  // 01:00 UTC: winter time again
      {1730462400, "2024-11-01 13:00:00"},  // US summer time still runs
      {1704067200, "2024-01-01 01:00:00"},
  };
  for (const char* tz : MISREAD_TZ_VALUES) {
    const RuntimeTz runtime_tz(tz);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(tz) + " at " + std::to_string(c.utc));
      EXPECT_EQ(stamp(local_time(c.utc)), c.local);
    }
  }
}

TEST(LocalTime, FieldsBesideTheStampAreFilled) {
  // 2024-03-01 is a Friday, the 61st day of a leap year. Noon UTC is the
  // same date in every zone Windows knows.
  const std::tm t = local_time(1709294400);
  EXPECT_EQ(t.tm_mday, 1);
  EXPECT_EQ(t.tm_wday, 5);
  EXPECT_EQ(t.tm_yday, 60);
}

}  // namespace
}  // namespace converter::platform
#endif
