#include "http/response.h"

#include <algorithm>

#include "common/datetime.h"
#include "common/text.h"
#include "http/answer_head.h"

namespace quorlin {

namespace {

// Every session cookie of one second carries the same expiry text.
const std::string& CookieDate(TDateTime moment) {
  thread_local TSecondText texts;
  return texts.Of(moment, FormatHttpDate);
}

}  // namespace

std::string TCookie::HeaderValue() const {
  // Room for the longest form at once: every byte of name and value escaped,
  // the attributes and a date.
  constexpr size_t kAttributesRoom = 96;
  std::string out;
  out.reserve(3 * (Name.size() + Value.size()) + Domain.size() + Path.size() + SameSite.size() +
              kAttributesRoom);
  AppendPercentEncoded(out, Name);
  out += '=';
  AppendPercentEncoded(out, Value);
  const auto attribute = [&out](std::string_view name, std::string_view value) {
    out += "; ";
    out += name;
    out += value;
  };
  if (!Domain.empty()) attribute("domain=", Domain);
  if (!Path.empty()) attribute("path=", Path);
  if (Expires) attribute("expires=", CookieDate(*Expires));
  if (!SameSite.empty()) attribute("SameSite=", SameSite);
  if (Secure) attribute("secure", "");
  if (HttpOnly) attribute("httponly", "");
  return out;
}

THeaderBlock::THeaderBlock(std::vector<std::pair<std::string, std::string>> headers)
    : headers_(std::move(headers)) {
  // What the answer would drop of custom headers, the block leaves out: an
  // empty value (SetCustomHeader removes the header), a name that is not a
  // token or that the server writes itself.
  std::erase_if(headers_, [](const auto& header) {
    return header.second.empty() || !IsHeaderName(header.first) || IsFramingHeader(header.first) ||
           SameText(header.first, "Content-Type");
  });
  for (const auto& [name, value] : headers_) AppendHeaderLine(lines_, name, value);
}

bool THeaderBlock::Has(std::string_view name) const {
  return std::any_of(headers_.begin(), headers_.end(),
                     [name](const auto& header) { return SameText(header.first, name); });
}

TResponse::TResponse(TRequest& request) : request_(request), api_(request.Api()) {}

std::string TResponse::GetStringVariable(int index) const {
  return index == kContentTypeVariable ? Utf8OrEmpty(api_.OutHeaderValue("Content-Type")) : "";
}

void TResponse::SetStringVariable(int index, std::string_view value) {
  if (index == kContentTypeVariable) api_.SetHeader("Content-Type", value);
}

TDateTime TResponse::GetDateVariable(int /*index*/) const {
  return Now();
}

int TResponse::StatusCode() const {
  return api_.StatusCode();
}

void TResponse::SetStatusCode(int status) {
  api_.SetStatusCode(status);
}

std::string TResponse::Content() const {
  return api_.OutContent();
}

void TResponse::SetContent(std::string text) {
  api_.SetOutContent(std::move(text));
}

void TResponse::SetSharedContent(std::shared_ptr<const std::string> text) {
  api_.SetSharedContent(std::move(text));
}

void TResponse::SetCustomHeader(std::string_view name, std::string_view value) {
  if (header_block_ && header_block_->Has(name)) {
    // One header of the block changes: the others become custom headers of
    // their own, as if each had been set alone.
    const std::shared_ptr<const THeaderBlock> block = std::move(header_block_);
    for (const auto& [block_name, block_value] : block->Headers()) {
      custom_headers_.SetValue(block_name, block_value);
    }
  }
  custom_headers_.SetValue(name, value);
}

void TResponse::SetHeaderBlock(std::shared_ptr<const THeaderBlock> block) {
  if (block) {
    // The block's values replace custom headers of the same names.
    for (const auto& header : block->Headers()) custom_headers_.SetValue(header.first, "");
  }
  header_block_ = std::move(block);
}

void TResponse::SetContentStream(std::unique_ptr<std::istream> stream) {
  content_stream_ = std::move(stream);
  if (content_stream_) SendStream(*content_stream_);
}

void TResponse::SendStream(std::istream& stream) {
  api_.OutStream(stream, "");
}

void TResponse::SendRedirect(std::string_view uri) {
  api_.Redirect(uri);
  sent_ = true;
}

void TResponse::SendResponse() {
  if (api_.Sent()) return;  // each request is answered once
  for (const TCookie& cookie : cookies_) api_.AddHeader("Set-Cookie", cookie.HeaderValue());
  for (THttpField& header : custom_headers_.TakeAll()) {
    api_.SetHeaderMoved(std::move(header.name), std::move(header.value));
  }
  if (header_block_) {
    api_.SetHeaderLines(std::shared_ptr<const std::string>(header_block_, &header_block_->Lines()));
  }
  if (api_.OutHeaderIs("Content-Type", kStaticFileMarker)) {
    const std::string path = Content();
    SetContentType(ResolveMimeType(path));
    api_.SendFile(path);
  }
  api_.MarkSent();
  sent_ = true;
}

std::string ResolveMimeType(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  const std::string extension =
      dot == std::string_view::npos ? std::string() : UpperCase(file_name.substr(dot));
  if (extension == ".HTML" || extension == ".HTM") return "text/html; charset=UTF-8";
  if (extension == ".JPG") return "image/jpeg";
  if (extension == ".PNG") return "image/png";
  if (extension == ".GIF") return "image/gif";
  if (extension == ".ICO") return "image/x-icon";
  if (extension == ".JS") return "application/x-javascript";
  if (extension == ".CSS") return "text/css";
  return "application/octet-stream";
}

}  // namespace quorlin
