// What the data-access layer writes to the log about a failed statement. A
// statement's text carries the values of the row (user names, password
// verifiers, whatever a visitor typed, NUL bytes included), so it is never
// logged: a failure is named by its operation and table instead. The
// database's own message may quote values too (a syntax error shows the text
// near it), so only its first line is kept, cut to a bound.
//
// Stateless; every function may be called from several threads at once.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace quorlin {

// The most bytes of a database error message that reach the log.
inline constexpr size_t kLoggedDbErrorBytes = 200;

// The operation and first table of a statement, lower case ("select tb_users",
// "insert tb_users", "update dict_role"): its first word, then the name after
// its first "from", "into", "update" or "table". "statement" when the text has
// no recognisable first word; the operation alone when no table is found.
// Never any other part of the text.
std::string StatementForLog(std::string_view sql);

// The first line of a database error message, escaped for the log and cut
// after kLoggedDbErrorBytes bytes.
std::string DbErrorForLog(std::string_view message);

// One log line for a failed statement: "SQL执行异常:" + the error's first line
// (bounded) + " [" + StatementForLog(sql) + "]" (left out for an empty sql).
// Nothing is logged for a lost link (the link gate logs the outage once).
void LogStatementFailure(const std::exception& error, std::string_view sql);

}  // namespace quorlin
