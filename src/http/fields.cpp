/*
 * Turns raw field text into name-value entries and back. One scanner finds the raw parts for both
 * SplitFields and FindFieldValue, which must agree on what counts as a part and on decoding it
 * before looking for its "=". The pair functions work the other way round: they cut at "&" and "="
 * first and decode afterwards, so an escaped separator stays data there. Decoding lets malformed
 * escapes through, and a separate check tells whether a text holds any.
 */
#include "http/fields.h"

#include <algorithm>
#include <array>

#include "common/text.h"

namespace quorlin {

TTooManyFields::TTooManyFields(size_t limit)
    : std::runtime_error("more than " + std::to_string(limit) + " fields in one list"),
      limit_(limit) {}

int TFieldList::IndexOfName(std::string_view name) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (SameText(entries_[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

std::string TFieldList::Values(std::string_view name) const {
  const int index = IndexOfName(name);
  return index < 0 ? std::string() : entries_[index].value;
}

bool TFieldList::Contains(std::string_view name) const {
  return IndexOfName(name) >= 0;
}

void TFieldList::Add(std::string name, std::string value) {
  // Most lists (an answer's own headers, a cookie) hold a few entries: room
  // for four at once rather than growing one, two, four.
  if (entries_.capacity() == 0) entries_.reserve(4);
  entries_.push_back({std::move(name), std::move(value)});
}

// Acts on the first entry of that name only: with a=1 and a=2 in the list, an empty value leaves
// a=2.
void TFieldList::SetValue(std::string_view name, std::string_view value) {
  const int index = IndexOfName(name);
  if (value.empty()) {
    if (index >= 0) entries_.erase(entries_.begin() + index);
  } else if (index >= 0) {
    entries_[index].value = value;
  } else {
    Add(std::string(name), std::string(value));
  }
}

namespace {

// ASCII letters and digits only, whatever the process locale says of other bytes.
bool IsUnreserved(unsigned char c) {
  // Built at compile time. The index is an unsigned char, so 256 entries cover every value it can
  // have.
  static constexpr std::array<bool, 256> kUnreserved = [] {
    std::array<bool, 256> table{};
    for (int b = '0'; b <= '9'; ++b) table[b] = true;
    for (int b = 'a'; b <= 'z'; ++b) table[b] = true;
    for (int b = 'A'; b <= 'Z'; ++b) table[b] = true;
    for (const char b : std::string_view("-_.~")) table[static_cast<unsigned char>(b)] = true;
    return table;
  }();
  return kUnreserved[c];
}

}  // namespace

std::optional<int64_t> ParseContentLength(std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  int64_t length = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;  // from_chars would take a '-'
    const int digit = c - '0';
    // Tested before multiplying, because signed overflow is undefined. With 922337203685477580
    // read so far, a 7 gives exactly the int64 maximum and passes; for an 8 the bound drops to
    // 922337203685477579 and the text is refused.
    if (length > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
    length = length * 10 + digit;
  }
  return length;
}

std::string PercentDecode(std::string_view text, bool plus_is_blank) {
  std::string out;
  // Decoding never lengthens the text, so this room is enough.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text: a "%4" at its end is copied as it is.
    if (c == '%' && i + 2 < text.size()) {
      const int high = HexDigitValue(text[i + 1]);
      const int low = HexDigitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        // With the loop's own step this passes all three characters, so a decoded "%" is not read
        // again: "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_blank && c == '+' ? ' ' : c);
  }
  return out;
}

bool HasOnlyValidPercentEscapes(std::string_view text) {
  for (size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1)) {
    if (at + 2 >= text.size() || HexDigitValue(text[at + 1]) < 0 ||
        HexDigitValue(text[at + 2]) < 0) {
      return false;
    }
  }
  return true;
}

std::string PercentEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  AppendPercentEncoded(out, bytes);
  return out;
}

void AppendPercentEncoded(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t i = 0;
  while (i < bytes.size()) {
    // A run of bytes that stay as they are (most names and values are one) goes in one append.
    const size_t run_start = i;
    while (i < bytes.size() && IsUnreserved(static_cast<unsigned char>(bytes[i]))) ++i;
    out.append(bytes.data() + run_start, i - run_start);
    // The text ended in a plain run, so no byte is left to escape.
    if (i == bytes.size()) break;
    const auto byte = static_cast<unsigned char>(bytes[i++]);
    // The byte 0xE9 has the halves 14 and 9 and becomes "%E9".
    const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
    out.append(escaped, sizeof escaped);
  }
}

std::vector<std::pair<std::string, std::string>> DecodeUrlPairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view part = text.substr(0, amp);
    // After the last "&" the rest becomes empty, which ends the loop.
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (part.empty()) continue;
    // Cut at the first "=" while still encoded: "a%3Db=c=d" gives the name "a=b" and the value
    // "c=d".
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(PercentDecode(part, true), std::string());
    } else {
      pairs.emplace_back(PercentDecode(part.substr(0, eq), true),
                         PercentDecode(part.substr(eq + 1), true));
    }
  }
  return pairs;
}

std::string JoinUrlPairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += name;
    // Written even before an empty value, so "a&b=x+y" passed through DecodeUrlPairs comes back as
    // "a=&b=x%20y".
    out.push_back('=');
    out += PercentEncode(value);
  }
  return out;
}

namespace {

// Calls `part` with each non-empty part of `text` between separators (leading
// blanks skipped, separators inside double quotes kept), raw.
template <typename PartFunction>
void ForEachFieldPart(std::string_view text, std::string_view separators, PartFunction&& part) {
  // One table look-up a byte: separators, and the quote that suspends them.
  std::array<bool, 256> stops{};
  for (const char c : separators) stops[static_cast<unsigned char>(c)] = true;
  stops['"'] = true;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    const size_t start = pos;
    // Starts afresh for each part. A quote that never closes takes the rest of the text into one
    // part.
    bool quoted = false;
    for (; pos < text.size(); ++pos) {
      const char c = text[pos];
      if (!stops[static_cast<unsigned char>(c)]) continue;
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted) {
        break;  // a separator ('"' itself never is one: it always quotes)
      }
    }
    // The second separator of "a;;b", or blanks at the end, leave nothing to pass on.
    if (pos > start) part(text.substr(start, pos - start));
    ++pos;  // past the separator
  }
}

}  // namespace

TFieldList SplitFields(std::string_view text, std::string_view separators, bool plus_is_blank,
                       size_t max_fields) {
  TFieldList fields;
  ForEachFieldPart(text, separators, [&](std::string_view part) {
    // Checked before the part is decoded: exactly `max_fields` entries pass, and the next
    // non-empty part throws.
    if (fields.Count() >= max_fields) throw TTooManyFields(max_fields);
    std::string decoded = PercentDecode(part, plus_is_blank);
    // Sought in the decoded text, unlike in DecodeUrlPairs: "a%3Db" becomes the name "a" with the
    // value "b".
    const size_t eq = decoded.find('=');
    if (eq == std::string::npos) {
      fields.Add(std::move(decoded), std::string());
    } else {
      std::string name = decoded.substr(0, eq);
      decoded.erase(0, eq + 1);  // the value keeps the decoded text's room
      fields.Add(std::move(name), std::move(decoded));
    }
  });
  return fields;
}

std::optional<std::string> FindFieldValue(std::string_view text, std::string_view separators,
                                          bool plus_is_blank, size_t max_fields,
                                          std::string_view name) {
  size_t count = 0;
  std::optional<std::string> found;
  ForEachFieldPart(text, separators, [&](std::string_view part) {
    ++count;
    if (found) return;  // the parts after the first match are only counted
    // Only a part that decoding could change is copied; the others are compared as views into
    // `text`.
    const bool encoded = part.find('%') != std::string_view::npos ||
                         (plus_is_blank && part.find('+') != std::string_view::npos);
    std::string decoded;
    if (encoded) {
      decoded = PercentDecode(part, plus_is_blank);
      // The view now points into `decoded`, which ends with this call, so the value must be copied
      // into `found` before then.
      part = decoded;
    }
    const size_t eq = part.find('=');
    if (!SameText(part.substr(0, eq), name)) return;
    found.emplace(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
  });
  // Counting went on past the match for this test: a list over the limit is refused even when its
  // first field had the name.
  if (count > max_fields) return std::nullopt;
  return found ? std::move(found) : std::string();
}

}  // namespace quorlin
