#include "http/http_api.h"

#include <algorithm>

#include "http/fields.h"
#include "http/text.h"

namespace quorlin {

namespace {

constexpr std::streamsize kStreamChunk = 1 << 20;  // 1 MiB

}  // namespace

THttpApi::THttpApi(TIncomingRequest request) : request_(std::move(request)) {
  host_ = GetHeader("HOST");
  const std::string_view target = request_.target;
  const size_t question = target.find('?');
  path_info_ = PercentDecode(target.substr(0, question), false);
  if (question != std::string_view::npos) {
    query_string_ = JoinUrlPairs(DecodeUrlPairs(target.substr(question + 1)));
  }
}

std::string THttpApi::GetHeader(std::string_view name) const {
  for (const auto& [header, value] : request_.headers) {
    if (EqualsNoCase(header, name)) return value;
  }
  return "";
}

std::string THttpApi::GetRawContent() const {
  if (request_.body.empty()) return "";
  if (StartsWithNoCase(GetHeader("CONTENT-TYPE"), "application/x-www-form-urlencoded")) {
    return JoinUrlPairs(DecodeUrlPairs(request_.body));
  }
  return request_.body;
}

void THttpApi::OutStream(std::istream& stream, std::string_view content_type) {
  stream.clear();
  stream.seekg(0);
  std::string chunk(static_cast<size_t>(kStreamChunk), '\0');
  bool any = false;
  while (stream.read(chunk.data(), kStreamChunk) || stream.gcount() > 0) {
    if (!out_buffer_) out_buffer_.emplace();
    out_buffer_->append(chunk.data(), static_cast<size_t>(stream.gcount()));
    any = true;
  }
  if (any && !content_type.empty()) {
    OutHeader("Content-Type: " + std::string(content_type));
  }
}

std::string THttpApi::TakeBody() {
  std::string body = out_buffer_ ? std::move(*out_buffer_) : std::move(out_content_);
  out_buffer_.reset();
  out_content_.clear();
  return body;
}

void THttpApi::OutHeader(std::string_view line) {
  if (line.empty()) return;
  const size_t colon = line.find(':');
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ':' || value.front() == ' ')) value.remove_prefix(1);
  }
  SetHeader(line.substr(0, colon), value);
}

void THttpApi::SetHeader(std::string_view name, std::string_view value) {
  const auto same_name = [&](const auto& header) { return EqualsNoCase(header.first, name); };
  const auto first = std::find_if(out_headers_.begin(), out_headers_.end(), same_name);
  if (first == out_headers_.end()) {
    out_headers_.emplace_back(std::string(name), std::string(value));
    return;
  }
  first->second.assign(value);
  out_headers_.erase(std::remove_if(std::next(first), out_headers_.end(), same_name),
                     out_headers_.end());
}

void THttpApi::AddHeader(std::string name, std::string value) {
  out_headers_.emplace_back(std::move(name), std::move(value));
}

std::string THttpApi::OutHeaderValue(std::string_view name) const {
  for (const auto& [header, value] : out_headers_) {
    if (EqualsNoCase(header, name)) return value;
  }
  return "";
}

void THttpApi::Redirect(std::string_view uri) {
  OutHeader("Location: " + std::string(uri));
  status_code_ = 302;
  out_content_ = " ";
}

void THttpApi::SendFile(std::string path) {
  out_file_ = std::move(path);
}

}  // namespace quorlin
