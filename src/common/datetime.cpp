/*
 * Converts moments to and from two text forms: local time for general use and the HTTP date in
 * UTC. Both parsers hold the text against a shape of fixed places before reading a number, so the
 * digit readers meet digits alone; range checks follow, and the C library makes the moment last.
 * DateTimeToText keeps its latest text per thread, so repeated calls within one second format
 * once.
 */
#include "common/datetime.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace quorlin {

namespace {

std::tm LocalParts(TDateTime moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm parts{};
  // localtime_r fills the caller's own struct, where localtime would share one buffer between
  // threads.
  localtime_r(&seconds, &parts);
  return parts;
}

}  // namespace

TDateTime Now() {
  // Cut to whole seconds, since the text forms carry no fractions and a moment should equal itself
  // after a round trip.
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

std::string FormatLocal(TDateTime moment, const char* strftime_format) {
  const std::tm parts = LocalParts(moment);
  char buffer[64];
  // strftime returns 0 when the result does not fit the buffer, which makes the text empty.
  const size_t n = std::strftime(buffer, sizeof buffer, strftime_format, &parts);
  return std::string(buffer, n);
}

std::string DateTimeToText(TDateTime moment) {
  // One cache per thread needs no lock, and the caller receives a copy that later calls do not
  // change.
  thread_local TSecondText texts;
  return texts.Of(moment, [](TDateTime value) {
    const std::tm parts = LocalParts(value);
    // Local midnight drops the time: 2026-12-15 00:00:00 becomes "2026-12-15", which
    // TextToDateTime reads back as the same midnight.
    const bool midnight = parts.tm_hour == 0 && parts.tm_min == 0 && parts.tm_sec == 0;
    return FormatLocal(value, midnight ? "%Y-%m-%d" : "%Y-%m-%d %H:%M:%S");
  });
}

std::string FormatHttpDate(TDateTime moment) {
  // English names whatever the process locale says: the format is fixed.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  // "%.2d" pads to two digits, so day 6 is "06", as the fixed places of ParseHttpDate require.
  // tm_year counts from 1900: 94 is written as 1994.
  const int length = std::snprintf(text, sizeof text, "%s, %.2d %s %d %.2d:%.2d:%.2d GMT",
                                   kDays[utc.tm_wday], utc.tm_mday, kMonths[utc.tm_mon],
                                   utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  // snprintf returns a negative number on failure; that gives an empty text instead of a huge
  // length.
  return std::string(text, static_cast<size_t>(std::max(length, 0)));
}

std::optional<TDateTime> ParseHttpDate(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": every field at a fixed place.
  static constexpr std::string_view kShape = "aaa, dd aaa dddd dd:dd:dd GMT";
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // Equal length comes first, so that the loop and the fixed offsets below stay inside the text.
  if (text.size() != kShape.size()) return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char c = text[i];
    const bool fits = kShape[i] == 'd'   ? c >= '0' && c <= '9'
                      : kShape[i] == 'a' ? std::isalpha(static_cast<unsigned char>(c)) != 0
                                         : c == kShape[i];
    if (!fits) return std::nullopt;
  }
  const auto number = [text](size_t at, size_t digits) {
    int value = 0;
    for (size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  // The position in the joined names gives the month from 0: "Nov" is found at 30, and 30 / 3 is
  // 10. A hit across two names, such as "anF" at 1, is no multiple of three and is refused.
  const size_t month = kMonths.find(text.substr(8, 3));
  if (month == std::string_view::npos || month % 3 != 0) return std::nullopt;
  std::tm utc{};
  utc.tm_mday = number(5, 2);
  utc.tm_mon = static_cast<int>(month / 3);
  utc.tm_year = number(12, 4) - 1900;
  utc.tm_hour = number(17, 2);
  utc.tm_min = number(20, 2);
  utc.tm_sec = number(23, 2);
  // A second of 60 is let through for leap seconds; timegm carries it into the next minute.
  if (utc.tm_mday < 1 || utc.tm_mday > 31 || utc.tm_hour > 23 || utc.tm_min > 59 ||
      utc.tm_sec > 60) {
    return std::nullopt;
  }
  // timegm reads the parts as UTC, where mktime would apply the process's time zone.
  return std::chrono::system_clock::from_time_t(timegm(&utc));
}

std::optional<TDateTime> TextToDateTime(std::string_view text) {
  // Digits at fixed places: "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS", nothing else.
  static constexpr std::string_view kDateShape = "dddd-dd-dd";
  static constexpr std::string_view kDateTimeShape = "dddd-dd-dd dd:dd:dd";
  // The length alone picks the shape, 10 or 19 characters; another length leaves it empty and is
  // refused.
  const std::string_view shape = text.size() == kDateShape.size()       ? kDateShape
                                 : text.size() == kDateTimeShape.size() ? kDateTimeShape
                                                                        : std::string_view();
  if (shape.empty()) return std::nullopt;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return std::nullopt;
  }
  const auto number = [&text](size_t pos, size_t digits) {
    int value = 0;
    for (size_t i = pos; i < pos + digits; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  std::tm parts{};
  parts.tm_year = number(0, 4) - 1900;
  // Months count from 0 here: "12" becomes 11, and "00" becomes -1, which the range check refuses.
  parts.tm_mon = number(5, 2) - 1;
  parts.tm_mday = number(8, 2);
  // A date alone leaves the time at zero, which means local midnight.
  if (shape.size() == kDateTimeShape.size()) {
    parts.tm_hour = number(11, 2);
    parts.tm_min = number(14, 2);
    parts.tm_sec = number(17, 2);
  }
  if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_hour > 23 ||
      parts.tm_min > 59 || parts.tm_sec > 59) {
    return std::nullopt;
  }
  // mktime rewrites `parts`, so the day and month as given are kept for comparison: 2026-02-30
  // comes back as 2 March, and 2 is not 30.
  const int day = parts.tm_mday;
  const int month = parts.tm_mon;
  // -1 lets mktime find out whether summer time applies on that date; a 0 would shift summer
  // moments by an hour.
  parts.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&parts);
  // mktime rolls 30 February over into March: such a date does not exist.
  if (seconds == static_cast<std::time_t>(-1) || parts.tm_mday != day || parts.tm_mon != month) {
    return std::nullopt;
  }
  return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace quorlin
