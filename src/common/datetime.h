// Date-time values and their one text form, used wherever a moment travels as
// text (JSON SetD/GetD, session expiry, token times, result-set dates).
//
// The text form is local time "YYYY-MM-DD HH:MM:SS"; a moment at exactly local
// midnight is written as the date alone. Parsing accepts both forms.
// All functions are safe to call from several threads at once.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorlin {

// A moment, to the second. The zero value (the epoch) stands for "no date".
using TDateTime = std::chrono::system_clock::time_point;

TDateTime Now();
std::string DateTimeToText(TDateTime moment);
// Accepts "YYYY-MM-DD HH:MM:SS" and "YYYY-MM-DD"; nullopt for any other text.
std::optional<TDateTime> TextToDateTime(std::string_view text);

// Local-time renderings used by the log and file names: "yyyy-MM-dd hh:mm:ss", "yyyyMMdd".
std::string FormatLocal(TDateTime moment, const char* strftime_format);

// The HTTP date of a moment, in UTC: "Tue, 15 Dec 2026 12:00:00 GMT".
std::string FormatHttpDate(TDateTime moment);
// Reads the HTTP date form FormatHttpDate writes (IMF-fixdate); nullopt for
// any other text, the obsolete forms included.
std::optional<TDateTime> ParseHttpDate(std::string_view text);

// One text per second: a server formats the same second again and again
// (Date headers, cookie and session expiries), so a cache of this kind, kept
// per thread, formats a second once and then hands out that text. Not shared
// between threads.
class TSecondText {
 public:
  // The text of `moment`'s second; `format(moment)` makes it when that second
  // differs from the one held.
  template <class Format>
  const std::string& Of(TDateTime moment, Format format) {
    const auto second = std::chrono::time_point_cast<std::chrono::seconds>(moment);
    if (second_ != second) {
      text_ = format(moment);
      second_ = second;
    }
    return text_;
  }

 private:
  std::optional<std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>> second_;
  std::string text_;
};

}  // namespace quorlin
