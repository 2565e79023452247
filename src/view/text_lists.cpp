/*
 * Text helpers and a small name/value list that ignore letter case for ASCII letters only. The
 * case functions work byte by byte, so UTF-8 text passes through them intact, and SameText builds
 * on them to compare the names in TNameValueList. That list is searched from the front and keeps
 * its insertion order. SplitDelimited walks the text with one position that it shares with
 * ReadQuoted, which moves it past each quoted item.
 */
#include "view/text_lists.h"

#include <algorithm>

namespace quorlin {

namespace {

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Blanks and control characters (but not NUL, which ends nothing here).
bool IsBlankOrControl(char c) {
  // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and so
  // count as blanks.
  return static_cast<unsigned char>(c) <= ' ';
}

// Reads a double-quoted run starting at text[pos] == '"'; "" stands for one quote.
std::string ReadQuoted(std::string_view text, size_t& pos) {
  std::string item;
  ++pos;
  while (pos < text.size()) {
    if (text[pos] == '"') {
      // A doubled quote is checked before the closing one, so "a""b" reads as a"b.
      if (pos + 1 < text.size() && text[pos + 1] == '"') {
        item += '"';
        pos += 2;
        continue;
      }
      ++pos;
      break;
    }
    item += text[pos++];
  }
  return item;
}

}  // namespace

bool SameText(std::string_view a, std::string_view b) {
  // The size test must come first, as std::equal is given no end for b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiUpper(x) == AsciiUpper(y);
         });
}

// The result has the length of the input, so an offset found in it also fits the original text.
std::string UpperCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), AsciiUpper);
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view TrimText(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

std::string ReplaceAllText(std::string_view text, std::string_view from, std::string_view to) {
  // An empty search text would match at every position without moving start, and the loop would
  // not end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, start)) {
    out.append(text.substr(start, hit - start)).append(to);
    start = hit + from.size();
  }
  out.append(text.substr(start));
  return out;
}

std::string TNameValueList::Get(std::string_view name) const {
  for (const Entry& entry : entries_) {
    if (SameText(entry.first, name)) return entry.second;
  }
  return {};
}

void TNameValueList::Set(std::string_view name, std::string_view value) {
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& entry) { return SameText(entry.first, name); });
  if (value.empty()) {
    if (found != entries_.end()) entries_.erase(found);
  } else if (found != entries_.end()) {
    // The entry keeps its place and its first spelling: setting "id" and then "ID" leaves one
    // entry named "id" with the second value.
    found->second = value;
  } else {
    entries_.emplace_back(name, value);
  }
}

std::vector<std::string> SplitDelimited(std::string_view text, char delimiter) {
  std::vector<std::string> items;
  size_t pos = 0;
  const auto skip_blanks = [&] {
    while (pos < text.size() && IsBlankOrControl(text[pos])) ++pos;
  };
  skip_blanks();
  while (pos < text.size()) {
    if (text[pos] == '"') {
      items.push_back(ReadQuoted(text, pos));
    } else {
      const size_t start = pos;
      while (pos < text.size() && !IsBlankOrControl(text[pos]) && text[pos] != delimiter) ++pos;
      items.emplace_back(text.substr(start, pos - start));
    }
    skip_blanks();
    if (pos < text.size() && text[pos] == delimiter) {
      // A delimiter at the very end still opens an empty item: "a," gives "a" and "", just as
      // "a,,b" gives "a", "" and "b".
      if (pos + 1 == text.size()) items.emplace_back();
      ++pos;
      skip_blanks();
    }
  }
  return items;
}

}  // namespace quorlin
