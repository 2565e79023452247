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

}  // namespace quorlin
