/*
 * Reduces a failed statement and its database error to one short log line that leaves out the
 * statement's values. LogStatementFailure joins the two halves: DbErrorForLog bounds the message,
 * and StatementForLog scans the statement word by word with NextWord, moving one shared position
 * forward until a table name turns up.
 */
#include "db/sql_log.h"

#include <array>

#include "common/log.h"
#include "common/text.h"
#include "db/db_error.h"

namespace quorlin {
namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '"' || c == '`' || c == '[' || c == ']';
}

// The word (name characters) starting at `pos` after any blanks; moves `pos`
// past it.
std::string_view NextWord(std::string_view text, size_t& pos) {
  while (pos < text.size() && IsBlankOrControl(text[pos])) ++pos;
  const size_t start = pos;
  while (pos < text.size() && IsNameChar(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

// Names are cut so that a mangled statement cannot bring a long text along.
constexpr size_t kMaxNameBytes = 64;

}  // namespace

std::string StatementForLog(std::string_view sql) {
  size_t pos = 0;
  const std::string_view operation = NextWord(sql, pos);
  if (operation.empty()) return "statement";
  std::string summary = LowerCase(operation.substr(0, kMaxNameBytes));
  // The table follows "update" directly, with no keyword before it to search for.
  if (summary == "update") {
    const std::string_view table = NextWord(sql, pos);
    if (!table.empty()) summary += " " + std::string(table.substr(0, kMaxNameBytes));
    return summary;
  }
  static constexpr std::array<std::string_view, 3> kBefore = {"from", "into", "table"};
  while (pos < sql.size()) {
    while (pos < sql.size() && IsBlankOrControl(sql[pos])) ++pos;
    if (pos == sql.size()) break;
    // Quoted text is a value: skip it whole, so that no word of it is taken.
    if (sql[pos] == '\'') {
      // A doubled quote needs no case of its own: 'O''Brien' is skipped as two literals, 'O' and
      // 'Brien'.
      const size_t close = sql.find('\'', pos + 1);
      // Without a closing quote the rest may all be value text, so the scan ends with the
      // operation alone.
      if (close == std::string_view::npos) break;
      pos = close + 1;
      continue;
    }
    const std::string_view word = NextWord(sql, pos);
    if (word.empty()) {
      // A character such as "(" or "," yields an empty word and must be stepped over, or the loop
      // would never advance.
      ++pos;
      continue;
    }
    for (const std::string_view keyword : kBefore) {
      if (!SameText(word, keyword)) continue;
      // Looks ahead on a copy, so "select a from (select b from t)" finds no name after the first
      // "from", scans on and gives "select t".
      size_t after = pos;
      const std::string_view table = NextWord(sql, after);
      if (!table.empty()) return summary + " " + std::string(table.substr(0, kMaxNameBytes));
    }
  }
  return summary;
}

std::string DbErrorForLog(std::string_view message) {
  const std::string_view first_line = message.substr(0, message.find_first_of("\r\n"));
  return EscapeForLog(TrimText(first_line), kLoggedDbErrorBytes);
}

void LogStatementFailure(const std::exception& error, std::string_view sql) {
  if (dynamic_cast<const TLinkDownError*>(&error) != nullptr) return;
  std::string line = "SQL执行异常:" + DbErrorForLog(error.what());
  if (!IsBlank(sql)) line += " [" + StatementForLog(sql) + "]";
  QueueLog(line);
}

}  // namespace quorlin
