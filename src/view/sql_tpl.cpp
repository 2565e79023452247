#include "view/sql_tpl.h"

#include <array>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/text_lists.h"
#include "view/page.h"
#include "view/regex.h"
#include "view/tpl_parser.h"

namespace quorlin {

namespace {

// Tried in this order; the first kind with an element of the key wins, wherever
// it stands in the file.
constexpr std::array<std::string_view, 5> kKinds = {"QuerySQL", "InsertSQL", "UpdateSQL",
                                                    "DeleteSQL", "ProcSQL"};

// `text` without its "<!--" ... "-->" blocks.
std::string WithoutComments(std::string_view text) {
  std::string out;
  size_t copied = 0;
  for (size_t open = text.find("<!--"); open != std::string_view::npos;
       open = text.find("<!--", copied)) {
    const size_t close = text.find("-->", open + 4);
    if (close == std::string_view::npos) break;
    out.append(text.substr(copied, open - copied));
    copied = close + 3;
  }
  out.append(text.substr(copied));
  return out;
}

// An element and where to find its parts without regard to letter case.
class TElement {
 public:
  TElement(std::string_view kind, std::string_view key, std::string text)
      : kind_(kind), key_(key), text_(std::move(text)), upper_(UpperCase(text_)) {}

  // The text after the first <name> up to the last </name>; empty when absent.
  std::string Child(std::string_view name) const {
    return Between("<" + std::string(name) + ">", "</" + std::string(name) + ">");
  }
  // The text after the exact opening tag up to the last closing tag, trimmed.
  std::string Body() const {
    const std::string open = "<" + std::string(kind_) + " key=\"" + std::string(key_) + "\">";
    return std::string(TrimText(Between(open, "</" + std::string(kind_) + ">")));
  }

 private:
  std::string Between(const std::string& open, const std::string& close) const {
    const size_t start = upper_.find(UpperCase(open));
    const size_t end = upper_.rfind(UpperCase(close));
    if (start == std::string::npos || end == std::string::npos) return {};
    const size_t from = start + open.size();
    return end >= from ? text_.substr(from, end - from) : std::string();
  }

  std::string_view kind_;
  std::string_view key_;
  std::string text_;
  std::string upper_;
};

// The parts of `text` between the separators that stand outside single-quoted
// literals, so that a quoted value holding the separator stays whole.
std::vector<std::string_view> SplitOutsideQuotes(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') quoted = !quoted;
    if (text[i] == separator && !quoted) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

// "insert into T(columns) values (values)" from the "column=value,..." list.
std::string InsertPiece(std::string_view table, std::string_view values) {
  std::string column_list;
  std::string value_list;
  bool first = true;
  for (const std::string_view item : SplitOutsideQuotes(values, ',')) {
    const std::vector<std::string_view> pair = SplitOutsideQuotes(item, '=');
    if (!first) {
      column_list += ',';
      value_list += ',';
    }
    first = false;
    column_list += pair[0];
    // Everything after the first "=" is the value; an item without one has none.
    if (pair.size() > 1) value_list += item.substr(pair[0].size() + 1);
  }
  // "values" rather than MySQL's own "value", so that every database takes it.
  return "insert into " + std::string(table) + "(" + column_list + ")" + " values " + "(" +
         value_list + ")";
}

// `prefix` + `text` when the text is not blank; empty otherwise.
std::string Piece(std::string_view prefix, const std::string& text) {
  return IsBlank(text) ? std::string() : std::string(prefix) + text;
}

ISQL Build(std::string_view kind, const TElement& element) {
  ISQL sql = NewSQL();
  const std::string where = element.Child("where");
  const std::string insert = element.Child("insert");
  const std::string update = element.Child("update");
  const std::string value = element.Child("value");
  const std::string set = element.Child("set");
  const std::string del = element.Child("delete");
  sql->Select(element.Child("select"));
  sql->From(element.Child("from"));
  sql->And_(where);
  sql->Order(element.Child("order"));
  sql->Insert(insert);
  sql->Edit(update);
  sql->Del(del);
  sql->Value(value);
  sql->Set_(set);

  std::string statement;
  if (kind == "QuerySQL") {
    // Text fills the statement list from the parts; a body without parts is
    // the statement itself.
    if (!IsBlank(sql->Text())) return sql;
    statement = element.Body();
  } else if (kind == "InsertSQL") {
    if (!IsBlank(insert)) statement = InsertPiece(insert, value);
  } else if (kind == "UpdateSQL") {
    statement = Piece("update ", update) + " " + Piece("set ", set) + " " + Piece("where ", where);
  } else if (kind == "DeleteSQL") {
    statement = Piece("delete from ", del) + " " + Piece("where ", where);
  } else {
    statement = element.Body();
  }
  sql->SQL() = {statement};
  return sql;
}

}  // namespace

TSQLTpl::TSQLTpl(std::string_view tpl, std::string_view key, IJObject sParam)
    : FTpl(tpl), Fkey(key), FParam(std::move(sParam)) {}

TSQLTpl::TSQLTpl(std::string_view tpl) : FTpl(tpl) {}

void TSQLTpl::SetKey(std::string_view key, IJObject sParam) {
  Fkey = key;
  FParam = std::move(sParam);
}

void TSQLTpl::SetParam(IJObject sParam) {
  FParam = std::move(sParam);
}

void TSQLTpl::SetTpl(std::string_view tpl) {
  FTpl = tpl;
}

ISQL TSQLTpl::AsISQL() {
  if (IsBlank(FTpl) || IsBlank(Fkey)) return nullptr;
  TNameValueList param;
  if (FParam) param.Set("_Param", FParam->toJSON());
  const std::string text =
      WithCrLfLineEnds(WithoutComments(WithCrLfLineEnds(SQLCache().LoadPage(FTpl))));
  if (IsBlank(text)) {
    QueueLog(FTpl + "文件不存在");
    return nullptr;
  }
  for (const std::string_view kind : kKinds) {
    const TRegex pattern("<" + std::string(kind) + " key=\"" + RegexLiteral(Fkey) +
                             "\"[\\s\\S]*?</" + std::string(kind) + ">",
                         true);
    const std::string_view match = pattern.FindFirst(text);
    if (match.data() == nullptr) continue;
    std::string element(TrimText(match));
    TTplParser().Parser(element, &param, "", TTplText::kSql);
    return Build(kind, TElement(kind, Fkey, std::move(element)));
  }
  return nullptr;
}

ISQLTpl NewSQLTpl(std::string_view tpl, std::string_view key, IJObject sParam) {
  return std::make_shared<TSQLTpl>(tpl, key, std::move(sParam));
}

}  // namespace quorlin
