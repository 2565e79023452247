// The request id: one short token per request, answered in the X-Request-Id
// header and written in the log lines of that request, so that a client's
// report, a proxy's log and this server's log can be matched.
//
// A proxy in front of the server may set X-Request-Id itself; its value is
// kept when it is a sane token (1 to 64 characters of A-Z a-z 0-9 . _ -).
// Otherwise an id is made: a random prefix drawn once per process, "-", and a
// per-process counter in hexadecimal, unique within the process and very
// unlikely to repeat across processes.
//
// Thread safety: RequestIdOf may be called from any thread at once (the
// counter is atomic, the prefix is drawn once under the static-init guard).
#pragma once

#include <string>
#include <string_view>

namespace quorlin {

class TRequest;

inline constexpr size_t kMaxRequestIdLength = 64;

// True for 1 to kMaxRequestIdLength characters of A-Z a-z 0-9 . _ -.
bool IsSaneRequestId(std::string_view id);

// The request's X-Request-Id when it is sane, else a new id.
std::string RequestIdOf(const TRequest& request);

// A new id: the process prefix, "-", the next counter value.
std::string NewRequestId();

}  // namespace quorlin
