// Text and image tools: URL and Unicode escaping, Base64, script-text escaping,
// path forms, GUID text, and the verification-code picture.
//
// Every operation is a free-standing function without state; all may be called
// from several threads at once. The verification code draws from the one
// process-wide random source (seeded once at start-up, guarded by a lock).
// Text is UTF-8; rules that count UTF-16 code units convert at that point.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin {

// A raster picture, 24-bit RGB, rows top to bottom.
struct TPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes
};

namespace TTool {

// "%XX" gives that byte and "%uXXXX" the UTF-8 form of that UTF-16 code unit (a
// high and a low surrogate in a row give one character); "+" stays. A "%" without
// two hex digits after it is dropped together with the two characters after it.
// Other bytes are kept; byte sequences that are not UTF-8 come out as U+FFFD.
std::string URLDecode(std::string_view text);
// Percent-encodes the path part (before the first "?") and the query part apart:
// bytes <= 0x20 or >= 0x80 and * < > # % " { } | \ ^ [ ] ` (and "+" in the path)
// become "%XX" with upper-case digits; a "%" already followed by two hex digits stays.
std::string URLEncode(std::string_view text);
// Every "\uXXXX" (either letter case) becomes that character; other text stays.
std::string UnicodeDecode(std::string_view text);
// StringFormat, then every character from U+4E00 to U+9FA5 becomes "\uXXXX" with
// upper-case digits; other characters stay as they are.
std::string UnicodeEncode(std::string_view text);
// Text as ASCII (each other character becomes "?") in padded Base64, no line
// breaks; Decode reads the bytes back as ASCII and gives "" for text that is not Base64.
std::string Base64Decode(std::string_view text);
std::string Base64Encode(std::string_view text);
// Raw-byte Base64 (RFC 4648, "=" padding, no line breaks). Decode skips line breaks
// and blanks, accepts missing padding and returns false on any other bad text.
std::string Base64EncodeBytes(std::string_view bytes);
bool Base64DecodeBytes(std::string_view text, std::string& bytes);
// The picture as a 24-bit BMP file in Base64 with CR LF after every 76 characters.
std::string BitmapToString(const TPicture& picture);
// Reads BitmapToString's text (any uncompressed 24- or 32-bit BMP); nullptr for
// text that is not Base64 or bytes that are not such a picture.
std::unique_ptr<TPicture> StringToBitmap(std::string_view text);
// Escapes text for script literals: BEL, BS, FF, TAB, VT, CR and LF become two
// backslashes and their letter (a b f t v r n), a backslash becomes two, a quotation
// mark and "?" get one backslash in front. The apostrophe stays.
std::string StringFormat(std::string_view text);
// Every UTF-16 code unit, ASCII included, as "\uxxxx" in lower case.
std::string Unicode(std::string_view text);
// Every backslash doubled; nothing else changes.
std::string StringFormatF(std::string_view text);
// File paths: "\\" -> "/", "//" -> "/", "\" -> "/" (Linux separator), in that order.
std::string PathFmt(std::string_view path);
// URL paths: "\\" -> "/", "//" -> "/", "\" -> "/", in that order.
std::string UrlFmt(std::string_view url);
// 32 upper-case hex digits of a random version-4 GUID.
std::string GetGUID();
// The 90x35 verification picture of `code` (BitmapToString form): white with a
// black border, each character drawn in black or a shade of red, 24 to 28 pixels
// high, at x = 15 * position. An empty code gives a plain white picture.
// Throws std::runtime_error when the code font cannot be loaded.
std::string NumToImage(std::string_view code);
// Draws a new 4-character code (digits and letters, each equally likely) into
// `code` and returns its picture string.
std::string getVCode(std::string& code);

}  // namespace TTool

// The directory of the executable, ending with "/".
std::string AppPath();

// Every two-character sequence backslash-r becomes CR and backslash-n becomes LF:
// peers that escape line breaks once too often send them that way.
std::string DecodeLineBreakEscapes(std::string_view text);

// The process-wide random source: a uniform integer in [0, bound).
uint32_t RandomBelow(uint32_t bound);

}  // namespace quorlin
