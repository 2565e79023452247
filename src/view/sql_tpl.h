// SQL template files: statements kept outside the code. A file (a path relative
// to the resource base path, read through the SQL file cache) holds named
// statement elements of five kinds - QuerySQL, InsertSQL, UpdateSQL, DeleteSQL
// and ProcSQL - written «<QuerySQL key="userlist">...</QuerySQL>»; kinds, keys
// and child tags match without regard to letter case, and "<!-- -->" comments
// are removed first. An element body is either a statement written out in full
// or child elements (select, from, where, order, insert, update, value, set,
// delete) from which the statement is built. Bodies are expanded by the
// template engine with the parameter object under the name _Param:
// «#{_Param.name|s}» is the member as a quoted SQL text literal, «#{_Param.id}»
// the member as it is.
//
// A TSQLTpl belongs to one thread; AsISQL reads (or takes from the cache),
// expands and builds afresh at every call.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "db/sql.h"

namespace quorlin {

class TSQLTpl : public TSQLTplBase {
 public:
  TSQLTpl(std::string_view tpl, std::string_view key, IJObject sParam);
  explicit TSQLTpl(std::string_view tpl);

  void SetKey(std::string_view key, IJObject sParam) override;
  void SetParam(IJObject sParam) override;
  void SetTpl(std::string_view tpl) override;

  // A new builder whose statement list holds the element's finished statement;
  // for a QuerySQL element written with children, its select, source, condition
  // and ordering parts are set too, so that it can be read page by page.
  // nullptr when the file name or key is blank, when the file is missing, empty
  // or only comments (logged as the file name + "文件不存在"), and when no
  // element has the key. Errors of the template engine reach the caller.
  ISQL AsISQL() override;

 private:
  std::string FTpl;
  std::string Fkey;
  IJObject FParam;
};

ISQLTpl NewSQLTpl(std::string_view tpl, std::string_view key = {}, IJObject sParam = nullptr);

}  // namespace quorlin
