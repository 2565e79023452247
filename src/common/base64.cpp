/*
 * Converts bytes to padded Base64 and back, three bytes to four characters at a time through a
 * 24-bit group. The text pair wraps the byte pair and puts "?" for whatever is not ASCII, before
 * encoding and after decoding, so only ASCII survives the round trip. Decoding writes bytes as it
 * goes, so after a false return the output may hold a part of the data.
 */
#include "common/base64.h"

#include <cstdint>
#include <utility>

#include "common/text.h"

namespace quorlin {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kBase64Alphabet: letters give 0 to 51, digits 52 to 61, and -1 marks a character
// outside it. "=" is outside too; the decoder handles it before calling here.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Bytes read as ASCII: each byte from 0x80 up becomes "?".
std::string BytesAsAscii(std::string bytes) {
  for (char& c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return bytes;
}

// Text converted to ASCII bytes: each character outside ASCII becomes "?".
std::string TextToAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    // NextCodePoint moves `pos` on by a whole character, so a character of several bytes becomes a
    // single "?".
    const char32_t cp = NextCodePoint(text, pos);
    out += cp < 0x80 ? static_cast<char>(cp) : '?';
  }
  return out;
}

}  // namespace

std::string TTool::Base64Decode(std::string_view text) {
  std::string bytes;
  // Bad text and the encoding of an empty text both give "", so a caller that must tell them apart
  // needs Base64DecodeBytes.
  if (!Base64DecodeBytes(text, bytes)) return {};
  return BytesAsAscii(std::move(bytes));
}

std::string TTool::Base64Encode(std::string_view text) {
  return Base64EncodeBytes(TextToAscii(text));
}

std::string TTool::Base64EncodeBytes(std::string_view bytes) {
  std::string out;
  // Each started group of three counts as four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char keep a byte from 0x80 up from spreading its sign over the other
    // bits. "Man" is 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
    const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                           static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64Alphabet[group >> 18];
    out += kBase64Alphabet[group >> 12 & 0x3F];
    out += kBase64Alphabet[group >> 6 & 0x3F];
    out += kBase64Alphabet[group & 0x3F];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes remain and the missing bits stay zero: "M" gives "TQ==", "Ma" gives "TWE=".
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kBase64Alphabet[group >> 18];
    out += kBase64Alphabet[group >> 12 & 0x3F];
    out += rest == 2 ? kBase64Alphabet[group >> 6 & 0x3F] : '=';
    out += '=';
  }
  return out;
}

bool TTool::Base64DecodeBytes(std::string_view text, std::string& bytes) {
  bytes.clear();
  bytes.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int filled = 0;   // characters in `group`
  int padding = 0;  // "=" seen; only white space may follow the padding
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int value = Base64Value(c);
    // Once a "=" has been seen, a further alphabet character makes the text bad.
    if (value < 0 || padding > 0) return false;
    group = group << 6 | static_cast<uint32_t>(value);
    if (++filled == 4) {
      // Four values of six bits fill exactly 24, so the top byte needs no mask.
      bytes += static_cast<char>(group >> 16);
      bytes += static_cast<char>(group >> 8 & 0xFF);
      bytes += static_cast<char>(group & 0xFF);
      group = 0;
      filled = 0;
    }
  }
  // The final group: 2 or 3 characters (padding optional, but never too much of it).
  if (filled == 1 || (padding > 0 && filled + padding != 4)) return false;
  // Two characters carry 12 bits, one byte and four spare: "TQ" is 19 and 16, 1232 together, and
  // 1232 >> 4 is 77, "M".
  if (filled == 2) {
    bytes += static_cast<char>(group >> 4);
  } else if (filled == 3) {
    // Three characters carry 18 bits: two bytes and two spare bits at the low end.
    bytes += static_cast<char>(group >> 10);
    bytes += static_cast<char>(group >> 2 & 0xFF);
  }
  return true;
}

}  // namespace quorlin
