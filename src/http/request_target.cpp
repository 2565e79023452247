/*
 * Splits and checks the text of a request line and of a Host value without copying it.
 * CheckRequestTarget sorts a target by its first bytes and passes the authority of an absolute one
 * through IsValidHostValue, so that a Host field and a target meet the same host and port rules.
 * The helpers above them check single parts against a byte table built at compile time. Nothing is
 * kept between calls, and only ReadLaterMinorVersionAs11 writes to its input.
 */
#include "http/request_target.h"

#include <algorithm>
#include <array>

#include "common/text.h"
#include "http/fields.h"

namespace quorlin {

namespace {

// A byte a host name may hold as it is: unreserved and sub-delims (RFC 3986),
// except "," which would make the value a list; and "%" of an escape.
constexpr std::array<bool, 256> kNameBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  // "%" passes the table as a plain byte; HasOnlyNameBytes checks the escapes as a whole
  // afterwards.
  for (const char c : std::string_view("-._~!$&'()*+;=%")) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}();

bool HasOnlyNameBytes(std::string_view text, bool colons) {
  for (const char c : text) {
    if (!kNameBytes[static_cast<unsigned char>(c)] && !(colons && c == ':')) return false;
  }
  return HasOnlyValidPercentEscapes(text);
}

// An http URI has a host: the name is not empty.
bool IsValidRegName(std::string_view name) {
  return !name.empty() && HasOnlyNameBytes(name, false);
}

// IPv6 (with an IPv4 tail) or IPvFuture inside the brackets.
bool IsValidIpLiteral(std::string_view inside) {
  return !inside.empty() && HasOnlyNameBytes(inside, true);
}

bool IsValidPort(std::string_view port) {
  // Five digits at most keep the sum at 99999 or less, so it cannot overflow. An empty port passes
  // as 0, so "host:" is valid.
  if (port.size() > 5) return false;
  unsigned value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// The path and query after the form's prefix: no fragment, only 7-bit bytes.
bool IsValidPathAndQuery(std::string_view text) {
  for (const char c : text) {
    if (c == '#' || static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

}  // namespace

bool IsValidHostValue(std::string_view value) {
  std::string_view host = value;
  std::string_view port;
  // Brackets come first because the address inside holds colons itself: "[::1]:8080" gives host
  // "::1" and port "8080".
  if (value.starts_with('[')) {
    const size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    host = value.substr(1, close - 1);
    const std::string_view after = value.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
    return IsValidIpLiteral(host) && IsValidPort(port);
  }
  if (const size_t colon = value.find(':'); colon != std::string_view::npos) {
    host = value.substr(0, colon);
    port = value.substr(colon + 1);
  }
  return IsValidRegName(host) && IsValidPort(port);
}

TTargetCheck CheckRequestTarget(std::string_view target) {
  TTargetCheck check;
  if (target.starts_with('/')) {
    if (IsValidPathAndQuery(target)) check.form = TTargetForm::kOrigin;
    return check;
  }
  if (target == "*") {
    check.form = TTargetForm::kAsterisk;
    return check;
  }
  size_t scheme_end = 0;
  if (StartsWithNoCase(target, "http://")) {
    scheme_end = 7;
  } else if (StartsWithNoCase(target, "https://")) {
    scheme_end = 8;
  } else {
    return check;
  }
  const std::string_view after_scheme = target.substr(scheme_end);
  // "#" ends the authority too, so a fragment lands in the rest and is refused there. With no
  // delimiter, npos becomes the full length and the rest is empty.
  const size_t authority_end = std::min(after_scheme.find_first_of("/?#"), after_scheme.size());
  check.authority = after_scheme.substr(0, authority_end);
  check.rest = after_scheme.substr(authority_end);
  if (IsValidHostValue(check.authority) && IsValidPathAndQuery(check.rest)) {
    check.form = TTargetForm::kAbsolute;
  }
  return check;
}

unsigned OverlongRequestLineStatus(std::string_view line, size_t longest_method) {
  const size_t method_end = line.find(' ');
  // Without a blank the whole line counts as method. A method of exactly the longest length still
  // gives 414.
  return method_end == std::string_view::npos || method_end > longest_method ? 501 : 414;
}

bool ReadLaterMinorVersionAs11(char* head, size_t size) {
  const std::string_view text(head, size);
  const size_t line_end = std::min(text.find_first_of("\r\n"), text.size());
  const size_t method_end = text.find(' ');
  // A missing blank is npos, which also fails this test.
  if (method_end >= line_end) return false;
  const size_t target_end = text.find(' ', method_end + 1);
  if (target_end >= line_end) return false;
  const std::string_view version = text.substr(target_end + 1, line_end - target_end - 1);
  if (version.size() != 8 || !version.starts_with("HTTP/1.") || version[7] < '2' ||
      version[7] > '9') {
    return false;
  }
  // The minor digit is the eighth byte after the blank: in "GET / HTTP/1.3" the blank is at 5 and
  // the digit at 13.
  head[target_end + 8] = '1';
  return true;
}

}  // namespace quorlin
