/*
 * Turns the C library's clock into platform::LocalTime values and formats them as the short date
 * (%x) and long time (%X) of the user's regional time settings. The constructor settles the locale
 * once, Now reads the wall clock, and each text method goes through its own one-entry cache, so
 * repeated calls for the same second reuse the text already made.
 */
#include "linux/program/clock_services.h"

#include <ctime>
#include <exception>
#include <iomanip>
#include <sstream>

namespace linux_backend {
namespace {

std::locale TimeLocale() {
  try {
    // Everything follows the classic "C" locale except the time category, which comes from the
    // environment's locale; std::locale("") throws for a name the system does not know.
    return std::locale(std::locale::classic(), std::locale(""), std::locale::time);
  } catch (const std::exception&) {
    return std::locale::classic();  // an unknown locale name in the environment
  }
}

std::string FormatTime(const std::locale& locale, const platform::LocalTime& time,
                       const char* pattern) {
  std::tm tm{};
  tm.tm_year = time.year - 1900;
  tm.tm_mon = time.month - 1;
  tm.tm_mday = time.day;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  // -1 lets mktime decide whether daylight saving applies.
  tm.tm_isdst = -1;
  // mktime rewrites the struct it is given, so it works on a copy and only the weekday and day of
  // the year are taken from it; when it fails both stay 0.
  std::tm normalised = tm;
  if (std::mktime(&normalised) != static_cast<std::time_t>(-1)) {
    tm.tm_wday = normalised.tm_wday;  // some regional date forms name the weekday
    tm.tm_yday = normalised.tm_yday;
  }
  std::ostringstream out;
  out.imbue(locale);
  out << std::put_time(&tm, pattern);
  return out.str();
}

}  // namespace

ClockServices::ClockServices() : timeLocale_(TimeLocale()) {}

platform::LocalTime ClockServices::Now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // If localtime_r fails, tm stays zeroed and the result is year 1900, month 1, day 0.
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

const std::string& ClockServices::Formatted(TimeText& cache, const platform::LocalTime& time,
                                            const char* pattern) {
  // An empty optional never equals a time, so the first call always formats; the pattern is not
  // compared, which holds because each cache is used with one pattern only.
  if (cache.time != time) {
    cache.text = FormatTime(timeLocale_, time, pattern);
    cache.time = time;
  }
  return cache.text;
}

std::string ClockServices::ShortDateText(const platform::LocalTime& time) {
  return Formatted(shortDate_, time, "%x");
}

std::string ClockServices::LongTimeText(const platform::LocalTime& time) {
  return Formatted(longTime_, time, "%X");
}

}  // namespace linux_backend
