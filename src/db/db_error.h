// The error of the database client layer. Every client-layer operation that
// fails (field access, table editing, connecting, running a statement, calling
// a procedure) raises TDBError with a message; the data-access operations above
// it catch it, log it and return their own failure value.
//
// Thread safety: an error object is a value; it belongs to whoever caught it.
#pragma once

#include <stdexcept>

namespace quorlin {

class TDBError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The database server is down and the log already says so (db/link_gate.h):
// callers fail without a log line of their own, so that an outage writes one
// line rather than one per request.
class TLinkDownError : public TDBError {
 public:
  using TDBError::TDBError;
};

}  // namespace quorlin
