// Template conditions ("<#if a eq b>") are decided by the database: the condition
// becomes one query whose operands are all bound as text parameters, so that no
// operand can change the statement. Operator words map to SQL operators
// (neq !=, eq =, == =, gt >, gte >=, lt <, lte <=, and, or); every other token is
// an operand. A single-quoted literal ('' inside stands for one quote) and a
// double-quoted segment are one token each, blanks included, and contribute the
// text between their quotes. Because operands are texts, 10 gt 9 compares the
// texts "10" and "9".
//
// The pure functions here are safe from any thread; ConditionHolds uses the
// handle it is given, which belongs to the calling thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin {

class TDBItem;

// A condition ready to run: the expression (operators and placeholders,
// separated by blanks) and the operand texts, in placeholder order.
struct TCompiledCondition {
  std::string expression;
  std::vector<std::string> operands;
};

// Compiles `condition`; `placeholder` gives the parameter marker of the operand
// at 1-based index ("?", "$1").
TCompiledCondition CompileCondition(std::string_view condition,
                                    const std::function<std::string(size_t)>& placeholder);

// The parameter marker of an operand on a driver (driver ID, letter case
// ignored): `marker` itself, except on "fb", where a marker compared with a
// marker has no type, so it is cast to a text of up to 8191 characters.
std::string ConditionOperand(std::string_view driver, std::string_view marker);

// The query that decides `expression` on a driver (driver ID, letter case
// ignored): a select of 1 as sn restricted by the expression from the one-row
// table the database needs for a select ("fb": rdb$database, "ora": dual) or
// from no table ("mssql", which cannot select a comparison as a value); on
// the others a select of the expression's value as sn.
std::string ConditionQuery(std::string_view driver, std::string_view expression);

// True when the database decides that `condition` holds: the query returns a row
// whose sn reads "1" (or a Boolean true). False when the handle cannot connect,
// on any database error, and for every other result; nothing is reported.
bool ConditionHolds(TDBItem& db, std::string_view condition);

}  // namespace quorlin
