/*
 * Turns the local time into the seam's LocalTime and formats it in the user's locale. Each
 * formatting call queries the Windows API twice: once for the buffer size, once to fill the
 * buffer. The text is then converted from UTF-16 to UTF-8.
 */
#include "windows/clock_services.h"

#include "windows/wide_text.h"
#include "windows/win32.h"

namespace windows_backend {
namespace {

// Milliseconds and day of week stay 0: the formatting calls here need only the date and clock
// fields.
SYSTEMTIME ToSystemTime(const platform::LocalTime& time) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(time.year);
  st.wMonth = static_cast<WORD>(time.month);
  st.wDay = static_cast<WORD>(time.day);
  st.wHour = static_cast<WORD>(time.hour);
  st.wMinute = static_cast<WORD>(time.minute);
  st.wSecond = static_cast<WORD>(time.second);
  return st;
}

}  // namespace

platform::LocalTime ClockServices::Now() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  // Each WORD field widens to int in declaration order: year, month, day, hour, minute, second.
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

std::string ClockServices::ShortDateText(const platform::LocalTime& time) {
  const SYSTEMTIME st = ToSystemTime(time);
  // With no buffer and a length of 0, the call gives the buffer size in wide characters, counting
  // the terminating NUL.
  const int size =
      GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, nullptr, 0, nullptr);
  // Zero means failure, and the caller then gets empty text.
  if (size <= 0) return {};
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, text.data(), size,
                  nullptr);
  // This drops the terminator: a size of 11 leaves the 10 visible characters.
  text.resize(static_cast<std::size_t>(size) - 1);
  return Narrow(text);
}

std::string ClockServices::LongTimeText(const platform::LocalTime& time) {
  const SYSTEMTIME st = ToSystemTime(time);
  // Without flags the time takes the user's long time format, seconds included.
  const int size = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &st, nullptr, nullptr, 0);
  // As with the date, a failed size query gives empty text.
  if (size <= 0) return {};
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &st, nullptr, text.data(), size);
  // The terminator comes off before the text is narrowed, so the UTF-8 result has no trailing NUL.
  text.resize(static_cast<std::size_t>(size) - 1);
  return Narrow(text);
}

}  // namespace windows_backend
