#include "http/response.h"

#include <algorithm>
#include <chrono>
#include <optional>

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

// The attributes of a cookie as the Set-Cookie value writes them after its
// value ("; domain=..; path=..; expires=..; SameSite=..; secure; httponly").
std::string CookieAttributes(const TCookie& cookie) {
  std::string out;
  const auto attribute = [&out](std::string_view name, std::string_view value) {
    out += "; ";
    out += name;
    out += value;
  };
  if (!cookie.Domain.empty()) attribute("domain=", cookie.Domain);
  if (!cookie.Path.empty()) attribute("path=", cookie.Path);
  if (cookie.Expires) attribute("expires=", CookieDate(*cookie.Expires));
  if (!cookie.SameSite.empty()) attribute("SameSite=", cookie.SameSite);
  if (cookie.Secure) attribute("secure", "");
  if (cookie.HttpOnly) attribute("httponly", "");
  return out;
}

// The attributes of the cookie last written on this thread, kept: answers
// set the same session cookie, with an expiry that changes once a second.
class TCookieAttributesCache {
 public:
  const std::string& Of(const TCookie& cookie) {
    const std::optional<std::chrono::sys_seconds> expires =
        cookie.Expires ? std::optional(std::chrono::floor<std::chrono::seconds>(*cookie.Expires))
                       : std::nullopt;
    if (!text_ || cookie.Domain != domain_ || cookie.Path != path_ || expires != expires_ ||
        cookie.SameSite != same_site_ || cookie.Secure != secure_ ||
        cookie.HttpOnly != http_only_) {
      text_ = CookieAttributes(cookie);
      domain_ = cookie.Domain;
      path_ = cookie.Path;
      expires_ = expires;
      same_site_ = cookie.SameSite;
      secure_ = cookie.Secure;
      http_only_ = cookie.HttpOnly;
    }
    return *text_;
  }

 private:
  std::optional<std::string> text_;
  std::string domain_;
  std::string path_;
  std::optional<std::chrono::sys_seconds> expires_;
  std::string same_site_;
  bool secure_ = false;
  bool http_only_ = false;
};

}  // namespace

std::string TCookie::HeaderValue() const {
  thread_local TCookieAttributesCache attributes;
  const std::string& tail = attributes.Of(*this);
  std::string out;
  out.reserve(3 * (Name.size() + Value.size()) + 1 + tail.size());  // every byte escaped at most
  AppendPercentEncoded(out, Name);
  out += '=';
  AppendPercentEncoded(out, Value);
  out += tail;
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
