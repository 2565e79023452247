// Small text containers shared by routes, controllers, sessions and the
// template parser.
//
// TNameValueList is an ordered list of name-value entries looked up by name
// without regard to ASCII letter case. SplitDelimited cuts a text at one
// delimiter with the quoting rules used for request path segments.
//
// Thread safety: a list is a plain value; it may be read from several threads
// at once but needs outside synchronisation while one thread changes it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"

namespace quorlin {

class TNameValueList {
 public:
  using Entry = std::pair<std::string, std::string>;

  // The value stored under `name`; empty when there is none.
  std::string Get(std::string_view name) const;
  // Replaces the value of an existing entry in place or appends a new entry;
  // an empty value removes the entry instead.
  void Set(std::string_view name, std::string_view value);
  void Clear() { entries_.clear(); }

  // Entries in the order in which their names were first stored.
  const std::vector<Entry>& Entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

// Splits `text` at `delimiter`. Leading blanks and control characters of an item
// are skipped, and an item also ends at a blank or control character; a
// double-quoted run is taken without its quotes ("" inside stands for one
// quote). Two delimiters in a row give an empty item, a trailing delimiter a
// final empty item, and an empty text no items.
std::vector<std::string> SplitDelimited(std::string_view text, char delimiter);

}  // namespace quorlin
