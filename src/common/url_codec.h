// URL text: percent-decoding and -encoding as browsers and older clients write
// it, and the slash forms of file and URL paths.
//
// Stateless; every function may be called from several threads at once.
#pragma once

#include <string>
#include <string_view>

namespace quorlin::TTool {

// "%XX" gives that byte and "%uXXXX" the UTF-8 form of that UTF-16 code unit (a
// high and a low surrogate in a row give one character); "+" stays. A "%" without
// two hex digits after it is dropped together with the two characters after it.
// Other bytes are kept; byte sequences that are not UTF-8 come out as U+FFFD.
std::string URLDecode(std::string_view text);
// Percent-encodes the path part (before the first "?") and the query part apart:
// bytes <= 0x20 or >= 0x80 and * < > # % " { } | \ ^ [ ] ` (and "+" in the path)
// become "%XX" with upper-case digits; a "%" already followed by two hex digits stays.
std::string URLEncode(std::string_view text);
// File paths: "\\" -> "/", "//" -> "/", "\" -> "/" (Linux separator), in that order.
std::string PathFmt(std::string_view path);
// URL paths: "\\" -> "/", "//" -> "/", "\" -> "/", in that order.
std::string UrlFmt(std::string_view url);
}  // namespace quorlin::TTool
