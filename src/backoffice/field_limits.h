// The limits of what the back-office stores: for each column a visitor's form
// can reach, its name in messages, its kind and its size in characters, as the
// schema declares it (site/sql/migrations/0001_backoffice.*.sql; a text column
// gets the bound its MySQL form has). Every service checks the members of a request against this
// table before any database work, so that no value reaches a statement that
// the column would not hold or that could only fail there: too long, holding
// NUL or other control characters, not UTF-8, or not a whole number for a
// number column.
//
// Also the cap on the whole body of a back-office action (BackOffice.MaxBodySize).
//
// Stateless apart from reading the configuration; every function may be
// called from several threads at once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"

namespace quorlin {

class TRequest;
class TResponse;

enum class TFieldKind {
  kText,      // one line: no control characters at all
  kFreeText,  // may hold tabs and line breaks, no other control characters
  kInteger,   // blank, or a whole number of at most 18 digits with an optional sign
};

struct TFieldLimit {
  std::string_view column;
  std::string_view display;  // the field as the back-office's messages name it
  TFieldKind kind;
  size_t max_characters;  // UTF-8 code points; unused for kInteger
};

// The limits of the columns of `table` (letter case ignored); empty for a
// table the back-office does not write.
std::span<const TFieldLimit> FieldLimitsOf(std::string_view table);

// The limit of `column` in `table` (letter case ignored); null when none.
const TFieldLimit* FieldLimitOf(std::string_view table, std::string_view column);

// Why `value` does not fit `limit`, as the message shown to the client
// ("用户名不能超过50个字符", "用户名不能包含控制字符", "角色必须是整数");
// nullopt when it fits.
std::optional<std::string> FieldProblem(const TFieldLimit& limit, std::string_view value);

// Throws TRefusal (route/refusal.h) with status 400 and FieldProblem's message
// for the first member of `map` that names a column of `table` (letter case
// ignored) and does not fit it. Members that name no column are not stored
// and not checked.
void CheckFields(std::string_view table, const IJObject& map);
// The same for one value of `column` of `table`; a column without a limit
// passes.
void CheckField(std::string_view table, std::string_view column, std::string_view value);

// True when the request was answered here: its body is larger than
// BackOffice.MaxBodySize, so it gets 413 and {"code":-1,"message":...}.
// Called first by the back-office controllers' Intercept.
bool RefuseOversizedBackOfficeBody(const TRequest& request, TResponse& response);

}  // namespace quorlin
