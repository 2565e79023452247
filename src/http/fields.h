// Name-value field lists of a request (query, form, cookies, custom headers) and
// the text rules that fill them: splitting at separators, percent-decoding,
// the value encoding of rebuilt query texts, and uploaded file records.
//
// A TFieldList is a plain value owned by one request or response; it is not
// safe to change from several threads at once. The free functions keep no
// state and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlin {

struct THttpField {
  std::string name;
  std::string value;
};

// An ordered list of name=value entries. Names may repeat; lookups compare
// names without regard to ASCII letter case and take the first match.
class TFieldList {
 public:
  // The value of the first entry named `name`; "" when there is none.
  std::string Values(std::string_view name) const;
  // True when an entry named `name` exists.
  bool Contains(std::string_view name) const;
  // Index of the first entry named `name`, or -1.
  int IndexOfName(std::string_view name) const;

  // Appends an entry, even when the name exists already.
  void Add(std::string name, std::string value);
  // Stores under an existing name in place, appends under a new one, and removes
  // the entry when `value` is empty.
  void SetValue(std::string_view name, std::string_view value);
  void Clear() { entries_.clear(); }
  void Reserve(size_t count) { entries_.reserve(count); }
  // Moves every entry out; the list is empty afterwards.
  std::vector<THttpField> TakeAll() { return std::move(entries_); }

  size_t Count() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  // Requires index < Count().
  const THttpField& operator[](size_t index) const { return entries_[index]; }
  const std::string& Names(size_t index) const { return entries_[index].name; }
  const std::string& ValueFromIndex(size_t index) const { return entries_[index].value; }

  std::vector<THttpField>::const_iterator begin() const { return entries_.begin(); }
  std::vector<THttpField>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<THttpField> entries_;
};

// One uploaded file of a multipart/form-data body.
struct TUploadedFile {
  std::string FieldName;    // the form field's name
  std::string FileName;     // as the client sent it (UTF-8), never a path we trust
  std::string ContentType;  // "" when the part named none
  std::string Content;      // the file's bytes, exactly as received
};
using TFileList = std::vector<TUploadedFile>;

// Thrown when one field list of a request (query, form body, cookies,
// multipart parts) holds more fields than the limit it was parsed with. The
// request is then answered 413: a list that long is an attack, and stopping
// early keeps the parse short whatever the body holds.
class TTooManyFields : public std::runtime_error {
 public:
  explicit TTooManyFields(size_t limit);
  size_t Limit() const { return limit_; }

 private:
  size_t limit_;
};

// The value of a Content-Length field: one or more decimal digits (leading
// zeros allowed) between optional blanks or tabs, as the wire parser reads it.
// Nullopt for anything else: a sign, "0x", an inner blank, an empty value, or a
// length past what int64 holds.
std::optional<int64_t> ParseContentLength(std::string_view value);

// Percent-decoding of field text: "%XX" is one byte, "+" becomes a blank when
// `plus_is_blank`; a "%" not followed by two hexadecimal digits stays as it is.
std::string PercentDecode(std::string_view text, bool plus_is_blank);

// True when every "%" in `text` is followed by two hexadecimal digits.
bool HasOnlyValidPercentEscapes(std::string_view text);

// Percent-encodes every byte except A-Z, a-z, 0-9 and "-_.~" (upper-case hex).
// PercentDecode reverses it exactly.
std::string PercentEncode(std::string_view bytes);
// The same, appended to `out`.
void AppendPercentEncoded(std::string& out, std::string_view bytes);

// Splits a raw query or url-encoded body at "&" and "=" and decodes names and
// values ("+" is a blank). A part without "=" is a name with an empty value;
// empty parts are skipped.
std::vector<std::pair<std::string, std::string>> DecodeUrlPairs(std::string_view text);

// Joins pairs as name "=" value with "&" between them; names stay as they are,
// values are percent-encoded.
std::string JoinUrlPairs(const std::vector<std::pair<std::string, std::string>>& pairs);

// Splits `text` at any of `separators`, skipping leading blanks of each part; a
// double-quoted stretch is not split. Each part is percent-decoded (with "+" as a
// blank when `plus_is_blank`) and added as one name=value entry (the name runs to
// the first "="). Empty parts add nothing. Time is linear in the text's length.
// Throws TTooManyFields when there would be more than `max_fields` entries.
TFieldList SplitFields(std::string_view text, std::string_view separators, bool plus_is_blank,
                       size_t max_fields = std::numeric_limits<size_t>::max());

// What SplitFields(text, separators, plus_is_blank, max_fields).Values(name)
// gives, found without building the list: the value of the first field named
// `name` (letter case ignored), "" when there is none; nullopt when `text`
// holds more than `max_fields` fields (SplitFields would refuse it).
std::optional<std::string> FindFieldValue(std::string_view text, std::string_view separators,
                                          bool plus_is_blank, size_t max_fields,
                                          std::string_view name);

}  // namespace quorlin
