/*
 * Looks up and edits short name-value lists by linear scan, and cuts text into items in one
 * forward pass. The splitter and its quoted-run reader share one position: the reader moves it
 * beyond the closing quote, and the splitter resumes there.
 */
#include "common/text_lists.h"

#include <algorithm>

#include "common/text.h"

namespace quorlin {

namespace {

// Reads a double-quoted run starting at text[pos] == '"'; "" stands for one quote.
std::string ReadQuoted(std::string_view text, size_t& pos) {
  std::string item;
  ++pos;
  // A run with no closing quote ends with the text. Inside a run, a""b gives a"b.
  while (pos < text.size()) {
    if (text[pos] == '"') {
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
      // At a delimiter this run has length zero, which yields the empty item: "a,,b" gives "a", ""
      // and "b".
      const size_t start = pos;
      while (pos < text.size() && !IsBlankOrControl(text[pos]) && text[pos] != delimiter) ++pos;
      items.emplace_back(text.substr(start, pos - start));
    }
    skip_blanks();
    if (pos < text.size() && text[pos] == delimiter) {
      // The loop ends with the text, so the empty item after a final delimiter must be added here.
      if (pos + 1 == text.size()) items.emplace_back();
      ++pos;
      skip_blanks();
    }
  }
  return items;
}

}  // namespace quorlin
