#include "common/script_text.h"

#include "common/text.h"

namespace quorlin {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

// Appends "\u" and the four hex digits of each UTF-16 code unit of `cp`.
void AppendUnitEscapes(std::string& out, char32_t cp, const char* hex) {
  auto unit = [&](uint32_t u) {
    const char text[6] = {
        '\\', 'u', hex[u >> 12 & 0xF], hex[u >> 8 & 0xF], hex[u >> 4 & 0xF], hex[u & 0xF]};
    out.append(text, sizeof text);
  };
  if (cp < 0x10000) {
    unit(cp);
  } else {
    // Beyond U+FFFF a character needs a surrogate pair. For U+1F600 the offset is 0xF600: its
    // upper bits 0x3D give D83D, its lower ten bits 0x200 give DE00.
    unit(0xD800 + ((cp - 0x10000) >> 10));
    unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
}

// The result of StringFormat's ten replacements for one ASCII character, or null
// when the character stays. Steps 1 to 5 run before the backslash is doubled, so
// their backslash ends up doubled as well.
const char* StringFormatReplacement(unsigned char c) {
  switch (c) {
    case 0x07:
      return "\\\\a";
    case 0x08:
      return "\\\\b";
    case 0x0C:
      return "\\\\f";
    case 0x09:
      return "\\\\t";
    case 0x0B:
      return "\\\\v";
    case '\\':
      return "\\\\";
    case '"':
      return "\\\"";
    case '?':
      return "\\?";
    case 0x0D:
      return "\\\\r";
    case 0x0A:
      return "\\\\n";
    default:
      return nullptr;
  }
}

}  // namespace

std::string TTool::UnicodeDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // HexNumber gives -1 for a short or non-hex tail, so a broken escape is copied byte by byte as
    // it stands.
    const long unit = text.substr(i, 2) == "\\u" ? HexNumber(text, i + 2, 4) : -1;
    if (unit < 0) {
      out += text[i++];
      continue;
    }
    i += 6;
    // Looks ahead without consuming: if no pair forms, the next round decodes this second escape
    // by itself, and a surrogate left alone becomes the replacement character.
    const long low = text.substr(i, 2) == "\\u" ? HexNumber(text, i + 2, 4) : -1;
    if (IsHighSurrogate(unit) && IsLowSurrogate(low)) {
      AppendUtf8Scalar(out, CombineSurrogates(unit, low));
      i += 6;
    } else {
      AppendUtf8Scalar(out, static_cast<char32_t>(unit));
    }
  }
  return out;
}

std::string TTool::UnicodeEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const char* replacement = StringFormatReplacement(c);
      if (replacement != nullptr) {
        out += replacement;
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    size_t next = i;
    const char32_t cp = NextCodePoint(text, next);
    if (cp >= 0x4E00 && cp <= 0x9FA5) {
      AppendUnitEscapes(out, cp, kUpperHex);
    } else {
      // Copies the source bytes, not the decoded value, so an invalid byte passes through
      // unchanged.
      out.append(text.substr(i, next - i));
    }
    i = next;
  }
  return out;
}

std::string TTool::StringFormat(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const char* replacement = StringFormatReplacement(static_cast<unsigned char>(c));
    if (replacement != nullptr) {
      out += replacement;
    } else {
      out += c;
    }
  }
  return out;
}

std::string TTool::Unicode(std::string_view text) {
  std::string out;
  // Six characters per byte is enough: no UTF-8 sequence yields more UTF-16 units than it has
  // bytes.
  out.reserve(text.size() * 6);
  size_t pos = 0;
  while (pos < text.size()) AppendUnitEscapes(out, NextCodePoint(text, pos), kLowerHex);
  return out;
}

std::string TTool::StringFormatF(std::string_view text) {
  return ReplaceAllText(text, "\\", "\\\\");
}

}  // namespace quorlin
