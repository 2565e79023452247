/*
 * Compares, trims, quotes, escapes and converts text without keeping state between calls.
 * Validation, log escaping and the conversions from UTF-8 rest on one strict decoder,
 * DecodeUtf8At, so they agree on which bytes form a character. They differ in what they do with a
 * bad byte: refuse the text, escape the byte or put the replacement character in its place.
 * Writing goes through AppendUtf8, which checks nothing, so callers with doubtful code points must
 * filter surrogates first.
 */
#include "common/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quorlin {

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Header and cookie names are mostly compared with their own spelling.
  if (a == b) return true;
  // The size check above is needed here, as this form of std::equal reads as many characters from
  // b as a has.
  return std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), AsciiUpper);
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// The result points into the caller's text and must not outlive it. Text with nothing but blanks
// gives an empty view.
std::string_view TrimText(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

std::string ReplaceAllText(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern would be found at every position without moving start, and the loop would
  // never end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, start)) {
    out.append(text.substr(start, hit - start)).append(to);
    // The search resumes behind the match in the source, so inserted text is not searched:
    // replacing "aa" by "b" in "aaa" gives "ba".
    start = hit + from.size();
  }
  out.append(text.substr(start));
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  const auto found = std::search(text.begin(), text.end(), part.begin(), part.end(),
                                 [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
  // An empty part in an empty text also makes the search return end(), hence the second test.
  return found != text.end() || part.empty();
}

bool IsBlank(std::string_view text) {
  return TrimText(text).empty();
}

namespace {
// `text` between two `quote`s, every `quote` inside doubled.
std::string QuotedWith(std::string_view text, char quote) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += quote;
  for (const char c : text) {
    // With an apostrophe as the quote, O'Brien becomes 'O''Brien'.
    if (c == quote) quoted += quote;
    quoted += c;
  }
  quoted += quote;
  return quoted;
}
}  // namespace

std::string QuotedSQL(std::string_view value) {
  return QuotedWith(value, '\'');
}

std::string QuotedIdentifier(std::string_view name, char quote) {
  return QuotedWith(name, quote);
}

// Encodes whatever it is given, surrogates included. U+20AC takes the three-byte branch: 0x20AC
// splits into 0x2, 0x02 and 0x2C, giving E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// The length of the valid UTF-8 sequence starting at `bytes[at]`, its code
// point in `code`; 0 when the bytes there are not one (overlong forms,
// surrogates and code points beyond U+10FFFF are not UTF-8).
size_t DecodeUtf8At(std::string_view bytes, size_t at, uint32_t& code) {
  // The caller must ensure that `at` lies inside the text.
  const auto lead = static_cast<uint8_t>(bytes[at]);
  code = lead;
  if (lead < 0x80) return 1;
  size_t length = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<uint8_t>(bytes[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // The smallest code point that needs each length, indexed by length. C0 AF decodes to 0x2F,
  // below 0x80, so it is refused as overlong.
  static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

size_t Utf8SequenceAt(std::string_view bytes, size_t at) {
  uint32_t code = 0;
  return DecodeUtf8At(bytes, at, code);
}

void AppendEscapedByte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  switch (byte) {
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
  }
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  // Most text is ASCII: eight bytes at a time while no byte has its top bit.
  constexpr uint64_t kTopBits = 0x8080808080808080ULL;
  size_t i = 0;
  for (uint64_t word = 0; i + sizeof word <= bytes.size(); i += sizeof word) {
    std::memcpy(&word, bytes.data() + i, sizeof word);
    // Leaves i at the start of this word. The loop below then checks the rest byte by byte and
    // also handles a tail shorter than eight bytes.
    if ((word & kTopBits) != 0) break;
  }
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t length = Utf8SequenceAt(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

namespace {

// Appends EscapeForLog's text of `text` to `out`; with `quoted` a quote or
// backslash gets a backslash before it.
void AppendLogText(std::string& out, std::string_view text, size_t max_bytes, bool quoted) {
  out.reserve(out.size() + std::min(text.size(), max_bytes) + 16);
  size_t i = 0;
  while (i < text.size()) {
    const size_t length = Utf8SequenceAt(text, i);
    // The limit counts source bytes, not the longer escaped output, and a character that would
    // cross it is left out whole. With a limit of 4, "abc" followed by a three-byte character
    // stops after "abc" and reports 6 bytes.
    if (i + std::max<size_t>(length, 1) > max_bytes) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    // An invalid sequence is escaped one byte at a time, so valid text right after a bad byte is
    // still recognised.
    if (length == 0 || byte < 0x20 || byte == 0x7F) {
      AppendEscapedByte(out, byte);
      ++i;
    } else if (quoted && (byte == '"' || byte == '\\')) {
      out += '\\';
      out += static_cast<char>(byte);
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  if (i < text.size()) {
    out += "...[cut, ";
    out += std::to_string(text.size());
    out += " bytes]";
  }
}

}  // namespace

std::string EscapeForLog(std::string_view text, size_t max_bytes) {
  std::string out;
  AppendLogText(out, text, max_bytes, false);
  return out;
}

void AppendForQuotedLog(std::string& out, std::string_view text, size_t max_bytes) {
  AppendLogText(out, text, max_bytes, true);
}

// All or nothing: a single bad byte empties the whole result, unlike Utf8OrReplaced, which keeps
// the valid parts.
std::string Utf8OrEmpty(std::string_view bytes) {
  return IsValidUtf8(bytes) ? std::string(bytes) : std::string();
}

char32_t NextCodePoint(std::string_view text, size_t& pos) {
  uint32_t code = 0;
  const size_t length = DecodeUtf8At(text, pos, code);
  if (length == 0) {
    // Moving on by one byte keeps callers' loops advancing. A sequence cut short after E2 82
    // therefore yields two replacement characters.
    ++pos;
    return kReplacementCharacter;
  }
  pos += length;
  return code;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string units;
  // Enough for the whole result, since no sequence produces more units than it has bytes.
  units.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t code = NextCodePoint(text, pos);
    if (code >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(code);
    }
  }
  return units;
}

std::string Utf16ToUtf8(std::u16string_view units) {
  std::string text;
  text.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t code = units[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // The increment consumes the low surrogate as well. D83D DE00 gives 0x10000 + 0xF400 + 0x200
      // = U+1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    AppendUtf8(text, code);
  }
  return text;
}

size_t Utf8Characters(std::string_view text) {
  // Counts the bytes that are not continuation bytes, one per character in valid UTF-8. Nothing is
  // validated, so a stray continuation byte adds nothing.
  return static_cast<size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool IsDigits(std::string_view text) {
  // The empty test is needed because all_of is true for an empty range.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

long HexNumber(std::string_view text, size_t pos, size_t digits) {
  // Exactly `digits` digits must be present. The result -1 cannot be confused with a parsed zero,
  // and UnicodeDecode relies on it to tell text from escapes.
  if (pos + digits > text.size()) return -1;
  long value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int digit = HexDigitValue(text[pos + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

void AppendUtf8Scalar(std::string& out, char32_t cp) {
  // Surrogates are not characters by themselves, and encoding one would produce bytes that
  // IsValidUtf8 refuses.
  AppendUtf8(out, cp >= 0xD800 && cp <= 0xDFFF ? kReplacementCharacter : cp);
}

std::string Utf8OrReplaced(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) AppendUtf8Scalar(out, NextCodePoint(bytes, pos));
  return out;
}

std::string DecodeLineBreakEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end or before another letter is copied as it is.
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      out += text[i + 1] == 'r' ? '\r' : '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace quorlin
