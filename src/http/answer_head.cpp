/*
 * Builds an answer's head as one growing string, in the order it is sent. Start must come first,
 * since it clears what the previous answer left; Add and AddLines then append headers, and Finish
 * closes the head with the server's own. The status and the content type flag carry what Finish
 * needs to know from the earlier calls.
 */
#include "http/answer_head.h"

#include <algorithm>
#include <array>

#include "common/datetime.h"
#include "common/text.h"
#include "http/beast.h"

namespace quorlin {

namespace {

constexpr std::string_view kDefaultContentType = "application/octet-stream";

// The "Date" header value, formatted at most once a second per thread.
const std::string& HttpDateNow() {
  thread_local TSecondText texts;
  return texts.Of(Now(), FormatHttpDate);
}

}  // namespace

bool IsBodiless(unsigned status) {
  return status < 200 || status == 204 || status == 304;
}

bool IsHeaderName(std::string_view name) {
  // Every answer checks each of its header names: one table look-up a byte.
  static constexpr std::array<bool, 256> kTokenByte = [] {
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (const char c : std::string_view("!#$%&'*+-.^_`|~"))
      table[static_cast<unsigned char>(c)] = true;
    return table;
  }();
  if (name.empty()) return false;
  // The cast keeps bytes above 127 from becoming negative indexes where char is signed; they are
  // not in the table, so they fail.
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return kTokenByte[static_cast<unsigned char>(c)]; });
}

bool IsFramingHeader(std::string_view name) {
  return SameText(name, "Content-Length") || SameText(name, "Transfer-Encoding") ||
         SameText(name, "Connection") || SameText(name, "Content-Encoding");
}

void TAnswerHead::Start(unsigned status) {
  TSpare::Take(text_);
  // Does nothing when the reused storage is already this large.
  text_.reserve(kUsualSize);
  status_ = status;
  has_content_type_ = false;
  text_ += "HTTP/1.1 ";
  text_ += std::to_string(status);
  text_ += ' ';
  text_ += http::obsolete_reason(static_cast<http::status>(status));
  text_ += "\r\n";
}

void AppendHeaderLine(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  // Marks where the value begins, so that the replacement below leaves earlier lines and their
  // line ends alone. A value "a\r\nb" goes out with two blanks between the letters.
  const size_t value_start = out.size();
  out += value;
  if (value.find('\r') != std::string_view::npos || value.find('\n') != std::string_view::npos) {
    std::replace_if(
        out.begin() + static_cast<std::ptrdiff_t>(value_start), out.end(),
        [](char c) { return c == '\r' || c == '\n'; }, ' ');
  }
  out += "\r\n";
}

void TAnswerHead::Add(std::string_view name, std::string_view value) {
  if (SameText(name, "Content-Type")) has_content_type_ = true;
  AppendHeaderLine(text_, name, value);
}

void TAnswerHead::AddLines(std::string_view lines) {
  // The text isn't inspected, so a Content-Type in it would go unnoticed and Finish would add a
  // second one.
  text_ += lines;
}

void TAnswerHead::Finish(size_t body_size, bool keep_alive, bool http10) {
  if (!has_content_type_) Add("Content-Type", kDefaultContentType);
  Add("Date", HttpDateNow());
  if (!IsBodiless(status_)) Add("Content-Length", std::to_string(body_size));
  if (!keep_alive) {
    Add("Connection", "close");
  } else if (http10) {
    // HTTP/1.1 connections persist by default; a 1.0 client has to be told.
    Add("Connection", "keep-alive");
  }
  text_ += "\r\n";
}

}  // namespace quorlin
