// TResponse: the framework's answer to one HTTP request. It collects a status,
// a content type, custom headers, cookies and a body (text, or bytes copied
// from a stream), and SendResponse hands them to the server in one call; the
// server transmits them when the request handler returns. An answer that was
// never sent is answered 404 by the server.
//
// A content type of "!STATICFILE" marks a file response: the content text is
// the path of a file whose bytes are sent, with the type ResolveMimeType gives.
//
// A response belongs to the one I/O thread that serves its request; it is not
// safe to use from several threads at once.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/datetime.h"
#include "http/fields.h"
#include "http/request.h"

namespace quorlin {

// The content type that marks a response carrying a file by name.
inline constexpr std::string_view kStaticFileMarker = "!STATICFILE";

// One cookie to set on the client.
struct TCookie {
  std::string Name;
  std::string Value;
  std::string Domain;                // omitted when empty
  std::string Path;                  // omitted when empty
  std::optional<TDateTime> Expires;  // omitted when unset
  std::string SameSite;              // omitted when empty
  bool Secure = false;
  bool HttpOnly = false;

  // The Set-Cookie header value: "name=value; domain=..; path=..;
  // expires=Tue, 15 Dec 2026 12:00:00 GMT; SameSite=..; secure; httponly",
  // each attribute only when set, name and value percent-encoded, no trailing
  // "; ". The expiry is written in UTC.
  std::string HeaderValue() const;
};
using TCookies = std::vector<TCookie>;

// Headers of constant text that answers carry together (the cross-origin
// headers of a configuration): formatted once into `lines` and shared by every
// answer that carries them. Immutable once made; safe to share across threads.
class THeaderBlock {
 public:
  // Leaves out what an answer would not send of the same custom headers: an
  // empty value, a name that is not a token, a Content-Type and the headers
  // the server writes itself (Content-Length and the like).
  explicit THeaderBlock(std::vector<std::pair<std::string, std::string>> headers);
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }
  // "Name: value\r\n" for each header, in order.
  const std::string& Lines() const { return lines_; }
  // True when the block has a header named `name` (letter case ignored).
  bool Has(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string lines_;
};

class TResponse {
 public:
  // Requires `request` (and its THttpApi) to outlive the response.
  explicit TResponse(TRequest& request);
  TResponse(const TResponse&) = delete;
  TResponse& operator=(const TResponse&) = delete;

  // Numbered variables: string index 8 is the Content-Type; every other
  // variable reads "", 0 or the current time and ignores writes.
  static constexpr int kContentTypeVariable = 8;
  std::string GetStringVariable(int index) const;
  void SetStringVariable(int index, std::string_view value);
  int64_t GetIntegerVariable(int /*index*/) const { return 0; }
  void SetIntegerVariable(int /*index*/, int64_t /*value*/) {}
  TDateTime GetDateVariable(int index) const;
  void SetDateVariable(int /*index*/, TDateTime /*value*/) {}

  // The answer's current Content-Type header ("" when none).
  std::string ContentType() const { return GetStringVariable(kContentTypeVariable); }
  void SetContentType(std::string_view type) { SetStringVariable(kContentTypeVariable, type); }
  int StatusCode() const;
  void SetStatusCode(int status);
  // The body text (UTF-8).
  std::string Content() const;
  void SetContent(std::string text);
  // The body text shared with a cache (a static file's bytes): sent without
  // a copy; Content() reads it, SetContent replaces it.
  void SetSharedContent(std::shared_ptr<const std::string> text);
  // The log message of the base interface: reads "" and ignores writes.
  std::string LogMessage() const { return ""; }
  void SetLogMessage(std::string_view /*message*/) {}

  // Custom headers, one entry per name (letter case ignored); an empty value
  // removes the entry. SendResponse hands them to the answer after the
  // cookies; the list is empty afterwards.
  void SetCustomHeader(std::string_view name, std::string_view value);
  const TFieldList& CustomHeaders() const { return custom_headers_; }
  // Sets every header of `block` as SetCustomHeader would, one after the
  // other, but hands the block's lines to the answer as they are (no copy
  // per answer). A later SetCustomHeader of one of its names still replaces
  // that header alone. The headers are not listed in CustomHeaders.
  void SetHeaderBlock(std::shared_ptr<const THeaderBlock> block);
  const std::shared_ptr<const THeaderBlock>& HeaderBlock() const { return header_block_; }

  // Cookies, each sent in its own Set-Cookie header, in this order.
  TCookies& Cookies() { return cookies_; }
  const TCookies& Cookies() const { return cookies_; }

  // Takes the stream (freeing an earlier one) and appends its bytes to the
  // body buffer at once, as SendStream does.
  void SetContentStream(std::unique_ptr<std::istream> stream);
  // Appends the stream's bytes (from its start) to the body buffer.
  void SendStream(std::istream& stream);

  // Location header, status 302, body text of one blank; Sent() becomes true.
  // The answer is transmitted by a later SendResponse.
  void SendRedirect(std::string_view uri);
  // Cookies, custom headers, status and body go to the server, which
  // transmits them when the handler returns. Sent() becomes true.
  void SendResponse();
  bool Sent() const { return sent_; }

  TRequest& Request() const { return request_; }

 private:
  TRequest& request_;
  THttpApi& api_;
  TFieldList custom_headers_;
  std::shared_ptr<const THeaderBlock> header_block_;
  TCookies cookies_;
  std::unique_ptr<std::istream> content_stream_;
  bool sent_ = false;
};

// The content type for a file name by its extension (upper-cased): .HTML and
// .HTM "text/html; charset=UTF-8", .JPG "image/jpeg", .PNG "image/png", .GIF
// "image/gif", .ICO "image/x-icon", .JS "application/x-javascript", .CSS
// "text/css"; any other or none "application/octet-stream".
std::string ResolveMimeType(std::string_view file_name);

}  // namespace quorlin
