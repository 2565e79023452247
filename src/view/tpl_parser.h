// TTplParser turns the text of a template file into the text that is sent.
// Rendering runs in steps, in this order: includes, the application marker
// "__APP__", then (only when template variables are given) the variables in the
// order they were stored - each one's plain references, then its object members
// or its list blocks - and last the conditional blocks. Because includes come
// first, included text takes part in every later step; because conditions come
// last, they see substituted values. The steps after the marker are in
// view/tpl_render.h.
//
// A page's references are HTML-escaped by default when the configuration's
// template_autoescape is on ("|raw" opts one out); an SQL template's never are,
// as its values become statement text, not markup.
//
// Conditions are decided by the database: a parser borrows one pooled database
// handle when its first condition is asked and holds it until its destruction.
// Most renderings have no condition, and they never take a context from the
// pool. A parser is created for one rendering and used by one thread; parsers
// are never shared.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/text_lists.h"
#include "config/config.h"
#include "db/db.h"
#include "view/tpl_render.h"

namespace quorlin {

// What a rendered text is: a page (HTML or XML) or an SQL template's statement.
enum class TTplText { kPage, kSql };

class TTplParser {
 public:
  // Conditions are asked of a handle borrowed from `pool`, which must outlive
  // the parser.
  explicit TTplParser(TDBPool& pool = DBPool()) : pool_(pool) {}
  TTplParser(const TTplParser&) = delete;
  TTplParser& operator=(const TTplParser&) = delete;

  // Renders `text` in place. `param` holds the template variables (null for
  // template pages, which get only the include and marker steps); `url` is the
  // controller's template folder ("user/"), empty for template pages. An empty
  // text is left alone. An include of a missing file empties the whole text.
  // Throws std::runtime_error when an object or array variable is not valid
  // JSON or a list element is not an object (the caller answers with its error
  // page); conditions never fail, a database error makes them false. The
  // settings (delimiters, autoescape, template root, App) are read from
  // `config`, the snapshot the caller answers under.
  // `parsed`, when given, holds the parsed forms of some variables of `param`
  // (see TTplParsedValues), which are then not parsed from their text.
  void Parser(std::string& text, const TNameValueList* param, std::string_view url,
              TTplText kind = TTplText::kPage, const TConfig& config = Config(),
              const TTplParsedValues* parsed = nullptr);

 private:
  // Replaces each include tag found in the text as given by the named file's
  // text; tags inside included text are not expanded.
  void ExpandIncludes(std::string& text, std::string_view url, const std::string& root) const;
  // Replaces every "__APP__" by `app` (the configuration's App).
  void ReplaceAppMarker(std::string& text, std::string_view app) const;
  // Substitutes every variable of `param` in order, then decides the
  // conditional blocks.
  void SubstituteVariables(std::string& text, const TNameValueList& param,
                           const TTplParsedValues* parsed, TTplEscaping escaping);
  // Whether the condition holds, asked of this parser's database handle
  // (borrowed on the first call).
  bool Holds(std::string_view condition);

  TDBPool& pool_;
  std::unique_ptr<TDB> db_;
  std::string leftFmt;
  std::string rightFmt;
};

}  // namespace quorlin
