// The access log: one line per answered request (Server.AccessLog), in the
// combined log format with three fields added:
//
//   client - - [16/Dec/2026:12:00:00 +0000] "GET /a?b=1 HTTP/1.1" 200 512
//     "referer" "user agent" 0.003 request-id peer
//
// (one line). `client` is the address the request came from: the peer, or,
// when the peer is one of Server.TrustedProxies, the address its
// X-Forwarded-For names (see ClientAddress); `peer` is the connected address
// when it differs from the client, else "-". The time is when the request was
// complete; the size counts the body bytes sent; the seconds run from the
// complete request to its answer; the request id is the one answered in
// X-Request-Id ("-" without one).
//
// The request line, referer and user agent come from the client: quotes and
// backslashes in them are escaped with a backslash and control characters as
// "\r", "\n", "\xHH" (common/text.h AppendForQuotedLog), so that no request
// can end a field or a line early, and each is cut after kAccessFieldLimit
// bytes. The server writes lines through the log thread (common/log.h).
//
// Thread safety: the functions keep no state but a per-thread text of the
// current second; any thread may call them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin {

inline constexpr size_t kAccessFieldLimit = 1024;

// The client behind `peer`: `peer` itself unless it is one of `trusted`; then
// the entries of `forwarded_for` (X-Forwarded-For, all its fields joined by
// commas) are read from the last, skipping trusted addresses, and the first
// other one is the client. An entry that is not an IP address stops the walk
// (the last trusted address read is then the client), so that a client cannot
// name itself anything but an address.
// The view is of `peer` or of `forwarded_for`.
std::string_view ClientAddress(std::string_view peer, std::string_view forwarded_for,
                               const std::vector<std::string>& trusted);

struct TAccessRecord {
  std::string_view client;
  std::string_view peer;
  std::chrono::system_clock::time_point at;  // when the request was complete
  std::string_view method;
  std::string_view target;  // as in the request line
  bool http10 = false;
  unsigned status = 0;
  uint64_t body_bytes = 0;
  std::string_view referer;
  std::string_view user_agent;
  std::chrono::nanoseconds took{0};
  std::string_view request_id;
};

// Appends the line of `record`, without a line end, to `line` (a buffer the
// caller reuses, so that a line costs no allocation).
void AppendAccessLogLine(std::string& line, const TAccessRecord& record);
// The same as a string of its own.
std::string AccessLogLine(const TAccessRecord& record);

}  // namespace quorlin
