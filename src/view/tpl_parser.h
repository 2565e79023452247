// TTplParser turns the text of a template file into the text that is sent.
// Rendering runs in steps, in this order: includes, the application marker
// "__APP__", then (only when template variables are given) variable
// substitution and conditional blocks. Each step is one private operation of
// its own, called in order by Parser.
//
// A parser is created for one rendering and used by one thread; parsers are
// never shared.
#pragma once

#include <string>
#include <string_view>

#include "view/text_lists.h"

namespace quorlin {

class TTplParser {
 public:
  TTplParser() = default;
  TTplParser(const TTplParser&) = delete;
  TTplParser& operator=(const TTplParser&) = delete;

  // Renders `text` in place. `param` holds the template variables (null for
  // template pages, which get only the include and marker steps); `url` is the
  // controller's template folder ("user/"), empty for template pages. An empty
  // text is left alone. An include of a missing file empties the whole text.
  void Parser(std::string& text, const TNameValueList* param, std::string_view url);

 private:
  // Replaces each include tag found in the text as given by the named file's
  // text; tags inside included text are not expanded.
  void ExpandIncludes(std::string& text, std::string_view url) const;
  // Replaces every "__APP__" by the configuration's App.
  void ReplaceAppMarker(std::string& text) const;
};

}  // namespace quorlin
