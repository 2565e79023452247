// The SQL builder: a statement composed by plain text concatenation from a select
// list, a source, a condition and an ordering. Query operations either read the
// finished statement (Text) or take it apart (getSelect, getFrom, getOrder) to
// wrap it in a paged query. The builder adds no parentheses, checks no names and
// never fails: a blank argument makes a call do nothing.
//
// Quoting rule: an operation that takes a value quotes it (single quotes, inner
// single quotes doubled), so a value from a request can never change what the
// statement does. SQL text goes in only through the operations that take a
// fragment of a statement (Select, From, Add, And_, OR_, Order) and the
// comparisons whose name ends in Raw; their callers pass constants or text they
// quoted themselves, never a request value.
//
// Also declared here: the interface of a named statement of an SQL template file
// (ISQLTpl), which the SQL template side implements and the queries consume.
//
// Thread safety: a builder belongs to one thread at a time; builders share nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/text.h"

namespace quorlin {

class TSQL {
 public:
  // A builder whose source is `table` (" from " + table) unless the table is blank.
  explicit TSQL(std::string_view table = {});
  TSQL(const TSQL&) = delete;
  TSQL& operator=(const TSQL&) = delete;

  // Appends to the select list ("select " first); no separator between calls.
  void Select(std::string_view fields);
  // Appends to the source (" from " first); no separator between calls.
  void From(std::string_view tables);
  // Adds a trimmed condition text; the caller writes its own connective, except
  // that a leading lower-case "and" is dropped when the condition is the first.
  void Add(std::string_view sql);
  void And_(std::string_view value);
  void OR_(std::string_view value);
  // Appends to the ordering (" order by " first).
  void Order(std::string_view value);
  // Replace the insert, update and delete targets, the value and assignment lists.
  void Insert(std::string_view tables);
  void Edit(std::string_view tables);
  void Del(std::string_view tables);
  void Value(std::string_view value);
  void Set_(std::string_view value);

  // The select list; "select * " is stored and returned when it is blank.
  const std::string& getSelect();
  // Source plus condition.
  std::string getFrom() const { return FFrom + FWhere; }
  const std::string& getOrder() const { return FOrder; }
  const std::string& getInsert() const { return FInsert; }
  const std::string& getEdit() const { return FEdit; }
  const std::string& getDel() const { return FDelete; }
  const std::string& getValue() const { return FValue; }
  const std::string& getSet_() const { return FSet; }
  const std::string& getWhere() const { return FWhere; }

  // The statement: the statement list when it is not blank, else the composed
  // select + source + condition + ordering (stored in the list). Every line of
  // the list is followed by CR LF.
  std::string Text();
  // The statement list itself; a caller may fill it with a finished statement,
  // which Text then returns as long as no part changes.
  std::vector<std::string>& SQL() { return SQL_V; }
  // Empties select, source, condition, ordering and the statement list.
  void Clear();

  // key + operator + quoted value as one condition through And_: AndEq with
  // name and O'Brien adds name='O''Brien'.
  void AndEq(std::string_view key, std::string_view value);
  void AndNe(std::string_view key, std::string_view value);
  void AndLt(std::string_view key, std::string_view value);
  void AndLte(std::string_view key, std::string_view value);
  void AndGt(std::string_view key, std::string_view value);
  void AndGte(std::string_view key, std::string_view value);
  // The same with the value inserted as it is (AndGtRaw with age and 18 adds
  // age>18): for numbers and expressions the caller wrote, never request values.
  void AndEqRaw(std::string_view key, std::string_view sql);
  void AndNeRaw(std::string_view key, std::string_view sql);
  void AndLtRaw(std::string_view key, std::string_view sql);
  void AndLteRaw(std::string_view key, std::string_view sql);
  void AndGtRaw(std::string_view key, std::string_view sql);
  void AndGteRaw(std::string_view key, std::string_view sql);
  // The older spellings of the quoting forms; the same operations.
  void AndEqF(std::string_view key, std::string_view value) { AndEq(key, value); }
  void AndNeF(std::string_view key, std::string_view value) { AndNe(key, value); }
  void AndLtF(std::string_view key, std::string_view value) { AndLt(key, value); }
  void AndLteF(std::string_view key, std::string_view value) { AndLte(key, value); }
  void AndGtF(std::string_view key, std::string_view value) { AndGt(key, value); }
  void AndGteF(std::string_view key, std::string_view value) { AndGte(key, value); }
  // key like '%value%', '%value' (ends with) and 'value%' (starts with): the
  // value matches as plain text. Its "%", "_" and "!" are escaped with "!" and
  // the condition says escape '!' (a character no database reads as a string
  // escape, which a backslash would be on MariaDB without NO_BACKSLASH_ESCAPES):
  // Like with name and 5% adds name like '%5!%%' escape '!'. On SQL Server,
  // where "[" also opens a pattern, a "[" in the value still acts as one.
  void Like(std::string_view key, std::string_view value);
  void LikeL(std::string_view key, std::string_view value);
  void LikeR(std::string_view key, std::string_view value);
  // One condition that any of `keys` contains value as plain text, as Like
  // matches it: (a like '%v%' escape '!' or b like '%v%' escape '!'). Nothing
  // for a blank value or no keys.
  void LikeAny(const std::vector<std::string>& keys, std::string_view value);

 private:
  void CompareRaw(std::string_view key, std::string_view op, std::string_view sql);
  void CompareQuoted(std::string_view key, std::string_view op, std::string_view value);
  // key like 'value' as plain text, "%" before and after as asked.
  void CompareLike(std::string_view key, bool any_before, std::string_view value, bool any_after);
  // key like 'pattern' escape '!', pattern built as CompareLike builds it.
  static std::string LikeCondition(std::string_view key, bool any_before, std::string_view value,
                                   bool any_after);
  static constexpr char kLikeEscape = '!';
  void Changed() { SQL_V.clear(); }

  std::string FSelect;
  std::string FFrom;
  std::string FWhere;
  std::string FOrder;
  std::string FInsert;
  std::string FEdit;
  std::string FDelete;
  std::string FValue;
  std::string FSet;
  std::vector<std::string> SQL_V;
};

using ISQL = std::shared_ptr<TSQL>;

// A new builder on `table` (which may be empty).
ISQL NewSQL(std::string_view table = {});

// A named statement of an SQL template file: a file name, a key and a parameter
// object; AsISQL reads, expands and returns the statement as a builder.
class TSQLTplBase {
 public:
  virtual ~TSQLTplBase() = default;
  virtual void SetKey(std::string_view key, IJObject sParam) = 0;
  virtual void SetParam(IJObject sParam) = 0;
  virtual void SetTpl(std::string_view tpl) = 0;
  // A builder whose statement list holds the finished statement; nullptr when
  // the file or the key is missing.
  virtual ISQL AsISQL() = 0;
};

using ISQLTpl = std::shared_ptr<TSQLTplBase>;

}  // namespace quorlin
