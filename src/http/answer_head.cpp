#include "http/answer_head.h"

#include <algorithm>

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
  if (name.empty()) return false;
  for (const char c : name) {
    const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

bool IsFramingHeader(std::string_view name) {
  return SameText(name, "Content-Length") || SameText(name, "Transfer-Encoding") ||
         SameText(name, "Connection") || SameText(name, "Content-Encoding");
}

void TAnswerHead::Start(unsigned status) {
  TSpare::Take(text_);
  text_.reserve(kUsualSize);
  status_ = status;
  has_content_type_ = false;
  text_ += "HTTP/1.1 ";
  text_ += std::to_string(status);
  text_ += ' ';
  text_ += http::obsolete_reason(static_cast<http::status>(status));
  text_ += "\r\n";
}

void TAnswerHead::Add(std::string_view name, std::string_view value) {
  if (SameText(name, "Content-Type")) has_content_type_ = true;
  text_ += name;
  text_ += ": ";
  const size_t value_start = text_.size();
  text_ += value;
  std::replace_if(
      text_.begin() + static_cast<std::ptrdiff_t>(value_start), text_.end(),
      [](char c) { return c == '\r' || c == '\n'; }, ' ');
  text_ += "\r\n";
}

void TAnswerHead::Finish(size_t body_size, bool keep_alive, bool http10) {
  if (!has_content_type_) Add("Content-Type", kDefaultContentType);
  Add("Date", HttpDateNow());
  if (!IsBodiless(status_)) Add("Content-Length", std::to_string(body_size));
  if (!keep_alive) {
    Add("Connection", "close");
  } else if (http10) {
    Add("Connection", "keep-alive");
  }
  text_ += "\r\n";
}

}  // namespace quorlin
