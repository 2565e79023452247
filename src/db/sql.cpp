/*
 * Builds an SQL statement from text parts kept apart: select list, source, condition and ordering.
 * The comparison and like methods each shape one condition and pass it to And_, which writes the
 * joining word. Text puts the four parts together, stores the result as a list of lines and
 * returns that list on later calls, until an added fragment or a replaced part clears it through
 * Changed. The insert, update, delete, value and assignment texts are held for their getters and
 * take no part in Text.
 */
#include "db/sql.h"

#include "common/text.h"

#include <cctype>

namespace quorlin {
namespace {

// Splits at CR LF, LF or CR.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // Steps over the LF of a CR LF pair, which would otherwise count as a second break and leave
    // an empty line in the list.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Text after the last break is a line too, but a text that ends in a break adds no empty line,
  // so splitting joined lines again does not lengthen the list.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

}  // namespace

TSQL::TSQL(std::string_view table) {
  if (!IsBlank(table)) FFrom = " from " + std::string(table);
}

void TSQL::Select(std::string_view fields) {
  if (IsBlank(fields)) return;
  if (FSelect.empty()) FSelect = "select ";
  FSelect += fields;
  Changed();
}

void TSQL::From(std::string_view tables) {
  if (IsBlank(tables)) return;
  if (FFrom.empty()) FFrom = " from ";
  FFrom += tables;
  Changed();
}

void TSQL::Add(std::string_view sql) {
  if (IsBlank(sql)) return;
  std::string_view condition = TrimText(sql);
  if (!FWhere.empty()) {
    // Only a space goes in between: after a=1, the text "or b=2" gives " where a=1 or b=2".
    FWhere += ' ';
    FWhere += condition;
  } else {
    // The first condition has nothing to connect to, so "and age>18" becomes " where age>18".
    if (condition.substr(0, 3) == "and") condition = TrimText(condition.substr(3));
    FWhere = " where " + std::string(condition);
  }
  Changed();
}

void TSQL::And_(std::string_view value) {
  if (IsBlank(value)) return;
  FWhere += FWhere.empty() ? " where " : " and ";
  FWhere += value;
  Changed();
}

void TSQL::OR_(std::string_view value) {
  if (IsBlank(value)) return;
  FWhere += FWhere.empty() ? " where  " : " or ";
  FWhere += value;
  Changed();
}

void TSQL::Order(std::string_view value) {
  if (IsBlank(value)) return;
  if (FOrder.empty()) FOrder = " order by ";
  FOrder += value;
  Changed();
}

namespace {
// Replaces `field` by a non-blank `value`; true when it did.
bool Replace(std::string& field, std::string_view value) {
  if (IsBlank(value)) return false;
  field = value;
  return true;
}
}  // namespace

void TSQL::Insert(std::string_view tables) {
  if (Replace(FInsert, tables)) Changed();
}
void TSQL::Edit(std::string_view tables) {
  if (Replace(FEdit, tables)) Changed();
}
void TSQL::Del(std::string_view tables) {
  if (Replace(FDelete, tables)) Changed();
}
void TSQL::Value(std::string_view value) {
  if (Replace(FValue, value)) Changed();
}
void TSQL::Set_(std::string_view value) {
  if (Replace(FSet, value)) Changed();
}

const std::string& TSQL::getSelect() {
  if (IsBlank(FSelect)) FSelect = "select * ";
  return FSelect;
}

std::string TSQL::Text() {
  // A list filled through SQL() wins over the parts. One that holds only blank lines counts as
  // empty, and the statement is composed again.
  std::string cached = JoinLines(SQL_V);
  if (!IsBlank(cached)) return cached;
  // A source without a select list reads all columns: a builder on users gives "select *  from
  // users" and a CR LF.
  if (FSelect.empty() && !FFrom.empty()) FSelect = "select * ";
  SQL_V = SplitLines(FSelect + FFrom + FWhere + FOrder);
  return JoinLines(SQL_V);
}

// The insert, update, delete, value and assignment texts survive this call.
void TSQL::Clear() {
  FSelect.clear();
  FFrom.clear();
  FWhere.clear();
  FOrder.clear();
  SQL_V.clear();
}

void TSQL::CompareRaw(std::string_view key, std::string_view op, std::string_view sql) {
  if (IsBlank(key) || IsBlank(sql)) return;
  And_(std::string(key) + std::string(op) + std::string(sql));
}

void TSQL::CompareQuoted(std::string_view key, std::string_view op, std::string_view value) {
  // A blank value drops the whole condition and does not compare with an empty text, so the
  // statement is then not narrowed by this key.
  if (IsBlank(key) || IsBlank(value)) return;
  And_(std::string(key) + std::string(op) + QuotedSQL(value));
}

void TSQL::AndEq(std::string_view key, std::string_view value) {
  CompareQuoted(key, "=", value);
}
void TSQL::AndNe(std::string_view key, std::string_view value) {
  CompareQuoted(key, "<>", value);
}
void TSQL::AndLt(std::string_view key, std::string_view value) {
  CompareQuoted(key, "<", value);
}
void TSQL::AndLte(std::string_view key, std::string_view value) {
  CompareQuoted(key, "<=", value);
}
void TSQL::AndGt(std::string_view key, std::string_view value) {
  CompareQuoted(key, ">", value);
}
void TSQL::AndGte(std::string_view key, std::string_view value) {
  CompareQuoted(key, ">=", value);
}
void TSQL::AndEqRaw(std::string_view key, std::string_view sql) {
  CompareRaw(key, "=", sql);
}
void TSQL::AndNeRaw(std::string_view key, std::string_view sql) {
  CompareRaw(key, "<>", sql);
}
void TSQL::AndLtRaw(std::string_view key, std::string_view sql) {
  CompareRaw(key, "<", sql);
}
void TSQL::AndLteRaw(std::string_view key, std::string_view sql) {
  CompareRaw(key, "<=", sql);
}
void TSQL::AndGtRaw(std::string_view key, std::string_view sql) {
  CompareRaw(key, ">", sql);
}
void TSQL::AndGteRaw(std::string_view key, std::string_view sql) {
  CompareRaw(key, ">=", sql);
}

std::string TSQL::LikeCondition(std::string_view key, bool any_before, std::string_view value,
                                bool any_after) {
  std::string pattern = any_before ? "%" : "";
  pattern.reserve(value.size() + 2);
  for (const char c : value) {
    // The escape character is itself escaped, or a "!" in the value would act on the character
    // after it. The value 5%_! becomes 5!%!_!!, while the outer "%" signs are added without an
    // escape and stay wildcards.
    if (c == '%' || c == '_' || c == kLikeEscape) pattern += kLikeEscape;
    pattern += c;
  }
  if (any_after) pattern += '%';
  return std::string(key) + " like " + QuotedSQL(pattern) + " escape '" + kLikeEscape + "'";
}

void TSQL::CompareLike(std::string_view key, bool any_before, std::string_view value,
                       bool any_after) {
  if (IsBlank(key) || IsBlank(value)) return;
  And_(LikeCondition(key, any_before, value, any_after));
}

void TSQL::LikeAny(const std::vector<std::string>& keys, std::string_view value) {
  if (IsBlank(value)) return;
  std::string condition;
  for (const std::string& key : keys) {
    if (IsBlank(key)) continue;
    // The first key that is not blank opens the parenthesis and later ones add " or ". The
    // parentheses matter because "and" binds tighter than "or": without them, a condition already
    // present would apply to the first key alone.
    condition += condition.empty() ? "(" : " or ";
    condition += LikeCondition(key, true, value, true);
  }
  if (!condition.empty()) And_(condition + ")");
}

void TSQL::Like(std::string_view key, std::string_view value) {
  CompareLike(key, true, value, true);
}
void TSQL::LikeL(std::string_view key, std::string_view value) {
  CompareLike(key, true, value, false);
}
void TSQL::LikeR(std::string_view key, std::string_view value) {
  CompareLike(key, false, value, true);
}

ISQL NewSQL(std::string_view table) {
  return std::make_shared<TSQL>(table);
}

}  // namespace quorlin
