// JSON values: the document tree the whole system parses and writes, and the
// reference-counted holders IJObject / IJArray with typed getters and setters.
//
// A TJsonValue is a plain value type (object members keep their order, names may
// repeat and lookups take the first match, numbers keep their literal text).
// The compact writer emits pure ASCII: every code unit from U+0080 up and every
// control character is written as \uXXXX with upper-case digits, "/" as "\/".
//
// Thread safety: none inside. A tree or holder is used by one thread at a time;
// values that outlive a request (session records) are rebuilt from text per use.
// The reader and writer keep per-thread working buffers between calls (let go
// of after an unusually large document), so any thread may parse and write.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/datetime.h"

namespace quorlin {

// Raised by holders and typed getters: wrong kind, unconvertible text, empty holder.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The kinds from kNumber on keep text or a container (see TJsonValue).
enum class JsonKind : uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

class TJsonValue {
 public:
  using Member = std::pair<std::string, TJsonValue>;

  TJsonValue() noexcept {}  // null
  TJsonValue(const TJsonValue& other);
  TJsonValue(TJsonValue&& other) noexcept { MoveFrom(other); }
  TJsonValue& operator=(const TJsonValue& other);
  TJsonValue& operator=(TJsonValue&& other) noexcept;
  ~TJsonValue() {
    // Text, the common case in a tree, is released here without a call.
    if (HasText()) {
      text_.~basic_string();
    } else if (HoldsStorage()) {
      Destroy();
    }
  }

  static TJsonValue Object();
  static TJsonValue Array();
  static TJsonValue String(std::string text);
  static TJsonValue Number(std::string literal);  // literal text, not checked
  static TJsonValue Bool(bool value);

  JsonKind kind() const { return kind_; }
  bool IsObject() const { return kind_ == JsonKind::kObject; }
  bool IsArray() const { return kind_ == JsonKind::kArray; }
  bool IsString() const { return kind_ == JsonKind::kString; }
  bool IsNull() const { return kind_ == JsonKind::kNull; }

  // The characters of a string, the literal of a number; empty for other kinds.
  const std::string& text() const { return HasText() ? text_ : kNoText; }

  // Value text: string characters, number literal, "true", "false", "null";
  // empty for objects and arrays.
  std::string ValueText() const { return std::string(ValueTextView()); }
  // The same text without a copy; valid while the value is unchanged.
  std::string_view ValueTextView() const;

  // A value holds the container of its own kind only. Reading members() of a
  // value that is not an object, or items() of one that is not an array, gives
  // an empty list. Changing them - the mutable members()/items(), Add, Append -
  // first turns a null value into an empty object or array, so that a default
  // value can be filled in place; on any other kind it throws JsonError rather
  // than lose the value's content or keep entries the value never shows.

  // Objects. Find returns the first member named `name`, or nullptr.
  const TJsonValue* Find(std::string_view name) const;
  TJsonValue* Find(std::string_view name);
  // Appends a member; an empty name appends nothing. Returns the new value or nullptr.
  TJsonValue* Add(std::string name, TJsonValue value);
  // Removes the first member named `name`; false when there was none.
  bool Remove(std::string_view name);
  std::vector<Member>& members();
  const std::vector<Member>& members() const { return IsObject() ? members_ : kNoMembers; }

  // Arrays.
  TJsonValue& Append(TJsonValue value);
  std::vector<TJsonValue>& items();
  const std::vector<TJsonValue>& items() const { return IsArray() ? items_ : kNoItems; }

  // Number of members (object) or items (array); 0 otherwise.
  size_t size() const;

  // Compact JSON text of this value (ASCII, escaped as described above).
  std::string ToJson() const;
  void AppendJson(std::string& out) const;

 private:
  friend class TJsonReader;  // builds values in place
  friend class TJsonWriter;

  bool HasText() const { return kind_ == JsonKind::kString || kind_ == JsonKind::kNumber; }
  // Numbers, strings, arrays and objects keep a live member of the union.
  bool HoldsStorage() const { return kind_ >= JsonKind::kNumber; }
  // Makes this null value one of `kind`, its text or container empty.
  void Become(JsonKind kind) noexcept;
  // Takes the kind and content of `other`, which keeps its kind with an empty
  // text or container. This value must hold no storage.
  void MoveFrom(TJsonValue& other) noexcept;
  // Ends the live member of the union; the value is null afterwards.
  void Destroy() noexcept;

  static const std::string kNoText;
  static const std::vector<TJsonValue> kNoItems;
  static const std::vector<Member> kNoMembers;

  // Only the member of the union that kind_ names is alive: text_ for strings
  // and numbers, items_ for arrays, members_ for objects, none for the rest.
  // This keeps a value at 40 bytes, so that large trees stay compact.
  JsonKind kind_ = JsonKind::kNull;
  union {
    std::string text_;
    std::vector<TJsonValue> items_;
    std::vector<Member> members_;
  };
};

// True when ParseJson of the value's JSON text gives the value back exactly:
// every number literal is a JSON number, every string and member name is
// valid UTF-8 (the writer replaces what is not), and containers nest at most
// 256 deep. A false answer means the text may differ, not that it does.
bool ReadsBackUnchanged(const TJsonValue& value);

// Strict RFC 8259 parse of UTF-8 text (white space around the value allowed).
// Returns false for invalid text, invalid UTF-8 or nesting deeper than 512 levels,
// leaving `out` unchanged; `error`, when given, receives a short reason. A lone
// surrogate escape is kept so that writing gives the same escape back.
bool ParseJson(std::string_view text, TJsonValue& out, std::string* error = nullptr);

// Appends `s` (UTF-8) as a quoted JSON string in the escaped ASCII form; a byte
// that starts no valid UTF-8 sequence is written as \uFFFD.
void AppendJsonString(std::string& out, std::string_view s);
std::string JsonQuote(std::string_view s);
// Appends `s` as a quoted JSON string with only the escapes JSON requires: a
// quotation mark and a backslash get a backslash in front, a character below
// U+0020 becomes \u00XX (upper-case digits); every other byte, non-ASCII text
// included, is written as it is. For answers read by people and scripts that
// expect the text unescaped (result records, stored-procedure rows).
void AppendJsonTextAsIs(std::string& out, std::string_view s);

// The object holder. Holds one JSON object, or nothing when made from invalid
// text; on a holder that holds nothing every operation but GetS throws JsonError.
class TJObject {
 public:
  // Blank text gives an empty object; invalid JSON gives a holder holding nothing;
  // valid JSON of another kind throws JsonError.
  explicit TJObject(std::string_view text = {});
  explicit TJObject(TJsonValue object);  // throws JsonError unless object.IsObject()

  // The held object, or nullptr.
  TJsonValue* O() { return held_ ? &value_ : nullptr; }
  const TJsonValue* O() const { return held_ ? &value_ : nullptr; }
  // Discards the held object and parses `text` ("{}" when blank); returns O().
  // Valid JSON of another kind throws JsonError and leaves the holder empty.
  TJsonValue* ParseJSON(std::string_view text);
  // The compact JSON text of the held object.
  std::string toJSON() const;

  // Removes the first member named `key`, if any.
  void Remove(std::string_view key);
  // Setters remove the first member named `key` and append the new one at the end,
  // so an update moves the member last. An empty key changes nothing.
  // SetF writes at most 15 significant digits (0.1, 2.5, 100); NaN and the
  // infinities, which JSON cannot hold, are stored as null.
  void SetF(std::string_view key, double value);
  void SetS(std::string_view key, std::string_view value);
  void SetI(std::string_view key, int32_t value);
  // The date-time text of common/datetime.h, as a string.
  void SetD(std::string_view key, TDateTime value);
  void SetB(std::string_view key, bool value);

  // Getters read the first member named `key` through its value text. An absent
  // member gives 0, 0.0, the zero date-time or false; text that does not convert
  // throws JsonError.
  int32_t GetI(std::string_view key) const;  // a whole decimal number
  double GetF(std::string_view key) const;   // "." as the decimal separator
  TDateTime GetD(std::string_view key) const;
  // The value text; for blank text (objects, arrays, strings of blanks) the value's
  // compact JSON text instead, except that an empty string gives "". Never throws.
  std::string GetS(std::string_view key) const;
  bool GetB(std::string_view key) const;  // see TextToBoolWord

 private:
  void Set(std::string_view key, TJsonValue value);
  TJsonValue& Held();
  const TJsonValue& Held() const;

  TJsonValue value_;
  bool held_ = false;
};

// The array holder: the same rules with arrays ("" is invalid for ParseJSON).
class TJArray {
 public:
  explicit TJArray(std::string_view text = {});
  explicit TJArray(TJsonValue array);  // throws JsonError unless array.IsArray()

  TJsonValue* A() { return held_ ? &value_ : nullptr; }
  const TJsonValue* A() const { return held_ ? &value_ : nullptr; }
  TJsonValue* ParseJSON(std::string_view text);
  std::string toJSON() const;

 private:
  TJsonValue value_;
  bool held_ = false;
};

using IJObject = std::shared_ptr<TJObject>;
using IJArray = std::shared_ptr<TJArray>;

IJObject NewJObject(std::string_view text = {});
IJArray NewJArray(std::string_view text = {});

// Reads a value text as a Boolean word: "true"/"false" in any case, or a number
// (0 false, anything else true). Throws JsonError for other text.
bool TextToBoolWord(std::string_view text);

}  // namespace quorlin
