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

// "%XX" bytes and "%uXXXX" code units decoded; "+" stays. A "%" with non-hex
// characters after it is dropped together with those two characters.
std::string URLDecode(std::string_view text);
std::string URLEncode(std::string_view text);
std::string UnicodeDecode(std::string_view text);
std::string UnicodeEncode(std::string_view text);
std::string Base64Decode(std::string_view text);
std::string Base64Encode(std::string_view text);
// Raw-byte Base64 (RFC 4648, "=" padding, no line breaks); Decode returns false on bad text.
std::string Base64EncodeBytes(std::string_view bytes);
bool Base64DecodeBytes(std::string_view text, std::string& bytes);
// BMP file bytes, Base64 with CR LF after every 76 characters.
std::string BitmapToString(const TPicture& picture);
std::unique_ptr<TPicture> StringToBitmap(std::string_view text);  // nullptr on bad input
std::string StringFormat(std::string_view text);
std::string Unicode(std::string_view text);
std::string StringFormatF(std::string_view text);
// File paths: "\\" -> "/", "//" -> "/", "\" -> "/" (Linux separator).
std::string PathFmt(std::string_view path);
// URL paths: "\\" -> "/", "//" -> "/", "\" -> "/".
std::string UrlFmt(std::string_view url);
// 32 upper-case hex digits of a random version-4 GUID.
std::string GetGUID();
std::string NumToImage(std::string_view code);
// Draws a new 4-character code into `code` and returns its picture string.
std::string getVCode(std::string& code);

}  // namespace TTool

// The directory of the executable, ending with "/".
std::string AppPath();

// The process-wide random source: a uniform integer in [0, bound).
uint32_t RandomBelow(uint32_t bound);

}  // namespace quorlin
