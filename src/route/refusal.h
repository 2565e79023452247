// TRefusal: what an action, or a service it calls, throws to refuse a request
// the client got wrong (a value too long, a value with control characters, too
// many attempts): the dispatch pipeline answers with its status and the body
// {"code":-1,"message":<message>}, and writes no log line, as nothing went
// wrong in the server. The message is shown to the client: it names the
// field, never its value.
//
// A value; it belongs to whoever caught it.
#pragma once

#include <stdexcept>
#include <string>

namespace quorlin {

class TRefusal : public std::runtime_error {
 public:
  // `status` is a 4xx status code.
  TRefusal(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

}  // namespace quorlin
