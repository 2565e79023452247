// TRegex: a compiled PCRE2 pattern (UTF-8 subjects, PCRE2's default options:
// "." does not match a line feed) and the searches the template parser needs.
//
// Thread safety: a compiled pattern is immutable; one TRegex may be searched
// from several threads at once (each search has its own match data).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace quorlin {

class TRegex {
 public:
  // Compiles `pattern`; throws std::invalid_argument when it is not valid.
  explicit TRegex(std::string_view pattern, bool ignore_case = false);

  // Every non-overlapping match of `subject`, in order of appearance.
  std::vector<std::string_view> FindAll(std::string_view subject) const;
  // The first match, or an empty view with a null data pointer when none.
  std::string_view FindFirst(std::string_view subject) const;

 private:
  struct CodeDeleter {
    void operator()(pcre2_real_code_8* code) const;
  };
  std::unique_ptr<pcre2_real_code_8, CodeDeleter> code_;
};

// `text` as literal text inside a pattern: every ASCII character other than a
// letter or digit is escaped.
std::string RegexLiteral(std::string_view text);

}  // namespace quorlin
