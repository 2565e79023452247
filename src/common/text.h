// Text helpers used all over the program: ASCII letter case, trimming, blank
// tests, replacing, UTF-8 encoding and checking. Text is UTF-8 in std::string; letter case
// is ASCII only (no locale is consulted), so other characters stay as they are.
//
// Stateless; every function may be called from several threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorlin {

// The ASCII upper- and lower-case forms of one byte; other bytes stay.
inline char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
inline char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Blanks and control characters: the bytes up to and including the space
// (NUL too, which ends nothing here).
inline bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// True when `a` and `b` are equal ignoring ASCII letter case.
bool SameText(std::string_view a, std::string_view b);
// Whether `text` starts with, or contains, `part`, ignoring ASCII letter case.
bool StartsWithNoCase(std::string_view text, std::string_view part);
bool ContainsNoCase(std::string_view text, std::string_view part);
// ASCII upper case of `text`.
std::string UpperCase(std::string_view text);
// ASCII lower case of `text`.
std::string LowerCase(std::string_view text);
// `text` without leading and trailing blanks and control characters (bytes up
// to and including the space).
std::string_view TrimText(std::string_view text);
// True when `text` is empty after TrimText.
bool IsBlank(std::string_view text);
// Every occurrence of `from` in `text` replaced by `to` (an empty `from` changes nothing).
std::string ReplaceAllText(std::string_view text, std::string_view from, std::string_view to);
// `value` as an SQL text literal: in single quotes, every single quote doubled
// (a complete quoting rule on every database this program speaks to, as each
// connection turns backslash escapes off).
std::string QuotedSQL(std::string_view value);
// `name` as an SQL identifier quoted with `quote` (a double quote, or a
// backquote on MySQL and MariaDB), every `quote` inside doubled.
std::string QuotedIdentifier(std::string_view name, char quote);

// Appends the UTF-8 form of the code point `cp` (up to U+1FFFFF). A surrogate
// is written in its three-byte form, which is not valid UTF-8: callers that
// need valid text replace lone surrogates first.
void AppendUtf8(std::string& out, char32_t cp);

// The characters of UTF-8 text: its bytes that do not continue a sequence.
size_t Utf8Characters(std::string_view text);

// Whether `text` is one or more ASCII digits and nothing else.
bool IsDigits(std::string_view text);

// The value of one hex digit (either letter case), or -1 for another character.
int HexDigitValue(char c);
// The value of the `digits` hex digits at text[pos], or -1 when they are not all
// there.
long HexNumber(std::string_view text, size_t pos, size_t digits);

// UTF-16 surrogate halves and the character a pair of them stands for.
inline bool IsHighSurrogate(long unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
inline bool IsLowSurrogate(long unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}
inline char32_t CombineSurrogates(long high, long low) {
  return static_cast<char32_t>(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
}
// Appends `cp` as valid UTF-8: a lone surrogate has no such form and becomes U+FFFD.
void AppendUtf8Scalar(std::string& out, char32_t cp);
// `bytes` with every sequence that is not valid UTF-8 replaced by U+FFFD.
std::string Utf8OrReplaced(std::string_view bytes);

// Every two-character sequence backslash-r becomes CR and backslash-n becomes LF:
// peers that escape line breaks once too often send them that way.
std::string DecodeLineBreakEscapes(std::string_view text);

// Whether `bytes` are valid UTF-8 (no overlong forms, surrogates or code
// points beyond U+10FFFF).
bool IsValidUtf8(std::string_view bytes);
// `bytes` when they are valid UTF-8, "" otherwise.
std::string Utf8OrEmpty(std::string_view bytes);

// Outside text (a request path, a header, a value a client sent) made safe for
// one log line: control characters become "\\r", "\\n", "\\t" or "\\xHH", so no
// text can start a line of its own; bytes that are not UTF-8 become "\\xHH";
// and at most the first `max_bytes` bytes of `text` are kept (never splitting a
// character), followed by "...[cut, N bytes]" naming the full length.
inline constexpr size_t kLoggedTextLimit = 512;
std::string EscapeForLog(std::string_view text, size_t max_bytes = kLoggedTextLimit);
// Appends EscapeForLog's text of `text` to `out`, for a field written between
// double quotes (the access log): a quote or a backslash also gets a
// backslash before it, so that the field cannot end early.
void AppendForQuotedLog(std::string& out, std::string_view text,
                        size_t max_bytes = kLoggedTextLimit);

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the UTF-8 sequence at text[pos] and advances `pos` past it. A byte that
// starts no valid sequence gives U+FFFD and advances by one. Requires pos < size.
char32_t NextCodePoint(std::string_view text, size_t& pos);

// UTF-8 text as UTF-16 code units; a byte that starts no valid sequence gives
// U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// UTF-16 code units as UTF-8; a lone surrogate gives U+FFFD.
std::string Utf16ToUtf8(std::u16string_view units);

}  // namespace quorlin
