#include "view/tpl_render.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/text_lists.h"
#include "db/sql.h"
#include "view/page.h"
#include "view/regex.h"

namespace quorlin {

namespace {

constexpr std::string_view kListEnd = "</#list>";
constexpr std::string_view kIfEnd = "</#if>";
constexpr std::string_view kElse = "<#else";

// The first position at or after `from` where `pattern` occurs in `text`, ASCII
// letter case ignored; npos when there is none.
size_t FindNoCase(std::string_view text, std::string_view pattern, size_t from) {
  if (pattern.empty()) return std::string_view::npos;
  const char firsts[] = {AsciiLower(pattern[0]), AsciiUpper(pattern[0]), '\0'};
  const std::string_view first_chars(firsts, firsts[0] == firsts[1] ? 1 : 2);
  while (from + pattern.size() <= text.size()) {
    const size_t hit = text.find_first_of(first_chars, from);
    if (hit == std::string_view::npos || hit + pattern.size() > text.size()) break;
    if (SameText(text.substr(hit, pattern.size()), pattern)) return hit;
    from = hit + 1;
  }
  return std::string_view::npos;
}

enum class TFilter { kNone, kSql, kHtml, kRaw };

// Splits the filter ("|s", "|h", "|raw", any letter case) off the end of a
// reference's tail.
std::string_view WithoutFilter(std::string_view tail, TFilter& filter) {
  filter = TFilter::kNone;
  constexpr std::string_view kRaw = "|raw";
  if (tail.size() >= kRaw.size() && SameText(tail.substr(tail.size() - kRaw.size()), kRaw)) {
    filter = TFilter::kRaw;
    return tail.substr(0, tail.size() - kRaw.size());
  }
  if (tail.size() < 2 || tail[tail.size() - 2] != '|') return tail;
  const char letter = AsciiLower(tail.back());
  if (letter == 's') filter = TFilter::kSql;
  if (letter == 'h') filter = TFilter::kHtml;
  return filter == TFilter::kNone ? tail : tail.substr(0, tail.size() - 2);
}

// The value as a reference with `filter` writes it. Under kHtml escaping the
// result of every filter but "|raw" is HTML-escaped; "|h" is that escape, so
// it is applied once.
std::string Filtered(std::string_view value, TFilter filter, TTplEscaping escaping) {
  const bool escape = escaping == TTplEscaping::kHtml;
  switch (filter) {
    case TFilter::kRaw:
      return std::string(value);
    case TFilter::kHtml:
      return HtmlEscape(value);
    case TFilter::kSql:
      return escape ? HtmlEscape(QuotedSQL(value)) : QuotedSQL(value);
    case TFilter::kNone:
      break;
  }
  return escape ? HtmlEscape(value) : std::string(value);
}

// Replaces the references that begin with `head` (the left delimiter and a name,
// letter case ignored) and end at the next `right`. `resolve` gets the text in
// between and gives the replacement, or nullopt to leave the reference as it is.
// Replaced text is not searched again.
template <typename Resolve>
void ReplaceReferences(std::string& text, std::string_view head, std::string_view right,
                       Resolve&& resolve) {
  const std::string_view source(text);
  size_t hit = FindNoCase(source, head, 0);
  if (hit == std::string_view::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  while (hit != std::string_view::npos) {
    const size_t tail = hit + head.size();
    const size_t close = source.find(right, tail);
    if (close == std::string_view::npos) break;
    const std::optional<std::string> replacement = resolve(source.substr(tail, close - tail));
    if (!replacement) {
      hit = FindNoCase(source, head, hit + 1);
      continue;
    }
    out.append(source.substr(copied, hit - copied)).append(*replacement);
    copied = close + right.size();
    hit = FindNoCase(source, head, copied);
  }
  if (copied == 0) return;
  out.append(source.substr(copied));
  text = std::move(out);
}

bool IsWrapped(std::string_view value, char first, char last) {
  return !value.empty() && value.front() == first && value.back() == last;
}

// The parsed value of a variable written as a JSON object or array; nullopt
// for any other value, and for one that only looks like JSON (a page value such
// as "{{7*7}}" typed by a visitor), which is then text.
std::optional<TJsonValue> StructuredValue(std::string_view value) {
  if (!IsWrapped(value, '{', '}') && !IsWrapped(value, '[', ']')) return std::nullopt;
  TJsonValue parsed;
  if (!ParseJson(value, parsed)) return std::nullopt;
  return parsed;
}

// The body of the first branch of an "<#if ...>...</#if>" block whose condition
// holds; the "<#else>" body when none does; empty without one. Conditions after
// the chosen branch are not asked.
std::string_view ChosenBranch(std::string_view block, const TConditionTest& holds) {
  const size_t end = block.size() - kIfEnd.size();
  size_t pos = std::string_view("<#if").size();
  bool is_else = false;
  while (true) {
    const size_t close = block.find('>', pos);
    if (close == std::string_view::npos) return {};
    const size_t body_start = close + 1;
    size_t next = block.find(kElse, body_start);
    if (next == std::string_view::npos || next > end) next = end;
    const std::string_view body =
        body_start <= next ? block.substr(body_start, next - body_start) : std::string_view();
    if (is_else || holds(TrimText(block.substr(pos, close - pos)))) return body;
    if (next == end) return {};
    pos = next + kElse.size();
    size_t word = pos;
    while (word < block.size() && static_cast<unsigned char>(block[word]) <= ' ') ++word;
    is_else = block.substr(word, 2) != "if";
    if (!is_else) pos = word + 2;
  }
}

}  // namespace

void SubstituteVariable(std::string& text, const TTplDelimiters& fmt, std::string_view name,
                        std::string_view value, const TConditionTest& holds,
                        TTplEscaping escaping) {
  const std::optional<TJsonValue> structured = StructuredValue(value);
  // Braces or brackets around what does not parse: text from outside that
  // merely looks like JSON, so it is written escaped even without "|h".
  const bool looks_structured = IsWrapped(value, '{', '}') || IsWrapped(value, '[', ']');
  const TFilter plain = looks_structured && !structured ? TFilter::kHtml : TFilter::kNone;
  ReplaceReferences(text, fmt.left + std::string(name), fmt.right,
                    [value, plain, escaping](std::string_view tail) -> std::optional<std::string> {
                      TFilter filter;
                      if (!WithoutFilter(tail, filter).empty()) return std::nullopt;
                      return Filtered(value, filter == TFilter::kNone ? plain : filter, escaping);
                    });
  if (!structured) return;
  if (structured->IsObject()) {
    SubstituteMembers(text, fmt, name, *structured, escaping);
  } else if (structured->IsArray()) {
    ExpandListBlocks(text, fmt, name, *structured, holds, escaping);
  }
}

void SubstituteMembers(std::string& text, const TTplDelimiters& fmt, std::string_view prefix,
                       const TJsonValue& object, TTplEscaping escaping) {
  ReplaceReferences(text, fmt.left + std::string(prefix) + ".", fmt.right,
                    [&object, escaping](std::string_view tail) -> std::optional<std::string> {
                      TFilter filter;
                      const std::string_view key = WithoutFilter(tail, filter);
                      for (const auto& [member, value] : object.members()) {
                        if (SameText(member, key))
                          return Filtered(value.ValueText(), filter, escaping);
                      }
                      return std::nullopt;
                    });
}

namespace {

// The pattern of the list blocks of variable `name`. The opening tag stays on
// one line and ends at its first ">", so that two lists on one line stay two
// blocks. Compiling is not free and a page renders its lists on every request,
// so each thread keeps the patterns of the names it has seen; the names come
// from the application's templates and actions, and the cap only guards
// against an application that makes them up per request.
std::shared_ptr<const TRegex> ListBlockPattern(std::string_view name) {
  constexpr size_t kKeptPatterns = 256;
  thread_local std::unordered_map<std::string, std::shared_ptr<const TRegex>> patterns;
  const std::string key(name);
  if (const auto found = patterns.find(key); found != patterns.end()) return found->second;
  if (patterns.size() >= kKeptPatterns) patterns.clear();
  auto pattern = std::make_shared<const TRegex>("<#list[^>\\r\\n]*?data=" + RegexLiteral(name) +
                                                " [\\s\\S]*?</#list>");
  patterns.emplace(key, pattern);
  return pattern;
}

}  // namespace

void ExpandListBlocks(std::string& text, const TTplDelimiters& fmt, std::string_view name,
                      const TJsonValue& array, const TConditionTest& holds, TTplEscaping escaping) {
  std::vector<std::string> blocks;
  for (const std::string_view block : ListBlockPattern(name)->FindAll(text)) {
    blocks.emplace_back(block);
  }
  for (const std::string& block : blocks) {
    const size_t tag_end = block.find('>');
    const std::string_view tag = std::string_view(block).substr(0, tag_end);
    std::string_view data = tag.substr(tag.find("data=") + 5);
    if (data.substr(0, data.find(' ')) != name) continue;
    const size_t item_at = tag.find("item=");
    const std::string_view item =
        item_at == std::string_view::npos ? std::string_view() : TrimText(tag.substr(item_at + 5));
    const std::string body = WithCrLfLineEnds(
        std::string_view(block).substr(tag_end + 1, block.size() - tag_end - 1 - kListEnd.size()));
    std::string out;
    for (const TJsonValue& element : array.items()) {
      if (!element.IsObject()) {
        throw std::runtime_error("模板变量" + std::string(name) + "的列表元素不是JSON对象");
      }
      std::string expanded = body;
      SubstituteMembers(expanded, fmt, item, element, escaping);
      out += expanded;
    }
    ExpandConditionalBlocks(out, holds);
    text = ReplaceAllText(text, block, out);
  }
}

void ExpandConditionalBlocks(std::string& text, const TConditionTest& holds) {
  static const TRegex pattern(R"(<#if[\s\S]*?</#if>)");
  std::vector<std::string> blocks;
  for (const std::string_view block : pattern.FindAll(text)) blocks.emplace_back(block);
  for (const std::string& block : blocks) {
    // An identical block earlier in the text has been decided already.
    if (text.find(block) == std::string::npos) continue;
    text = ReplaceAllText(text, block, WithCrLfLineEnds(ChosenBranch(block, holds)));
  }
}

}  // namespace quorlin
