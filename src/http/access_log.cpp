/*
 * Builds a log line by appending each field in order to one string, and works out from the proxy
 * header which address counts as the client. The two parts don't call each other:
 * AppendAccessLogLine writes the client and peer it finds in the record, so the client has to be
 * settled before the line is made. The only state kept between lines is a per-thread time text.
 */
#include "http/access_log.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "common/datetime.h"
#include "common/text.h"

namespace quorlin {

namespace {

// Characters of an IPv4 or IPv6 address in text form, within its longest length.
bool LooksLikeAddress(std::string_view text) {
  // An IPv6 address with an IPv4 tail is the longest form: six groups of four digits, six colons
  // and 15 characters make 45.
  constexpr size_t kLongestAddress = 45;
  return !text.empty() && text.size() <= kLongestAddress &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                  c == '.' || c == ':';
         });
}

bool IsTrusted(std::string_view address, const std::vector<std::string>& trusted) {
  // Compares text exactly, so an address spelled differently from its entry in the list doesn't
  // match.
  return std::find(trusted.begin(), trusted.end(), address) != trusted.end();
}

// "16/Dec/2026:12:00:00 +0000" in local time, with English month names
// whatever the locale.
std::string CommonLogTime(TDateTime moment) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The month is asked for as a number because a month name would follow the locale.
  const std::string numbers = FormatLocal(moment, "%d %m %Y:%H:%M:%S %z");
  // "dd mm yyyy:hh:mm:ss +hhmm"
  const int month = std::clamp(std::atoi(numbers.substr(3, 2).c_str()), 1, 12);
  // "16 12 2026:12:00:00 +0000" gives "16", then kMonths[11], "Dec", then everything from position
  // 6, the year onwards.
  return numbers.substr(0, 2) + "/" + kMonths[month - 1] + "/" + numbers.substr(6);
}

void AppendQuoted(std::string& line, std::string_view text) {
  line += '"';
  if (text.empty()) {
    // A dash inside the quotes keeps the field in place when the client sent nothing.
    line += '-';
  } else {
    AppendForQuotedLog(line, text, kAccessFieldLimit);
  }
  line += '"';
}

void AppendNumber(std::string& line, uint64_t number) {
  // The largest 64-bit number has 20 digits, so to_chars cannot run out of room; it writes no
  // terminator, hence the append by range.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  line.append(digits, end);
}

}  // namespace

std::string_view ClientAddress(std::string_view peer, std::string_view forwarded_for,
                               const std::vector<std::string>& trusted) {
  // The header is read only when a trusted peer passed it on, as a direct client could write
  // anything there.
  if (trusted.empty() || !IsTrusted(peer, trusted)) return peer;
  std::string_view client = peer;
  std::string_view rest = forwarded_for;
  // With "a, b, c" where only c is trusted, c becomes the client and the walk goes on, then b
  // replaces it and ends the walk; a is never read.
  while (!rest.empty()) {
    const size_t comma = rest.rfind(',');
    const std::string_view entry =
        TrimText(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
    // Without a comma this was the first entry, and the emptied rest ends the loop.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
    if (entry.empty()) continue;
    if (!LooksLikeAddress(entry)) break;
    // Set before the trust test, so that a header of trusted addresses alone yields its leftmost
    // one.
    client = entry;
    if (!IsTrusted(entry, trusted)) break;
  }
  return client;
}

void AppendAccessLogLine(std::string& line, const TAccessRecord& record) {
  thread_local TSecondText times;
  line.append(record.client.empty() ? std::string_view("-") : record.client);
  line += " - - [";
  line += times.Of(record.at, CommonLogTime);
  line += "] \"";
  line.append(record.method);
  line += ' ';
  AppendForQuotedLog(line, record.target, kAccessFieldLimit);
  line += record.http10 ? " HTTP/1.0\" " : " HTTP/1.1\" ";
  AppendNumber(line, record.status);
  line += ' ';
  AppendNumber(line, record.body_bytes);
  line += ' ';
  AppendQuoted(line, record.referer);
  line += ' ';
  AppendQuoted(line, record.user_agent);
  // Seconds with three decimals, from whole milliseconds.
  const auto milliseconds = static_cast<uint64_t>(std::max<int64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(record.took).count(), 0));
  line += ' ';
  // The count was raised to at least 0 before the cast; a negative duration would otherwise become
  // a huge unsigned number.
  AppendNumber(line, milliseconds / 1000);
  line += '.';
  const uint64_t fraction = milliseconds % 1000;
  // Pads to three digits: 1042 ms is written as 1.042 and 3 ms as 0.003.
  if (fraction < 100) line += '0';
  if (fraction < 10) line += '0';
  AppendNumber(line, fraction);
  line += ' ';
  // An id is a token (route/request_id.h); anything else an application set is not written.
  const bool token_id = !record.request_id.empty() &&
                        record.request_id.size() <= kAccessFieldLimit &&
                        std::all_of(record.request_id.begin(), record.request_id.end(), [](char c) {
                          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                 (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
                        });
  line.append(token_id ? record.request_id : std::string_view("-"));
  line += ' ';
  line.append(record.peer == record.client || record.peer.empty() ? std::string_view("-")
                                                                  : record.peer);
}

std::string AccessLogLine(const TAccessRecord& record) {
  std::string line;
  AppendAccessLogLine(line, record);
  return line;
}

}  // namespace quorlin
