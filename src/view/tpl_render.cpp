#include "view/tpl_render.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/text.h"
#include "common/text_lists.h"
#include "db/sql.h"
#include "view/page.h"
#include "view/regex.h"

namespace quorlin {

namespace {

constexpr std::string_view kListEnd = "</#list>";
constexpr std::string_view kIfEnd = "</#if>";
constexpr std::string_view kElse = "<#else";

// The first position at or after `from` where the marker `part` occurs in
// `text`; npos when there is none. Every marker of the template language
// holds a "#", which is rare in markup: memchr goes from one "#" to the next,
// where a search by the first character would stop at every "<".
size_t FindMarker(std::string_view text, std::string_view part, size_t from = 0) {
  const size_t anchor = part.find('#');
  if (anchor == std::string_view::npos) return text.find(part, from);
  for (size_t hash = text.find('#', from + anchor); hash != std::string_view::npos;
       hash = text.find('#', hash + 1)) {
    const size_t start = hash - anchor;
    if (text.compare(start, part.size(), part) == 0) return start;
  }
  return std::string_view::npos;
}

// The first position at or after `from` where `pattern` occurs in `text`, ASCII
// letter case ignored; npos when there is none.
size_t FindNoCase(std::string_view text, std::string_view pattern, size_t from) {
  if (pattern.empty()) return std::string_view::npos;
  const char lower = AsciiLower(pattern[0]);
  const char upper = AsciiUpper(pattern[0]);
  while (from + pattern.size() <= text.size()) {
    // Each letter case of the first character is looked for with memchr.
    size_t hit = text.find(lower, from);
    if (upper != lower) hit = std::min(hit, text.substr(0, hit).find(upper, from));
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

// Appends the value as a reference with `filter` writes it. Under kHtml
// escaping the result of every filter but "|raw" is HTML-escaped; "|h" is that
// escape, so it is applied once.
void AppendFiltered(std::string& out, std::string_view value, TFilter filter,
                    TTplEscaping escaping) {
  const bool escape = escaping == TTplEscaping::kHtml;
  switch (filter) {
    case TFilter::kRaw:
      out.append(value);
      return;
    case TFilter::kHtml:
      AppendHtmlEscaped(out, value);
      return;
    case TFilter::kSql:
      if (escape) {
        AppendHtmlEscaped(out, QuotedSQL(value));
      } else {
        out.append(QuotedSQL(value));
      }
      return;
    case TFilter::kNone:
      break;
  }
  if (escape) {
    AppendHtmlEscaped(out, value);
  } else {
    out.append(value);
  }
}

// The member of `object` named `key`, ASCII letter case ignored; the first
// one when several match; null without one.
const TJsonValue* FindMember(const TJsonValue& object, std::string_view key) {
  for (const auto& [member, value] : object.members()) {
    if (SameText(member, key)) return &value;
  }
  return nullptr;
}

// Replaces the references that begin with `head` (the left delimiter and a name,
// letter case ignored) and end at the next `right`. `resolve(tail, out)` gets
// the text in between and appends the replacement to `out`, or returns false,
// appending nothing, to leave the reference as it is. Replaced text is not
// searched again.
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
    const size_t before = out.size();
    out.append(source.substr(copied, hit - copied));
    if (!resolve(source.substr(tail, close - tail), out)) {
      out.resize(before);
      hit = FindNoCase(source, head, hit + 1);
      continue;
    }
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

namespace {

// The plain references of the variable, then the members or list blocks of its
// parsed form (null when its text is no JSON object or array).
void SubstituteVariable(std::string& text, const TTplDelimiters& fmt, std::string_view name,
                        std::string_view value, const TJsonValue* structured,
                        const TConditionTest& holds, TTplEscaping escaping) {
  // Braces or brackets around what does not parse: text from outside that
  // merely looks like JSON, so it is written escaped even without "|h".
  const bool looks_structured = IsWrapped(value, '{', '}') || IsWrapped(value, '[', ']');
  const TFilter plain = looks_structured && structured == nullptr ? TFilter::kHtml : TFilter::kNone;
  ReplaceReferences(text, fmt.left + std::string(name), fmt.right,
                    [value, plain, escaping](std::string_view tail, std::string& out) {
                      TFilter filter;
                      if (!WithoutFilter(tail, filter).empty()) return false;
                      AppendFiltered(out, value, filter == TFilter::kNone ? plain : filter,
                                     escaping);
                      return true;
                    });
  if (structured == nullptr) return;
  if (structured->IsObject()) {
    SubstituteMembers(text, fmt, name, *structured, escaping);
  } else if (structured->IsArray()) {
    ExpandListBlocks(text, fmt, name, *structured, holds, escaping);
  }
}

}  // namespace

void SubstituteVariable(std::string& text, const TTplDelimiters& fmt, std::string_view name,
                        std::string_view value, const TConditionTest& holds,
                        TTplEscaping escaping) {
  const std::optional<TJsonValue> structured = StructuredValue(value);
  SubstituteVariable(text, fmt, name, value, structured ? &*structured : nullptr, holds, escaping);
}

void SubstituteVariable(std::string& text, const TTplDelimiters& fmt, std::string_view name,
                        std::string_view value, const TJsonValue& parsed,
                        const TConditionTest& holds, TTplEscaping escaping) {
  SubstituteVariable(text, fmt, name, value, &parsed, holds, escaping);
}

void SubstituteMembers(std::string& text, const TTplDelimiters& fmt, std::string_view prefix,
                       const TJsonValue& object, TTplEscaping escaping) {
  ReplaceReferences(text, fmt.left + std::string(prefix) + ".", fmt.right,
                    [&object, escaping](std::string_view tail, std::string& out) {
                      TFilter filter;
                      const TJsonValue* member = FindMember(object, WithoutFilter(tail, filter));
                      if (member == nullptr) return false;
                      AppendFiltered(out, member->ValueTextView(), filter, escaping);
                      return true;
                    });
}

namespace {

// The pattern of the list blocks of variable `name`. The opening tag stays on
// one line and ends at its first ">", so that two lists on one line stay two
// blocks. Compiling is not free, so each thread keeps the patterns of the
// names it has seen; the names come from the application's templates and
// actions, and the cap only guards against an application that makes them up
// per request. Only a text that is not valid UTF-8 around a block needs it
// (see ListBlocks).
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

const TRegex& ConditionalBlockPattern() {
  static const TRegex pattern(R"(<#if[\s\S]*?</#if>)");
  return pattern;
}

// The blocks found by plain text search, in order, or nullopt when one of them
// is not valid UTF-8. The patterns match UTF-8 text, and no part of them ever
// matches an invalid sequence; so where every block found is valid UTF-8, the
// search finds exactly what the pattern would, and otherwise the pattern is
// asked. Each search is a few memchr-driven finds instead of a pattern match
// that visits the whole text character by character.
using TBlocks = std::optional<std::vector<std::string_view>>;

TBlocks ValidUtf8Blocks(std::vector<std::string_view> blocks) {
  for (const std::string_view block : blocks) {
    if (!IsValidUtf8(block)) return std::nullopt;
  }
  return blocks;
}

// «<#list», then on the same tag (no ">", CR or LF before it) the first
// «data=NAME », then everything up to the first «</#list>».
TBlocks ListBlocksBySearch(std::string_view text, std::string_view name) {
  constexpr std::string_view kListStart = "<#list";
  const std::string data = "data=" + std::string(name) + " ";
  std::vector<std::string_view> blocks;
  size_t from = 0;
  for (size_t start = FindMarker(text, kListStart); start != std::string_view::npos;
       start = FindMarker(text, kListStart, from)) {
    const size_t attrs = start + kListStart.size();
    const size_t tag_stop = text.find_first_of(">\r\n", attrs);
    const size_t at = FindMarker(text, data, attrs);
    if (at == std::string_view::npos) break;  // no later tag has it either
    if (at >= tag_stop) {                     // not on this tag: try the next one
      from = start + 1;
      continue;
    }
    const size_t end = FindMarker(text, kListEnd, at + data.size());
    if (end == std::string_view::npos) break;
    blocks.push_back(text.substr(start, end + kListEnd.size() - start));
    from = end + kListEnd.size();
  }
  return ValidUtf8Blocks(std::move(blocks));
}

// «<#if», then everything up to the first «</#if>».
TBlocks ConditionalBlocksBySearch(std::string_view text) {
  constexpr std::string_view kIfStart = "<#if";
  std::vector<std::string_view> blocks;
  size_t from = 0;
  for (size_t start = FindMarker(text, kIfStart); start != std::string_view::npos;
       start = FindMarker(text, kIfStart, from)) {
    const size_t end = FindMarker(text, kIfEnd, start + kIfStart.size());
    if (end == std::string_view::npos) break;
    blocks.push_back(text.substr(start, end + kIfEnd.size() - start));
    from = end + kIfEnd.size();
  }
  return ValidUtf8Blocks(std::move(blocks));
}

std::vector<std::string> ListBlocks(std::string_view text, std::string_view name) {
  TBlocks found = ListBlocksBySearch(text, name);
  if (!found) found = ListBlockPattern(name)->FindAll(text);
  return {found->begin(), found->end()};
}

std::vector<std::string> ConditionalBlocks(std::string_view text) {
  TBlocks found = ConditionalBlocksBySearch(text);
  if (!found) found = ConditionalBlockPattern().FindAll(text);
  return {found->begin(), found->end()};
}

// The body of a list block with its item references located once, so that
// each element is written in one pass instead of a copy of the body searched
// again. It replaces exactly what SubstituteMembers on a copy of the body
// would: every place where the head occurs is a candidate, in order; one that
// names no member of the element is left, and the search goes on from the
// next place, one that does is replaced, and the search goes on after it.
class TListBody {
 public:
  TListBody(std::string body, std::string_view head, std::string_view right)
      : body_(std::move(body)), right_size_(right.size()) {
    const std::string_view text(body_);
    for (size_t hit = FindNoCase(text, head, 0); hit != std::string_view::npos;
         hit = FindNoCase(text, head, hit + 1)) {
      const size_t tail = hit + head.size();
      const size_t close = text.find(right, tail);
      if (close == std::string_view::npos) break;
      TReference reference{hit, close, {}, TFilter::kNone};
      reference.key = WithoutFilter(text.substr(tail, close - tail), reference.filter);
      references_.push_back(reference);
    }
  }

  // Appends the body with the references to members of `element` replaced.
  void AppendFor(std::string& out, const TJsonValue& element, TTplEscaping escaping) const {
    const std::string_view text(body_);
    size_t copied = 0;
    for (const TReference& reference : references_) {
      if (reference.at < copied) continue;
      const TJsonValue* member = FindMember(element, reference.key);
      if (member == nullptr) continue;
      out.append(text.substr(copied, reference.at - copied));
      AppendFiltered(out, member->ValueTextView(), reference.filter, escaping);
      copied = reference.close + right_size_;
    }
    out.append(text.substr(copied));
  }

  size_t size() const { return body_.size(); }

 private:
  struct TReference {
    size_t at;     // where the head begins
    size_t close;  // where the right delimiter begins
    std::string_view key;
    TFilter filter;
  };
  std::string body_;
  size_t right_size_;
  std::vector<TReference> references_;
};

}  // namespace

void ExpandListBlocks(std::string& text, const TTplDelimiters& fmt, std::string_view name,
                      const TJsonValue& array, const TConditionTest& holds, TTplEscaping escaping) {
  for (const std::string& block : ListBlocks(text, name)) {
    const size_t tag_end = block.find('>');
    const std::string_view tag = std::string_view(block).substr(0, tag_end);
    std::string_view data = tag.substr(tag.find("data=") + 5);
    if (data.substr(0, data.find(' ')) != name) continue;
    const size_t item_at = tag.find("item=");
    const std::string_view item =
        item_at == std::string_view::npos ? std::string_view() : TrimText(tag.substr(item_at + 5));
    const TListBody body(WithCrLfLineEnds(std::string_view(block).substr(
                             tag_end + 1, block.size() - tag_end - 1 - kListEnd.size())),
                         fmt.left + std::string(item) + ".", fmt.right);
    std::string out;
    out.reserve(array.items().size() * (body.size() + body.size() / 2));
    for (const TJsonValue& element : array.items()) {
      if (!element.IsObject()) {
        throw std::runtime_error("模板变量" + std::string(name) + "的列表元素不是JSON对象");
      }
      body.AppendFor(out, element, escaping);
    }
    ExpandConditionalBlocks(out, holds);
    text = ReplaceAllText(text, block, out);
  }
}

void ExpandConditionalBlocks(std::string& text, const TConditionTest& holds) {
  for (const std::string& block : ConditionalBlocks(text)) {
    // An identical block earlier in the text has been decided already.
    if (text.find(block) == std::string::npos) continue;
    text = ReplaceAllText(text, block, WithCrLfLineEnds(ChosenBranch(block, holds)));
  }
}

}  // namespace quorlin
