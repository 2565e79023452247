// Escapes for text written into script and JSON literals: "\\uXXXX" forms of
// characters and the backslash escapes of control characters.
//
// Stateless; every function may be called from several threads at once. Text is
// UTF-8; rules that count UTF-16 code units convert at that point.
#pragma once

#include <string>
#include <string_view>

namespace quorlin::TTool {

// Every "\uXXXX" (either letter case) becomes that character; other text stays.
std::string UnicodeDecode(std::string_view text);
// StringFormat, then every character from U+4E00 to U+9FA5 becomes "\uXXXX" with
// upper-case digits; other characters stay as they are.
std::string UnicodeEncode(std::string_view text);
// Escapes text for script literals: BEL, BS, FF, TAB, VT, CR and LF become two
// backslashes and their letter (a b f t v r n), a backslash becomes two, a quotation
// mark and "?" get one backslash in front. The apostrophe stays.
std::string StringFormat(std::string_view text);
// Every UTF-16 code unit, ASCII included, as "\uxxxx" in lower case.
std::string Unicode(std::string_view text);
// Every backslash doubled; nothing else changes.
std::string StringFormatF(std::string_view text);
}  // namespace quorlin::TTool
