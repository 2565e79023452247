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

}  // namespace quorlin
