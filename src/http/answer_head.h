// The head of the server's answers: the status line, the headers the handler
// set and those the server writes itself, as the text written to the client.
//
// A TAnswerHead belongs to the one connection that answers; the functions are
// pure and safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/thread_spare.h"

namespace quorlin {

// Statuses whose answers never carry a body (nor a length).
bool IsBodiless(unsigned status);

// A header name is a token; anything else is not sent.
bool IsHeaderName(std::string_view name);

// Headers the server writes itself from the answer it sends.
bool IsFramingHeader(std::string_view name);

// Appends the header line "name: value\r\n" to `out`; a line break in the
// value is written as a blank. The name is written as it is: the caller has
// checked it with IsHeaderName.
void AppendHeaderLine(std::string& out, std::string_view name, std::string_view value);

// The head of an answer: status line, the handler's headers (names that are
// not tokens dropped, line breaks in values blanked), then the headers the
// server writes itself.
class TAnswerHead {
 public:
  // Starts a head of `status`, on storage reused from this thread's spare.
  void Start(unsigned status);

  // One header line; a line break in the value is sent as a blank.
  void Add(std::string_view name, std::string_view value);
  // Header lines made by AppendHeaderLine, as they are (headers of constant
  // text formatted once, not at every answer); never a Content-Type.
  void AddLines(std::string_view lines);

  // Content-Type (when the handler set none), Date, Content-Length, Connection
  // and the blank line.
  void Finish(size_t body_size, bool keep_alive, bool http10);

  const std::string& Text() const { return text_; }
  unsigned Status() const { return status_; }
  // Enough for the usual head in one allocation, small enough for the
  // allocator's per-thread cache.
  static constexpr size_t kUsualSize = 512;
  // Gives the text's storage back (between answers on an idle connection).
  void Release() { TSpare::Give(text_); }

 private:
  using TSpare = TThreadSpare<std::string, 4 * kUsualSize>;

  std::string text_;
  unsigned status_ = 200;
  bool has_content_type_ = false;
};

}  // namespace quorlin
