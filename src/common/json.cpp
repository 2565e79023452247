#include "common/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <system_error>
#include <tuple>

#include "common/text.h"

namespace quorlin {

namespace {

constexpr int kMaxDepth = 512;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The end of the JSON number that begins at `p`, or nullptr when none does:
// number = [ "-" ] ( "0" / 1-9 *DIGIT ) [ "." 1*DIGIT ] [ ( "e" / "E" ) [ "+" / "-" ] 1*DIGIT ]
const char* NumberEnd(const char* p, const char* end) {
  if (p != end && *p == '-') ++p;
  if (p == end || !IsDigit(*p)) return nullptr;
  if (*p == '0') {
    ++p;
  } else {
    while (p != end && IsDigit(*p)) ++p;
  }
  if (p != end && *p == '.') {
    ++p;
    if (p == end || !IsDigit(*p)) return nullptr;
    while (p != end && IsDigit(*p)) ++p;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !IsDigit(*p)) return nullptr;
    while (p != end && IsDigit(*p)) ++p;
  }
  return p;
}

// ---------------------------------------------------------------------------
// Reader

// The text of a string or number the reader has found: a slice of the source
// when it needed no decoding, else a slice of the decoded text (see ParseStacks).
struct TextPiece {
  const char* source = nullptr;  // nullptr: in the decoded text, at `offset`
  size_t offset = 0;
  size_t size = 0;
};

// A member or item read but not yet stored: its name (members only), and its
// kind with its text or, for arrays and objects, the finished container. The
// value is built in its final place only when its container closes, straight
// from the source text, instead of being built here and moved there.
struct PendingValue {
  TextPiece name;
  TextPiece text;
  JsonKind kind = JsonKind::kNull;
  TJsonValue container;
};

// The members and items of the containers still open, shared by all levels,
// and the decoded text of their strings with escapes. Each thread keeps its own
// between parses, so that a steady stream of documents does not grow them
// again every time.
struct ParseStacks {
  std::vector<PendingValue> pending;
  std::string decoded;

  // Empties the stacks; lets go of their memory after an unusually large document.
  void Reset() {
    constexpr size_t kKeptEntries = 4096;
    constexpr size_t kKeptText = 64 * 1024;
    pending.clear();
    decoded.clear();
    if (pending.capacity() > kKeptEntries) pending = {};
    if (decoded.capacity() > kKeptText) decoded = std::string();
  }
};

// Byte classes of string text for the reader: 0 plain ASCII, 1 ends a run
// ('"', '\\' or a control character), 2 leads a multi-byte sequence.
constexpr std::array<uint8_t, 256> MakeStringClass() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 1;
  table['"'] = 1;
  table['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) table[c] = 2;
  return table;
}
constexpr std::array<uint8_t, 256> kStringClass = MakeStringClass();

}  // namespace

// The reader. A friend of TJsonValue: it builds each value where it stays,
// without the moves that building through the public interface would take.
class TJsonReader {
 public:
  TJsonReader(std::string_view text, ParseStacks& stacks)
      : p_(text.data()),
        end_(text.data() + text.size()),
        pending_(stacks.pending),
        decoded_(stacks.decoded) {}

  bool ParseDocument(TJsonValue& out) {
    SkipSpace();
    if (!ParseValue(out, 0)) return false;
    SkipSpace();
    if (p_ != end_) return Fail("unexpected text after the value");
    return true;
  }

  const char* error() const { return error_; }

 private:
  bool Fail(const char* reason) {
    if (error_ == nullptr) error_ = reason;
    return false;
  }

  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool ConsumeWord(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return Fail("invalid literal");
    }
    p_ += word.size();
    return true;
  }

  // Parses into `out`, a null value.
  bool ParseValue(TJsonValue& out, int depth) {
    if (p_ == end_) return Fail("unexpected end of text");
    if (*p_ == '{') return ParseObject(out, depth + 1);
    if (*p_ == '[') return ParseArray(out, depth + 1);
    JsonKind kind = JsonKind::kNull;
    TextPiece text;
    if (!ParseScalar(kind, text)) return false;
    Store(kind, text, out);
    return true;
  }

  // A value that is not a container: its kind and, for strings and numbers, its text.
  bool ParseScalar(JsonKind& kind, TextPiece& text) {
    switch (*p_) {
      case '"':
        kind = JsonKind::kString;
        return ParseStringPiece(text);
      case 't':
        kind = JsonKind::kTrue;
        return ConsumeWord("true");
      case 'f':
        kind = JsonKind::kFalse;
        return ConsumeWord("false");
      case 'n':
        kind = JsonKind::kNull;
        return ConsumeWord("null");
      default:
        kind = JsonKind::kNumber;
        return ParseNumber(text);
    }
  }

  // The value of the pending entry `index`. A container is parsed aside and
  // moved in, since its own members and items may move the stack.
  bool ParsePending(size_t index, int depth) {
    if (p_ == end_) return Fail("unexpected end of text");
    if (*p_ == '{' || *p_ == '[') {
      TJsonValue value;
      if (!ParseValue(value, depth)) return false;
      PendingValue& entry = pending_[index];
      entry.kind = value.kind_;
      entry.container.MoveFrom(value);
      return true;
    }
    PendingValue& entry = pending_[index];
    return ParseScalar(entry.kind, entry.text);
  }

  std::string_view View(const TextPiece& piece) const {
    if (piece.source != nullptr) return {piece.source, piece.size};
    return {decoded_.data() + piece.offset, piece.size};
  }

  // Makes `out`, a null value, the scalar of `kind` with `text`.
  void Store(JsonKind kind, const TextPiece& text, TJsonValue& out) const {
    if (kind == JsonKind::kString || kind == JsonKind::kNumber) {
      std::construct_at(&out.text_, View(text));
    }
    out.kind_ = kind;
  }

  // Stores the value of `entry` into `out`, a null value.
  void Take(PendingValue& entry, TJsonValue& out) const {
    if (entry.kind == JsonKind::kArray || entry.kind == JsonKind::kObject) {
      out.MoveFrom(entry.container);
    } else {
      Store(entry.kind, entry.text, out);
    }
  }

  // The entries of a container that closes: stored into an exactly sized
  // vector, one allocation per container instead of one per growth step, then
  // dropped with the text decoded for them.
  void StoreMembers(size_t base, size_t decoded_base, std::vector<TJsonValue::Member>& members) {
    members.reserve(pending_.size() - base);
    for (size_t i = base; i < pending_.size(); ++i) {
      PendingValue& entry = pending_[i];
      TJsonValue& value =
          members
              .emplace_back(std::piecewise_construct, std::forward_as_tuple(View(entry.name)),
                            std::forward_as_tuple())
              .second;
      Take(entry, value);
    }
    Drop(base, decoded_base);
  }

  void StoreItems(size_t base, size_t decoded_base, std::vector<TJsonValue>& items) {
    items.reserve(pending_.size() - base);
    for (size_t i = base; i < pending_.size(); ++i) Take(pending_[i], items.emplace_back());
    Drop(base, decoded_base);
  }

  void Drop(size_t base, size_t decoded_base) {
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(base), pending_.end());
    decoded_.resize(decoded_base);
  }

  bool ParseObject(TJsonValue& out, int depth) {
    if (depth > kMaxDepth) return Fail("nesting too deep");
    ++p_;  // '{'
    const size_t base = pending_.size();
    const size_t decoded_base = decoded_.size();
    SkipSpace();
    out.Become(JsonKind::kObject);
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    while (true) {
      if (p_ == end_ || *p_ != '"') return Fail("expected a member name");
      const size_t index = pending_.size();
      if (!ParseStringPiece(pending_.emplace_back().name)) return false;
      SkipSpace();
      if (p_ == end_ || *p_ != ':') return Fail("expected ':'");
      ++p_;
      SkipSpace();
      if (!ParsePending(index, depth)) return false;
      SkipSpace();
      if (p_ == end_) return Fail("unexpected end of text");
      if (*p_ == ',') {
        ++p_;
        SkipSpace();
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        StoreMembers(base, decoded_base, out.members_);
        return true;
      }
      return Fail("expected ',' or '}'");
    }
  }

  bool ParseArray(TJsonValue& out, int depth) {
    if (depth > kMaxDepth) return Fail("nesting too deep");
    ++p_;  // '['
    const size_t base = pending_.size();
    const size_t decoded_base = decoded_.size();
    SkipSpace();
    out.Become(JsonKind::kArray);
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    while (true) {
      const size_t index = pending_.size();
      pending_.emplace_back();
      if (!ParsePending(index, depth)) return false;
      SkipSpace();
      if (p_ == end_) return Fail("unexpected end of text");
      if (*p_ == ',') {
        ++p_;
        SkipSpace();
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        StoreItems(base, decoded_base, out.items_);
        return true;
      }
      return Fail("expected ',' or ']'");
    }
  }

  bool ParseNumber(TextPiece& text) {
    const char* start = p_;
    const char* end = NumberEnd(p_, end_);
    if (end == nullptr) {
      const bool digit_first =
          p_ != end_ && (IsDigit(*p_) || (*p_ == '-' && p_ + 1 != end_ && IsDigit(p_[1])));
      return Fail(digit_first ? "invalid number" : "invalid value");
    }
    p_ = end;
    text = {start, 0, static_cast<size_t>(p_ - start)};
    return true;
  }

  bool ReadHex4(uint32_t& unit) {
    if (end_ - p_ < 4) return Fail("truncated \\u escape");
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexDigitValue(p_[i]);
      if (digit < 0) return Fail("invalid \\u escape");
      unit = unit << 4 | static_cast<uint32_t>(digit);
    }
    p_ += 4;
    return true;
  }

  // After the backslash. A lone surrogate escape is kept in its three-byte form so
  // that the writer gives the same \u escape back.
  bool ParseEscape(std::string& out) {
    if (p_ == end_) return Fail("truncated escape");
    const char c = *p_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return Fail("invalid escape");
    }
    uint32_t unit = 0;
    if (!ReadHex4(unit)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
      const char* mark = p_;
      p_ += 2;
      uint32_t low = 0;
      if (!ReadHex4(low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
      p_ = mark;  // not a pair: the next escape stands on its own
    }
    AppendUtf8(out, unit);
    return true;
  }

  // Length of the valid UTF-8 sequence at `p` (lead byte >= 0x80), or 0.
  size_t Utf8SequenceLength(const char* p) const {
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    const size_t left = static_cast<size_t>(end_ - p);
    const unsigned char b0 = s[0];
    auto cont = [&](size_t i) { return i < left && (s[i] & 0xC0) == 0x80; };
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (b0 == 0xE0 && s[1] < 0xA0) return 0;   // overlong
      if (b0 == 0xED && s[1] >= 0xA0) return 0;  // surrogate
      return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      if (b0 == 0xF0 && s[1] < 0x90) return 0;   // overlong
      if (b0 == 0xF4 && s[1] >= 0x90) return 0;  // above U+10FFFF
      return 4;
    }
    return 0;
  }

  // The end of the run of characters that stand for themselves from `p` on:
  // the first '"', '\\' or control character, or the end of the text; nullptr
  // at invalid UTF-8. A local cursor, so that the loop keeps it in a register.
  const char* ScanRun(const char* p) const {
    while (p != end_) {
      const uint8_t kind = kStringClass[static_cast<unsigned char>(*p)];
      if (kind == 0) {
        ++p;
        continue;
      }
      if (kind == 1) return p;
      const size_t length = Utf8SequenceLength(p);
      if (length == 0) return nullptr;
      p += length;
    }
    return p;
  }

  // A string that needs no decoding stays a slice of the source; one with
  // escapes is decoded onto the end of the decoded text.
  bool ParseStringPiece(TextPiece& text) {
    const char* start = p_ + 1;
    const char* run_end = ScanRun(start);
    if (run_end != nullptr && run_end != end_ && *run_end == '"') {
      text = {start, 0, static_cast<size_t>(run_end - start)};
      p_ = run_end + 1;
      return true;
    }
    const size_t offset = decoded_.size();
    if (!ParseString(decoded_)) return false;
    text = {nullptr, offset, decoded_.size() - offset};
    return true;
  }

  // Appends the characters of the string at p_ to `out`.
  bool ParseString(std::string& out) {
    ++p_;  // opening quote
    while (true) {
      const char* run_end = ScanRun(p_);
      if (run_end == nullptr) return Fail("invalid UTF-8");
      out.append(p_, run_end);
      p_ = run_end;
      if (p_ == end_) return Fail("unterminated string");
      const char c = *p_++;
      if (c == '"') return true;
      if (c != '\\') return Fail("control character in string");
      if (!ParseEscape(out)) return false;
    }
  }

  const char* p_;
  const char* end_;
  const char* error_ = nullptr;
  std::vector<PendingValue>& pending_;
  std::string& decoded_;
};

namespace {

// ---------------------------------------------------------------------------
// Writer

// 0: the byte is written as it is; 1: escaped; 2: the lead of a multi-byte sequence.
constexpr std::array<uint8_t, 256> MakeEscapeClass() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 1;
  table['"'] = 1;
  table['/'] = 1;
  table['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) table[c] = 2;
  return table;
}
constexpr std::array<uint8_t, 256> kEscapeClass = MakeEscapeClass();

// The writers below write through a raw pointer into room the caller has made
// (see TJsonWriter): a string of n bytes takes at most 6n + 2.
char* WriteUnitEscape(char* p, uint32_t unit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  p[0] = '\\';
  p[1] = 'u';
  p[2] = kHex[unit >> 12 & 0xF];
  p[3] = kHex[unit >> 8 & 0xF];
  p[4] = kHex[unit >> 4 & 0xF];
  p[5] = kHex[unit & 0xF];
  return p + 6;
}

char* WriteAsciiEscape(char* p, char c) {
  char short_form = 0;
  switch (c) {
    case '\b':
      short_form = 'b';
      break;
    case '\t':
      short_form = 't';
      break;
    case '\n':
      short_form = 'n';
      break;
    case '\f':
      short_form = 'f';
      break;
    case '\r':
      short_form = 'r';
      break;
    case '"':
    case '/':
    case '\\':
      short_form = c;
      break;
    default:
      return WriteUnitEscape(p, static_cast<unsigned char>(c));
  }
  p[0] = '\\';
  p[1] = short_form;
  return p + 2;
}

// Decodes the sequence at s[0..left) (lead byte >= 0x80) and writes its UTF-16 code
// units as escapes. Three-byte surrogate forms (kept by the reader for lone
// surrogate escapes) give their code unit back. A byte that starts no valid
// sequence is written as U+FFFD. Sets `used` to the number of bytes read.
char* WriteMultiByteEscape(char* p, const unsigned char* s, size_t left, size_t& used) {
  auto cont = [&](size_t i) { return i < left && (s[i] & 0xC0) == 0x80; };
  const unsigned char b0 = s[0];
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    used = 2;
    return WriteUnitEscape(p, (b0 & 0x1Fu) << 6 | (s[1] & 0x3Fu));
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2) && !(b0 == 0xE0 && s[1] < 0xA0)) {
    used = 3;
    return WriteUnitEscape(p, (b0 & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu));
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3) && !(b0 == 0xF0 && s[1] < 0x90) &&
      !(b0 == 0xF4 && s[1] >= 0x90)) {
    const uint32_t cp =
        (b0 & 0x07u) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
    used = 4;
    p = WriteUnitEscape(p, 0xD800 + ((cp - 0x10000) >> 10));
    return WriteUnitEscape(p, 0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
  used = 1;
  return WriteUnitEscape(p, 0xFFFD);
}

// The most a string of `size` bytes takes once quoted and escaped.
constexpr size_t MaxQuotedSize(size_t size) {
  return 6 * size + 2;
}

// `s` quoted, in the escaped ASCII form; needs MaxQuotedSize(s.size()) of room.
char* WriteQuoted(char* p, std::string_view s) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  const size_t size = s.size();
  *p++ = '"';
  size_t i = 0;
  while (i < size) {
    const unsigned char c = bytes[i];
    const uint8_t kind = kEscapeClass[c];
    if (kind == 0) {
      *p++ = static_cast<char>(c);
      ++i;
    } else if (kind == 1) {
      p = WriteAsciiEscape(p, static_cast<char>(c));
      ++i;
    } else {
      size_t used = 1;
      p = WriteMultiByteEscape(p, bytes + i, size - i, used);
      i += used;
    }
  }
  *p++ = '"';
  return p;
}

}  // namespace

// Writes a value tree into a string through a raw cursor, making room ahead of
// each piece, so that the bytes themselves are stored without a size check each.
// The string's size is the room: it stays longer than the text, which runs from
// `start` to size().
// A friend of TJsonValue: it reads the live member of each value directly.
class TJsonWriter {
 public:
  TJsonWriter(std::string& buffer, size_t start) : out_(buffer), size_(start) {}
  TJsonWriter(const TJsonWriter&) = delete;
  TJsonWriter& operator=(const TJsonWriter&) = delete;

  // The end of the text written so far.
  size_t size() const { return size_; }

  void Write(const TJsonValue& value) {
    switch (value.kind_) {
      case JsonKind::kNull:
        return Put("null", 4);
      case JsonKind::kTrue:
        return Put("true", 4);
      case JsonKind::kFalse:
        return Put("false", 5);
      case JsonKind::kNumber:
        return Put(value.text_.data(), value.text_.size());
      case JsonKind::kString:
        return Quote(value.text_);
      case JsonKind::kArray: {
        PutChar('[');
        bool first = true;
        for (const TJsonValue& item : value.items_) {
          if (!first) PutChar(',');
          first = false;
          Write(item);
        }
        PutChar(']');
        return;
      }
      case JsonKind::kObject: {
        PutChar('{');
        bool first = true;
        for (const TJsonValue::Member& member : value.members_) {
          if (!first) PutChar(',');
          first = false;
          Quote(member.first, ':');
          Write(member.second);
        }
        PutChar('}');
        return;
      }
    }
  }

  // `s` quoted, then `after` when it is not 0.
  void Quote(std::string_view s, char after = 0) {
    char* start = Room(MaxQuotedSize(s.size()) + 1);
    char* end = WriteQuoted(start, s);
    if (after != 0) *end++ = after;
    size_ += static_cast<size_t>(end - start);
  }

 private:
  void PutChar(char c) {
    Room(1)[0] = c;
    ++size_;
  }

  void Put(const char* text, size_t size) {
    std::memcpy(Room(size), text, size);
    size_ += size;
  }

  // A cursor with at least `size` bytes of room.
  char* Room(size_t size) {
    if (out_.size() - size_ < size) out_.resize(std::max(out_.size() * 2, size_ + size));
    return out_.data() + size_;
  }

  std::string& out_;
  size_t size_;  // end of the text written; out_ is longer
};

namespace {

// Formats a double in the general form with at most 15 significant digits.
std::string FormatGeneral15(double value) {
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  return std::string(buffer, result.ptr);
}

// A whole text parse of a decimal number, "." as separator; an optional leading "+".
bool TextToDouble(std::string_view text, double& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value, std::chars_format::general);
  return result.ec == std::errc() && result.ptr == end;
}

bool TextToInt32(std::string_view text, int32_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value, 10);
  return result.ec == std::errc() && result.ptr == end;
}

bool EqualsNoCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != lower[i]) return false;
  }
  return true;
}

std::string ConversionMessage(std::string_view text, const char* kind) {
  std::string message = "'";
  message.append(text);
  message.append("' is not a valid ");
  message.append(kind);
  return message;
}

}  // namespace

// ---------------------------------------------------------------------------
// TJsonValue

constinit const std::string TJsonValue::kNoText;
constinit const std::vector<TJsonValue> TJsonValue::kNoItems;
constinit const std::vector<TJsonValue::Member> TJsonValue::kNoMembers;

TJsonValue::TJsonValue(const TJsonValue& other) : kind_(other.kind_) {
  switch (kind_) {
    case JsonKind::kNumber:
    case JsonKind::kString:
      std::construct_at(&text_, other.text_);
      break;
    case JsonKind::kArray:
      std::construct_at(&items_, other.items_);
      break;
    case JsonKind::kObject:
      std::construct_at(&members_, other.members_);
      break;
    default:
      break;
  }
}

TJsonValue& TJsonValue::operator=(const TJsonValue& other) {
  if (this != &other) {
    // Copied before this value is destroyed: `other` may live inside it.
    TJsonValue copy(other);
    Destroy();
    MoveFrom(copy);
  }
  return *this;
}

TJsonValue& TJsonValue::operator=(TJsonValue&& other) noexcept {
  if (this == &other) return *this;
  if (!HoldsStorage()) {
    MoveFrom(other);
    return *this;
  }
  // Taken out before this value is destroyed: `other` may live inside it.
  TJsonValue taken(std::move(other));
  Destroy();
  MoveFrom(taken);
  return *this;
}

void TJsonValue::Become(JsonKind kind) noexcept {
  switch (kind) {
    case JsonKind::kNumber:
    case JsonKind::kString:
      std::construct_at(&text_);
      break;
    case JsonKind::kArray:
      std::construct_at(&items_);
      break;
    case JsonKind::kObject:
      std::construct_at(&members_);
      break;
    default:
      break;
  }
  kind_ = kind;
}

void TJsonValue::MoveFrom(TJsonValue& other) noexcept {
  kind_ = other.kind_;
  switch (kind_) {
    case JsonKind::kNumber:
    case JsonKind::kString:
      std::construct_at(&text_, std::move(other.text_));
      break;
    case JsonKind::kArray:
      std::construct_at(&items_, std::move(other.items_));
      break;
    case JsonKind::kObject:
      std::construct_at(&members_, std::move(other.members_));
      break;
    default:
      break;
  }
}

void TJsonValue::Destroy() noexcept {
  switch (kind_) {
    case JsonKind::kNumber:
    case JsonKind::kString:
      std::destroy_at(&text_);
      break;
    case JsonKind::kArray:
      std::destroy_at(&items_);
      break;
    case JsonKind::kObject:
      std::destroy_at(&members_);
      break;
    default:
      break;
  }
  kind_ = JsonKind::kNull;
}

TJsonValue TJsonValue::Object() {
  TJsonValue v;
  v.Become(JsonKind::kObject);
  return v;
}

TJsonValue TJsonValue::Array() {
  TJsonValue v;
  v.Become(JsonKind::kArray);
  return v;
}

TJsonValue TJsonValue::String(std::string text) {
  TJsonValue v;
  v.kind_ = JsonKind::kString;
  std::construct_at(&v.text_, std::move(text));
  return v;
}

TJsonValue TJsonValue::Number(std::string literal) {
  TJsonValue v;
  v.kind_ = JsonKind::kNumber;
  std::construct_at(&v.text_, std::move(literal));
  return v;
}

TJsonValue TJsonValue::Bool(bool value) {
  TJsonValue v;
  v.kind_ = value ? JsonKind::kTrue : JsonKind::kFalse;
  return v;
}

namespace {

bool ReadsBackUnchanged(const TJsonValue& value, int depth) {
  constexpr int kDeepest = 256;
  switch (value.kind()) {
    case JsonKind::kNull:
    case JsonKind::kFalse:
    case JsonKind::kTrue:
      return true;
    case JsonKind::kNumber: {
      const std::string& literal = value.text();
      return NumberEnd(literal.data(), literal.data() + literal.size()) ==
             literal.data() + literal.size();
    }
    case JsonKind::kString:
      return IsValidUtf8(value.text());
    case JsonKind::kArray:
      if (depth >= kDeepest) return false;
      for (const TJsonValue& item : value.items()) {
        if (!ReadsBackUnchanged(item, depth + 1)) return false;
      }
      return true;
    case JsonKind::kObject:
      if (depth >= kDeepest) return false;
      for (const auto& [name, member] : value.members()) {
        if (!IsValidUtf8(name) || !ReadsBackUnchanged(member, depth + 1)) return false;
      }
      return true;
  }
  return false;
}

}  // namespace

bool ReadsBackUnchanged(const TJsonValue& value) {
  return ReadsBackUnchanged(value, 0);
}

std::string_view TJsonValue::ValueTextView() const {
  switch (kind_) {
    case JsonKind::kString:
    case JsonKind::kNumber:
      return text_;
    case JsonKind::kTrue:
      return "true";
    case JsonKind::kFalse:
      return "false";
    case JsonKind::kNull:
      return "null";
    case JsonKind::kArray:
    case JsonKind::kObject:
      break;
  }
  return {};
}

const TJsonValue* TJsonValue::Find(std::string_view name) const {
  for (const Member& member : members()) {
    if (member.first == name) return &member.second;
  }
  return nullptr;
}

TJsonValue* TJsonValue::Find(std::string_view name) {
  return const_cast<TJsonValue*>(std::as_const(*this).Find(name));
}

std::vector<TJsonValue::Member>& TJsonValue::members() {
  if (kind_ == JsonKind::kNull) Become(JsonKind::kObject);
  if (kind_ != JsonKind::kObject) throw JsonError("the JSON value is not an object");
  return members_;
}

std::vector<TJsonValue>& TJsonValue::items() {
  if (kind_ == JsonKind::kNull) Become(JsonKind::kArray);
  if (kind_ != JsonKind::kArray) throw JsonError("the JSON value is not an array");
  return items_;
}

TJsonValue* TJsonValue::Add(std::string name, TJsonValue value) {
  if (name.empty()) return nullptr;
  return &members().emplace_back(std::move(name), std::move(value)).second;
}

bool TJsonValue::Remove(std::string_view name) {
  if (!IsObject()) return false;
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->first == name) {
      members_.erase(it);
      return true;
    }
  }
  return false;
}

TJsonValue& TJsonValue::Append(TJsonValue value) {
  return items().emplace_back(std::move(value));
}

size_t TJsonValue::size() const {
  if (kind_ == JsonKind::kObject) return members_.size();
  if (kind_ == JsonKind::kArray) return items_.size();
  return 0;
}

std::string TJsonValue::ToJson() const {
  std::string out;
  AppendJson(out);
  return out;
}

void TJsonValue::AppendJson(std::string& out) const {
  // Written into this thread's scratch buffer, which keeps its room from one
  // call to the next, and then copied once: the text is stored at its exact
  // size, without a pass over the tree to guess that size first.
  constexpr size_t kKeptScratch = size_t{1} << 20;
  thread_local std::string scratch;
  TJsonWriter writer(scratch, 0);
  writer.Write(*this);
  out.append(scratch.data(), writer.size());
  if (scratch.size() > kKeptScratch) scratch = std::string();
}

bool ParseJson(std::string_view text, TJsonValue& out, std::string* error) {
  thread_local ParseStacks stacks;
  TJsonReader parser(text, stacks);
  TJsonValue value;
  const bool parsed = parser.ParseDocument(value);
  stacks.Reset();
  if (!parsed) {
    if (error != nullptr) *error = parser.error();
    return false;
  }
  out = std::move(value);
  return true;
}

void AppendJsonString(std::string& out, std::string_view s) {
  const size_t start = out.size();
  out.resize(start + s.size() + 2);
  TJsonWriter writer(out, start);
  writer.Quote(s);
  out.resize(writer.size());
}

std::string JsonQuote(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

void AppendJsonTextAsIs(std::string& out, std::string_view s) {
  out += '"';
  size_t plain = 0;  // start of the run of bytes not yet appended
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, plain, i - plain);
    plain = i + 1;
    if (c < 0x20) {
      char escape[6];
      WriteUnitEscape(escape, c);
      out.append(escape, sizeof escape);
    } else {
      out += '\\';
      out += static_cast<char>(c);
    }
  }
  out.append(s, plain);
  out += '"';
}

bool TextToBoolWord(std::string_view text) {
  if (EqualsNoCase(text, "true")) return true;
  if (EqualsNoCase(text, "false")) return false;
  double number = 0;
  if (!TextToDouble(text, number)) throw JsonError(ConversionMessage(text, "Boolean value"));
  return number != 0;
}

// ---------------------------------------------------------------------------
// Holders

namespace {

// Parses `text` for a holder of `wanted` kind: the value when it has that kind,
// nullopt-like false for invalid text; throws JsonError for valid JSON of another kind.
bool ParseForHolder(std::string_view text, JsonKind wanted, TJsonValue& out) {
  TJsonValue value;
  if (!ParseJson(text, value)) return false;
  if (value.kind() != wanted) {
    throw JsonError(wanted == JsonKind::kObject ? "JSON text is not an object"
                                                : "JSON text is not an array");
  }
  out = std::move(value);
  return true;
}

}  // namespace

TJObject::TJObject(std::string_view text) {
  if (IsBlank(text)) {
    value_ = TJsonValue::Object();
    held_ = true;
    return;
  }
  held_ = ParseForHolder(text, JsonKind::kObject, value_);
}

TJObject::TJObject(TJsonValue object) : value_(std::move(object)), held_(true) {
  if (!value_.IsObject()) throw JsonError("JSON value is not an object");
}

TJsonValue* TJObject::ParseJSON(std::string_view text) {
  value_ = TJsonValue();
  held_ = false;
  held_ = ParseForHolder(IsBlank(text) ? std::string_view("{}") : text, JsonKind::kObject, value_);
  return O();
}

TJsonValue& TJObject::Held() {
  if (!held_) throw JsonError("the JSON object holds no value");
  return value_;
}

const TJsonValue& TJObject::Held() const {
  if (!held_) throw JsonError("the JSON object holds no value");
  return value_;
}

std::string TJObject::toJSON() const {
  return Held().ToJson();
}

void TJObject::Remove(std::string_view key) {
  Held().Remove(key);
}

void TJObject::Set(std::string_view key, TJsonValue value) {
  TJsonValue& object = Held();
  if (key.empty()) return;
  object.Remove(key);
  object.Add(std::string(key), std::move(value));
}

void TJObject::SetF(std::string_view key, double value) {
  // NaN and the infinities have no JSON form; they are stored as null so that the
  // written text stays valid JSON.
  Set(key, std::isfinite(value) ? TJsonValue::Number(FormatGeneral15(value)) : TJsonValue());
}

void TJObject::SetS(std::string_view key, std::string_view value) {
  Set(key, TJsonValue::String(std::string(value)));
}

void TJObject::SetI(std::string_view key, int32_t value) {
  Set(key, TJsonValue::Number(std::to_string(value)));
}

void TJObject::SetD(std::string_view key, TDateTime value) {
  Set(key, TJsonValue::String(DateTimeToText(value)));
}

void TJObject::SetB(std::string_view key, bool value) {
  Set(key, TJsonValue::Bool(value));
}

int32_t TJObject::GetI(std::string_view key) const {
  const TJsonValue* member = Held().Find(key);
  if (member == nullptr) return 0;
  const std::string text = member->ValueText();
  int32_t value = 0;
  if (!TextToInt32(text, value)) throw JsonError(ConversionMessage(text, "integer value"));
  return value;
}

double TJObject::GetF(std::string_view key) const {
  const TJsonValue* member = Held().Find(key);
  if (member == nullptr) return 0;
  const std::string text = member->ValueText();
  double value = 0;
  if (!TextToDouble(text, value)) throw JsonError(ConversionMessage(text, "floating point value"));
  return value;
}

TDateTime TJObject::GetD(std::string_view key) const {
  const TJsonValue* member = Held().Find(key);
  if (member == nullptr) return TDateTime{};
  const std::string text = member->ValueText();
  const std::optional<TDateTime> value = TextToDateTime(text);
  if (!value) throw JsonError(ConversionMessage(text, "date and time"));
  return *value;
}

std::string TJObject::GetS(std::string_view key) const {
  if (!held_) return {};
  const TJsonValue* member = value_.Find(key);
  if (member == nullptr) return {};
  std::string text = member->ValueText();
  if (!IsBlank(text)) return text;
  if (member->IsString() && member->text().empty()) return {};
  return member->ToJson();
}

bool TJObject::GetB(std::string_view key) const {
  const TJsonValue* member = Held().Find(key);
  if (member == nullptr) return false;
  return TextToBoolWord(member->ValueText());
}

TJArray::TJArray(std::string_view text) {
  if (IsBlank(text)) {
    value_ = TJsonValue::Array();
    held_ = true;
    return;
  }
  held_ = ParseForHolder(text, JsonKind::kArray, value_);
}

TJArray::TJArray(TJsonValue array) : value_(std::move(array)), held_(true) {
  if (!value_.IsArray()) throw JsonError("JSON value is not an array");
}

TJsonValue* TJArray::ParseJSON(std::string_view text) {
  value_ = TJsonValue();
  held_ = false;
  held_ = ParseForHolder(text, JsonKind::kArray, value_);
  return A();
}

std::string TJArray::toJSON() const {
  if (!held_) throw JsonError("the JSON array holds no value");
  return value_.ToJson();
}

IJObject NewJObject(std::string_view text) {
  return std::make_shared<TJObject>(text);
}

IJArray NewJArray(std::string_view text) {
  return std::make_shared<TJArray>(text);
}

}  // namespace quorlin
