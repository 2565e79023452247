/*
 * Converts URL text between its escaped and plain forms and normalises the slashes in paths.
 * Decoding gathers raw bytes first and checks them as UTF-8 only at the end, because one character
 * may be spread over several "%XX" escapes. Encoding runs one helper over the path and the query
 * separately, as the two treat "+" differently.
 */
#include "common/url_codec.h"

#include <cstring>

#include "common/text.h"

namespace quorlin {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool NeedsUrlEscape(unsigned char c, bool path_part) {
  if (c <= 0x20 || c >= 0x80) return true;
  if (c == '+') return path_part;
  // NUL has already returned above; strchr would otherwise match it against the list's own
  // terminator.
  return std::strchr("*<>#%\"{}|\\^[]`", c) != nullptr;
}

void AppendUrlEncoded(std::string& out, std::string_view part, bool path_part) {
  for (size_t i = 0; i < part.size(); ++i) {
    const auto c = static_cast<unsigned char>(part[i]);
    if (c == '%' && HexNumber(part, i + 1, 2) >= 0) {
      out.append(part.substr(i, 3));
      i += 2;
    } else if (NeedsUrlEscape(c, path_part)) {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

std::string TTool::URLDecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      bytes += text[i++];
      continue;
    }
    const long unit = i + 1 < text.size() && text[i + 1] == 'u' ? HexNumber(text, i + 2, 4) : -1;
    if (unit >= 0) {
      i += 6;
      // A high and a low surrogate in a row stand for one character.
      const long low = text.substr(i, 2) == "%u" ? HexNumber(text, i + 2, 4) : -1;
      // If the second unit is no low surrogate, only the first six characters are consumed and the
      // next round decodes the second escape by itself.
      if (IsHighSurrogate(unit) && IsLowSurrogate(low)) {
        AppendUtf8Scalar(bytes, CombineSurrogates(unit, low));
        i += 6;
      } else {
        AppendUtf8Scalar(bytes, static_cast<char32_t>(unit));
      }
      continue;
    }
    const long byte = HexNumber(text, i + 1, 2);
    if (byte >= 0) bytes += static_cast<char>(byte);
    i += 3;  // a "%" without two hex digits is dropped with the two characters after it
  }
  return Utf8OrReplaced(bytes);
}

std::string TTool::URLEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  const size_t question = text.find('?');
  // Without a "?" the whole text counts as path. "/a+b?c+d" becomes "/a%2Bb?c+d"; a later "?" is
  // not in the escape list and stays.
  AppendUrlEncoded(out, text.substr(0, question), true);
  if (question != std::string_view::npos) {
    out += '?';
    AppendUrlEncoded(out, text.substr(question + 1), false);
  }
  return out;
}

std::string TTool::PathFmt(std::string_view path) {
  std::string s = ReplaceAllText(path, "\\\\", "/");
  s = ReplaceAllText(s, "//", "/");
  return ReplaceAllText(s, "\\", "/");
}

std::string TTool::UrlFmt(std::string_view url) {
  std::string s = ReplaceAllText(url, "\\\\", "/");
  s = ReplaceAllText(s, "//", "/");
  return ReplaceAllText(s, "\\", "/");
}

}  // namespace quorlin
