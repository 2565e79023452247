#include "view/tpl_condition.h"

#include <array>
#include <exception>
#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "common/text_lists.h"
#include "db/dbitem.h"
#include "db/driver_connection.h"

namespace quorlin {

namespace {

struct TToken {
  std::string text;
  bool quoted = false;  // a quoted token is always an operand
};

// Reads the quoted token that starts at text[pos] (a ' or a "); a doubled quote
// inside stands for one. An unclosed quote runs to the end of the text.
std::string ReadQuotedToken(std::string_view text, size_t& pos) {
  const char quote = text[pos++];
  std::string token;
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c != quote) {
      token += c;
    } else if (pos < text.size() && text[pos] == quote) {
      token += quote;
      ++pos;
    } else {
      break;
    }
  }
  return token;
}

std::vector<TToken> Tokens(std::string_view condition) {
  std::vector<TToken> tokens;
  size_t pos = 0;
  while (pos < condition.size()) {
    if (IsBlankOrControl(condition[pos])) {
      ++pos;
    } else if (condition[pos] == '\'' || condition[pos] == '"') {
      tokens.push_back({ReadQuotedToken(condition, pos), true});
    } else {
      const size_t start = pos;
      while (pos < condition.size() && !IsBlankOrControl(condition[pos])) ++pos;
      tokens.push_back({std::string(condition.substr(start, pos - start)), false});
    }
  }
  return tokens;
}

// The SQL operator of an operator word; empty for an operand.
std::string_view OperatorOf(const TToken& token) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kOperators{{
      {"neq", "!="},
      {"eq", "="},
      {"==", "="},
      {"gt", ">"},
      {"gte", ">="},
      {"lt", "<"},
      {"lte", "<="},
      {"and", "and"},
      {"or", "or"},
  }};
  if (token.quoted) return {};
  for (const auto& [word, op] : kOperators) {
    if (token.text == word) return op;
  }
  return {};
}

// Whether the sn column of the first row says the condition holds.
bool ReadsTrue(TDSMemTable& rows) {
  if (rows.IsEmpty()) return false;
  rows.First();
  const TField* sn = rows.FindField("sn");
  if (sn == nullptr || sn->IsNull()) return false;
  // A database that selects a comparison as a Boolean (PostgreSQL) says true.
  return sn->Text() == "1" || (sn->DataType() == TFieldType::ftBoolean && sn->Text() == "true");
}

}  // namespace

TCompiledCondition CompileCondition(std::string_view condition,
                                    const std::function<std::string(size_t)>& placeholder) {
  TCompiledCondition compiled;
  for (TToken& token : Tokens(condition)) {
    if (!compiled.expression.empty()) compiled.expression += ' ';
    const std::string_view op = OperatorOf(token);
    if (!op.empty()) {
      compiled.expression += op;
      continue;
    }
    compiled.operands.push_back(std::move(token.text));
    compiled.expression += placeholder(compiled.operands.size());
  }
  return compiled;
}

std::string ConditionOperand(std::string_view driver, std::string_view marker) {
  if (!SameText(driver, "fb")) return std::string(marker);
  // 8191 characters of UTF-8 fill Firebird's longest varchar (32765 bytes).
  return "cast(" + std::string(marker) + " as varchar(8191))";
}

std::string ConditionQuery(std::string_view driver, std::string_view expression) {
  const std::string expr(expression);
  if (SameText(driver, "fb")) return "select 1 as sn from rdb$database where " + expr;
  if (SameText(driver, "ora")) return "select 1 as sn from dual where " + expr;
  if (SameText(driver, "mssql")) return "select 1 as sn where " + expr;
  return "select " + expr + " as sn";
}

bool ConditionHolds(TDBItem& db, std::string_view condition) {
  if (!db.TryConn()) return false;
  try {
    const std::string driver = db.Conn()->DriverID();
    TDriverConnection& link = db.Conn()->Driver();
    const TCompiledCondition compiled = CompileCondition(
        condition, [&](size_t index) { return ConditionOperand(driver, link.Placeholder(index)); });
    std::vector<TBindValue> params;
    params.reserve(compiled.operands.size());
    for (const std::string& operand : compiled.operands) {
      params.push_back({TFieldType::ftString, operand});
    }
    const std::string query = ConditionQuery(driver, compiled.expression);
    TDSMemTable rows;
    if (!link.Run(query, params, &rows).has_rows) return false;
    return ReadsTrue(rows);
  } catch (const std::exception&) {
    // The database's message may quote the operands, which come from the page.
    QueueLog("模板条件求值失败，按不成立处理");
    return false;
  }
}

}  // namespace quorlin
