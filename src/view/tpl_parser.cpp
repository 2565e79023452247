/*
 * Renders a template in place by rewriting one string step by step. Parser copies the delimiters
 * from the configuration into members, expands includes, fills in the application marker and, when
 * variables are given, hands over to SubstituteVariables. That method passes each variable to the
 * rendering functions together with a callback to Holds, which puts conditions to the database.
 * The order matters, since each step works on the text the previous one left.
 */
#include "view/tpl_parser.h"

#include <vector>

#include "common/url_codec.h"
#include "config/config.h"
#include "view/page.h"
#include "view/regex.h"
#include "view/tpl_condition.h"
#include "view/tpl_render.h"

namespace quorlin {

namespace {

// "<#include", the shortest run on the same line up to "file=", then the shortest
// run to ">" (so two tags on one line stay two tags).
const TRegex& IncludeTag() {
  // A function-local static is compiled on first use, with thread-safe initialization, and then
  // shared by later renderings.
  static const TRegex pattern(R"(<#include.*?file=[\s\S]*?>)");
  return pattern;
}

const TRegex& FileAttribute() {
  static const TRegex pattern(R"(file=.*?>)");
  return pattern;
}

// The file name of an include tag: the text of its file attribute between the
// first "=" and the first ">", trimmed, without a trailing "/" and without quotes.
std::string IncludedName(std::string_view tag) {
  const std::string_view attr = FileAttribute().FindFirst(tag);
  const size_t equals = attr.find('=');
  const size_t close = attr.find('>');
  if (equals == std::string_view::npos || close == std::string_view::npos || close < equals) {
    return {};
  }
  // For <#include file="head.html" /> the text between "=" and ">" is "head.html" with its quotes
  // and a trailing slash; the slash goes first, then the quotes.
  std::string_view name = TrimText(attr.substr(equals + 1, close - equals - 1));
  if (name.ends_with('/')) name = TrimText(name.substr(0, name.size() - 1));
  std::string unquoted;
  for (const char c : name) {
    if (c != '\'' && c != '"') unquoted += c;
  }
  return unquoted;
}

// The template root: BasePath + WebRoot + "/" + template.
std::string TemplateRoot(const TConfig& config) {
  // Nothing is inserted after BasePath, so it has to bring its own separator: "/srv/", "web" and
  // "view" give "/srv/web/view".
  std::string root = config.BasePath;
  if (!TrimText(config.WebRoot).empty()) root += config.WebRoot + "/";
  return root + config.template_;
}

}  // namespace

void TTplParser::Parser(std::string& text, const TNameValueList* param, std::string_view url,
                        TTplText kind, const TConfig& config, const TTplParsedValues* parsed) {
  if (text.empty()) return;
  leftFmt = config.leftFmt;
  rightFmt = config.rightFmt;
  const TTplEscaping escaping = kind == TTplText::kPage && config.template_autoescape
                                    ? TTplEscaping::kHtml
                                    : TTplEscaping::kNone;
  ExpandIncludes(text, url, TemplateRoot(config));
  ReplaceAppMarker(text, config.App);
  // A null param also leaves conditional blocks as they stand, while an empty list still has them
  // decided.
  if (param != nullptr) SubstituteVariables(text, *param, parsed, escaping);
}

void TTplParser::SubstituteVariables(std::string& text, const TNameValueList& param,
                                     const TTplParsedValues* parsed, TTplEscaping escaping) {
  const TTplDelimiters fmt{leftFmt, rightFmt};
  const TConditionTest holds = [this](std::string_view condition) { return Holds(condition); };
  for (const auto& [name, value] : param.Entries()) {
    const TJsonValue* known = nullptr;
    if (parsed != nullptr) {
      if (const auto found = parsed->find(name); found != parsed->end()) known = &found->second;
    }
    if (known != nullptr) {
      SubstituteVariable(text, fmt, name, value, *known, holds, escaping);
    } else {
      SubstituteVariable(text, fmt, name, value, holds, escaping);
    }
  }
  // Runs after the loop so that a condition sees the values of all variables, not just the earlier
  // ones.
  ExpandConditionalBlocks(text, holds);
}

bool TTplParser::Holds(std::string_view condition) {
  if (!db_) db_ = std::make_unique<TDB>(pool_);
  return ConditionHolds(*db_, condition);
}

void TTplParser::ExpandIncludes(std::string& text, std::string_view url,
                                const std::string& root) const {
  // Every tag begins with this text; a page without it needs no pattern match.
  if (text.find("<#include") == std::string::npos) return;
  // The tags are copied because FindAll returns views into text, which the loop below reassigns.
  std::vector<std::string> tags;
  for (const std::string_view tag : IncludeTag().FindAll(text)) tags.emplace_back(tag);
  for (const std::string& tag : tags) {
    // With url "user/", the name "row.html" leads to root + "/user/row.html", whereas "/row.html"
    // starts at the root and ignores url.
    const std::string name = IncludedName(tag);
    const std::string file =
        TTool::PathFmt(name.starts_with('/') ? root + name : root + "/" + std::string(url) + name);
    if (TrimText(file).empty()) continue;
    if (!IsRegularFile(file)) {
      // Once emptied, the text stays empty, because the remaining tags find nothing to replace in
      // it.
      text.clear();
      continue;
    }
    // Replaces every identical copy of the tag at once, so a tag that appears twice is usually
    // gone by its second turn.
    text = ReplaceAllText(text, tag, TPage(file).Text());
  }
}

void TTplParser::ReplaceAppMarker(std::string& text, std::string_view app) const {
  constexpr std::string_view kMarker = "__APP__";
  if (text.find(kMarker) == std::string::npos) return;
  text = ReplaceAllText(text, kMarker, app);
}

}  // namespace quorlin
