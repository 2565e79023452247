// The text steps of rendering that follow includes and the application marker:
// variable references, list blocks and conditional blocks. TTplParser runs them
// with the configured delimiters and a condition test backed by its database
// handle; they are separate from it so that each step can be checked on its own.
//
// References are written left + name + right ("#{title}"), matched without
// regard to ASCII letter case, with an optional filter before the right
// delimiter: "|s" writes the value as an SQL text literal ('O''Neil'), "|h"
// writes it HTML-escaped (&, <, >, " and '), "|raw" writes it as it is. A
// reference to a name that has no value stays in the text as written.
//
// With TTplEscaping::kHtml (pages of a site with Config.template_autoescape)
// every reference is HTML-escaped after its filter unless it is written "|raw":
// "#{v}" and "#{v|h}" give the same text (escaped once), "#{v|s}" the escaped
// SQL literal. References inside a condition ("<#if #{v} eq 'a'>") are
// substituted before the condition is decided, so the condition compares the
// escaped text too. Without it (the default, and always for SQL templates) a
// reference without a filter writes its value as it is.
//
// All functions are pure apart from the calls they make to `holds`; safe from
// any thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/json.h"

namespace quorlin {

struct TTplDelimiters {
  std::string left;   // "#{"
  std::string right;  // "}"
};

// What a reference written without "|raw" does with its value after its filter.
enum class TTplEscaping { kNone, kHtml };

// Decides one condition (the text between "<#if" and ">", trimmed).
using TConditionTest = std::function<bool(std::string_view condition)>;

// Substitutes one template variable: its plain references, and then by its kind
// the member references of an object value ("{...}") or the list blocks of an
// array value ("[...]"). A value in braces or brackets that is not valid JSON
// is text: its plain references write it HTML-escaped (or with their own
// filter) and it has no members or list blocks. Throws std::runtime_error when
// a list element is not an object.
void SubstituteVariable(std::string& text, const TTplDelimiters& fmt, std::string_view name,
                        std::string_view value, const TConditionTest& holds,
                        TTplEscaping escaping = TTplEscaping::kNone);
// The same for a value whose JSON text is `value` and whose parsed form the
// caller already holds: `parsed` must be what ParseJson gives for `value`.
void SubstituteVariable(std::string& text, const TTplDelimiters& fmt, std::string_view name,
                        std::string_view value, const TJsonValue& parsed,
                        const TConditionTest& holds, TTplEscaping escaping = TTplEscaping::kNone);

// Parsed forms of variables whose text is the JSON text of an object or an
// array, by variable name, kept by whoever wrote the text so that rendering
// need not parse it back. An entry must be what ParseJson gives for the
// variable's text (see ReadsBackUnchanged in common/json.h).
using TTplParsedValues = std::map<std::string, TJsonValue, std::less<>>;

// Replaces every reference left + prefix + "." + member (+ filter) + right by the
// member's text: a string without quotes or escapes, a number as written,
// true/false/null as words, a nested object or array as empty text.
void SubstituteMembers(std::string& text, const TTplDelimiters& fmt, std::string_view prefix,
                       const TJsonValue& object, TTplEscaping escaping = TTplEscaping::kNone);

// Expands the list blocks of the array variable `name`:
// «<#list data=rows item=r>body</#list>» becomes the body once per element, with
// the element's members under the prefix r, its line ends as CR LF; then the
// conditional blocks of the expansion are decided. Each block is replaced
// wherever its text occurs.
void ExpandListBlocks(std::string& text, const TTplDelimiters& fmt, std::string_view name,
                      const TJsonValue& array, const TConditionTest& holds,
                      TTplEscaping escaping = TTplEscaping::kNone);

// Replaces each «<#if C1>..<#else if C2>..<#elseif C3>..<#else>..</#if>» block by
// the body of its first condition that holds (else the "<#else>" body, else
// nothing), its line ends as CR LF. Blocks do not nest.
void ExpandConditionalBlocks(std::string& text, const TConditionTest& holds);

}  // namespace quorlin
