// Compiles PCRE2 patterns and returns their matches as string views. A pattern is compiled once in
// the constructor and owned by code_; each search allocates its own match data and turns the
// offset pair of the whole match into a view. Those views point into the caller's subject, which
// must outlive them. The code unit width has to be defined before pcre2.h is included, because it
// decides which functions the unsuffixed names stand for.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "view/regex.h"

#include <pcre2.h>

#include <cctype>
#include <stdexcept>
#include <string>

namespace quorlin {

namespace {

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

void TRegex::CodeDeleter::operator()(pcre2_real_code_8* code) const {
  pcre2_code_free(code);
}

TRegex::TRegex(std::string_view pattern, bool ignore_case) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // PCRE2_MATCH_INVALID_UTF lets a subject with broken UTF-8 be searched; without it pcre2_match
  // would return an error for such text.
  const uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | (ignore_case ? PCRE2_CASELESS : 0);
  code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                            &error, &offset, nullptr));
  if (!code_) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::invalid_argument("bad pattern " + std::string(pattern) + ": " +
                                reinterpret_cast<const char*>(message));
  }
}

std::vector<std::string_view> TRegex::FindAll(std::string_view subject) const {
  std::vector<std::string_view> matches;
  const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(code_.get(), nullptr));
  PCRE2_SIZE start = 0;
  while (start <= subject.size()) {
    // Passing the whole subject plus an offset, not a shortened subject, keeps the offsets
    // absolute and lets lookbehinds see the text before start.
    const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                               subject.size(), start, 0, data.get(), nullptr);
    if (rc < 0) break;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    matches.push_back(subject.substr(ovector[0], ovector[1] - ovector[0]));
    // An empty match moves on by one code unit so the search ends.
    start = ovector[1] > ovector[0] ? ovector[1] : ovector[1] + 1;
  }
  return matches;
}

std::string_view TRegex::FindFirst(std::string_view subject) const {
  const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(code_.get(), nullptr));
  const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), 0, 0, data.get(), nullptr);
  if (rc < 0) return {};
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  return subject.substr(ovector[0], ovector[1] - ovector[0]);
}

std::string RegexLiteral(std::string_view text) {
  std::string literal;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are parts of UTF-8 characters and pass unescaped; "user-list" becomes
    // "user\-list".
    if (byte < 0x80 && !std::isalnum(byte)) literal += '\\';
    literal += c;
  }
  return literal;
}

}  // namespace quorlin
