/*
 * Splits a multipart body into its named parts. MultipartBoundary takes the boundary from a
 * content type, and ParseMultipart uses a boundary to cut the body, handing each part's header
 * block to ReadPartHeaders. Both paths share ParseParams, which upper-cases parameter names, so
 * callers compare against upper-case literals. Parsing is lenient once a first boundary is found:
 * malformed or truncated input ends the loop and the parts collected so far are returned.
 */
#include "http/multipart.h"

#include "common/text.h"
#include "http/fields.h"

namespace quorlin {

namespace {

constexpr std::string_view kCrLf = "\r\n";
// The limit RFC 2046 sets for a boundary, not counting the two leading hyphens.
constexpr size_t kMaxBoundaryLength = 70;

// Reads a quoted-string starting after its opening quote; "\x" stands for x.
// Advances `text` past the closing quote (or to the end when it is missing).
std::string ReadQuoted(std::string_view& text) {
  std::string value;
  size_t i = 0;
  for (; i < text.size() && text[i] != '"'; ++i) {
    // Stepping over the backslash keeps an escaped quote from ending the loop: a\"b yields a"b. A
    // backslash that is the last character has nothing to escape and is kept.
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    value.push_back(text[i]);
  }
  text.remove_prefix(i < text.size() ? i + 1 : i);
  return value;
}

struct THeaderParam {
  std::string name;
  std::string value;
};

// The ";"-separated parameters after a header's first item, quotes honoured.
std::vector<THeaderParam> ParseParams(std::string_view value) {
  std::vector<THeaderParam> params;
  size_t semicolon = value.find(';');
  if (semicolon == std::string_view::npos) return params;
  std::string_view rest = value.substr(semicolon + 1);
  while (!rest.empty()) {
    rest = TrimText(rest);
    const size_t eq = rest.find_first_of("=;");
    // An item with no "=" before its ";" is dropped. In "a; b=1" the ";" is found first, so only b
    // is stored.
    if (eq == std::string_view::npos || rest[eq] == ';') {
      rest.remove_prefix(eq == std::string_view::npos ? rest.size() : eq + 1);
      continue;
    }
    THeaderParam param{UpperCase(TrimText(rest.substr(0, eq))), {}};
    rest.remove_prefix(eq + 1);
    rest = TrimText(rest);
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      param.value = ReadQuoted(rest);
      // The search starts after the closing quote, so a ";" inside the quotes stays in the value.
      // Text between that quote and the next ";" is discarded.
      const size_t next = rest.find(';');
      rest.remove_prefix(next == std::string_view::npos ? rest.size() : next + 1);
    } else {
      const size_t next = rest.find(';');
      param.value = std::string(TrimText(rest.substr(0, next)));
      rest.remove_prefix(next == std::string_view::npos ? rest.size() : next + 1);
    }
    params.push_back(std::move(param));
  }
  return params;
}

// An extended parameter value (RFC 8187): charset'language'percent-encoded.
// Only UTF-8 (and its ASCII subset) is understood; nullopt for others.
std::optional<std::string> DecodeExtendedValue(std::string_view value) {
  const size_t first = value.find('\'');
  // A missing first quote passes npos on, so the one check below covers both. For UTF-8'en'a%20b
  // the quotes are at 5 and 8, and decoding starts at 9.
  const size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view charset = value.substr(0, first);
  if (!SameText(charset, "UTF-8") && !SameText(charset, "US-ASCII")) return std::nullopt;
  return PercentDecode(value.substr(second + 1), false);
}

// Fills name, filename and content type of `part` from its header block.
void ReadPartHeaders(std::string_view headers, TMultipartPart& part) {
  while (!headers.empty()) {
    const size_t end = headers.find(kCrLf);
    const std::string_view line = headers.substr(0, end);
    // The block arrives without its final CR LF, so the last line finds no terminator and consumes
    // the rest.
    headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + kCrLf.size());
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = TrimText(line.substr(0, colon));
    const std::string_view value = TrimText(line.substr(colon + 1));
    if (SameText(name, "Content-Type")) {
      part.content_type = std::string(value);
    } else if (SameText(name, "Content-Disposition")) {
      std::optional<std::string> extended_filename;
      for (auto& param : ParseParams(value)) {
        if (param.name == "NAME") {
          part.name = std::move(param.value);
        } else if (param.name == "FILENAME") {
          part.filename = std::move(param.value);
        } else if (param.name == "FILENAME*") {
          extended_filename = DecodeExtendedValue(param.value);
        }
      }
      // Applied after the loop so that the extended form wins whatever the parameter order. If it
      // could not be decoded, the plain filename stays.
      if (extended_filename) part.filename = std::move(extended_filename);
    }
  }
}

}  // namespace

// Returns an empty string when there is no boundary parameter, which ParseMultipart turns into
// nullopt.
std::string MultipartBoundary(std::string_view content_type) {
  for (const auto& param : ParseParams(content_type)) {
    if (param.name == "BOUNDARY") return param.value;
  }
  return "";
}

std::optional<std::vector<TMultipartPart>> ParseMultipart(std::string_view body,
                                                          std::string_view boundary,
                                                          size_t max_parts) {
  if (boundary.empty() || boundary.size() > kMaxBoundaryLength) return std::nullopt;
  const std::string dash_boundary = "--" + std::string(boundary);
  const std::string delimiter = std::string(kCrLf) + dash_boundary;

  // The first boundary line opens the body, or follows a preamble and CR LF.
  size_t pos = 0;
  if (body.substr(0, dash_boundary.size()) != dash_boundary) {
    pos = body.find(delimiter);
    if (pos == std::string_view::npos) return std::nullopt;
    // Skips only the CR LF, so both cases reach the next step at the "--". With boundary XY and
    // body "hi", CR LF, "--XY", pos goes 2, 4, then 8.
    pos += kCrLf.size();
  }
  pos += dash_boundary.size();

  std::vector<TMultipartPart> parts;
  // At the top of each pass pos is just past a boundary string, either the first one or the
  // delimiter that ended the previous part.
  while (pos < body.size()) {
    if (body.substr(pos, 2) == "--") break;  // the closing delimiter
    // Transport padding, then the end of the boundary line.
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, kCrLf.size()) != kCrLf) break;
    pos += kCrLf.size();

    // A part without headers starts its content right after the boundary line.
    const bool no_headers = body.substr(pos, kCrLf.size()) == kCrLf;
    const size_t headers_end = no_headers ? pos : body.find("\r\n\r\n", pos);
    if (headers_end == std::string_view::npos) break;
    const std::string_view headers = body.substr(pos, headers_end - pos);
    const size_t content_start = headers_end + (no_headers ? 2 : 4);
    // The CR LF before a boundary belongs to the delimiter, so it is left out of the content. A
    // part with no following delimiter is dropped as incomplete.
    const size_t content_end = body.find(delimiter, content_start);
    if (content_end == std::string_view::npos) break;

    TMultipartPart part;
    ReadPartHeaders(headers, part);
    part.body = std::string(body.substr(content_start, content_end - content_start));
    if (!part.name.empty()) {
      // Only named parts count towards the limit: with max_parts of 2, the third named part
      // throws, while unnamed ones are skipped.
      if (parts.size() >= max_parts) throw TTooManyFields(max_parts);
      parts.push_back(std::move(part));
    }
    pos = content_end + delimiter.size();
  }
  return parts;
}

}  // namespace quorlin
