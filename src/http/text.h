// Small byte-text helpers of the HTTP adapter: ASCII letter-case comparisons
// and the UTF-8 check behind "text that is not valid UTF-8 reads as empty".
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorlin {

bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool ContainsNoCase(std::string_view text, std::string_view part);
std::string ToUpperAscii(std::string_view text);
bool IsValidUtf8(std::string_view bytes);
// `bytes` when they are valid UTF-8, "" otherwise.
std::string Utf8OrEmpty(std::string_view bytes);

}  // namespace quorlin
