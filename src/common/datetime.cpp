#include "common/datetime.h"

#include <cstdio>
#include <ctime>

namespace quorlin {

namespace {

std::tm LocalParts(TDateTime moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts;
}

}  // namespace

TDateTime Now() {
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

std::string FormatLocal(TDateTime moment, const char* strftime_format) {
  const std::tm parts = LocalParts(moment);
  char buffer[64];
  const size_t n = std::strftime(buffer, sizeof buffer, strftime_format, &parts);
  return std::string(buffer, n);
}

std::string DateTimeToText(TDateTime moment) {
  const std::tm parts = LocalParts(moment);
  const bool midnight = parts.tm_hour == 0 && parts.tm_min == 0 && parts.tm_sec == 0;
  return FormatLocal(moment, midnight ? "%Y-%m-%d" : "%Y-%m-%d %H:%M:%S");
}

std::optional<TDateTime> TextToDateTime(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const std::string s(text);
  int consumed = 0;
  if (s.size() == 10) {
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &consumed) != 3) {
      return std::nullopt;
    }
  } else if (s.size() == 19) {
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                    &second, &consumed) != 6) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  if (consumed != static_cast<int>(s.size()) || month < 1 || month > 12 || day < 1 || day > 31 ||
      hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&parts);
  if (seconds == static_cast<std::time_t>(-1) || parts.tm_mday != day) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace quorlin
