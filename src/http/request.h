// TRequest: the framework's view of one HTTP request. Controllers and the
// dispatch pipeline read the request through it and never touch the server:
// named variables (also by number, as the web request base interface numbers
// them), the body as bytes (RawContent) or text (Content), and field lists
// (query, form, cookies, uploaded files) that are parsed on first use and
// then kept.
//
// A request belongs to the one I/O thread that serves it; it is not safe to
// use from several threads at once. Text that is not valid UTF-8 reads as "".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/datetime.h"
#include "http/fields.h"
#include "http/http_api.h"

namespace quorlin {

class TConfig;

enum class TMethodType { mtAny, mtGet, mtPut, mtPost, mtHead, mtDelete, mtPatch };

class TRequest {
 public:
  // Numbers of the request variables (string, integer and date accessors).
  enum Variable : int {
    kMethod = 0,
    kProtocolVersion = 1,
    kURL = 2,
    kQuery = 3,
    kPathInfo = 4,
    kPathTranslated = 5,
    kCacheControl = 6,
    kDate = 7,
    kAccept = 8,
    kFrom = 9,
    kHost = 10,
    kIfModifiedSince = 11,
    kReferer = 12,
    kUserAgent = 13,
    kContentEncoding = 14,
    kContentType = 15,
    kContentLength = 16,
    kContentVersion = 17,
    kDerivedFrom = 18,
    kExpires = 19,
    kTitle = 20,
    kRemoteAddr = 21,
    kRemoteHost = 22,
    kScriptName = 23,
    kServerPort = 24,
    kContentVariable = 25,
    kConnection = 26,
    kCookie = 27,
    kAuthorization = 28,
  };

  // Requires `api` to outlive the request.
  explicit TRequest(THttpApi& api);
  TRequest(const TRequest&) = delete;
  TRequest& operator=(const TRequest&) = delete;

  // Numbered variables: an unknown string index gives "", an unknown integer
  // index 0, an unknown date index the current time.
  std::string GetStringVariable(int index) const;
  int64_t GetIntegerVariable(int index) const;
  TDateTime GetDateVariable(int index) const;

  std::string Method() const { return GetStringVariable(kMethod); }
  std::string ProtocolVersion() const { return GetStringVariable(kProtocolVersion); }
  std::string URL() const { return GetStringVariable(kURL); }
  std::string Query() const { return GetStringVariable(kQuery); }
  std::string PathInfo() const { return GetStringVariable(kPathInfo); }
  std::string PathTranslated() const { return GetStringVariable(kPathTranslated); }
  std::string CacheControl() const { return GetStringVariable(kCacheControl); }
  TDateTime Date() const { return GetDateVariable(kDate); }
  std::string Accept() const { return GetStringVariable(kAccept); }
  std::string From() const { return GetStringVariable(kFrom); }
  std::string Host() const { return GetStringVariable(kHost); }
  TDateTime IfModifiedSince() const { return GetDateVariable(kIfModifiedSince); }
  std::string Referer() const { return GetStringVariable(kReferer); }
  std::string UserAgent() const { return GetStringVariable(kUserAgent); }
  std::string ContentEncoding() const { return GetStringVariable(kContentEncoding); }
  // The whole Content-Type header, parameters included.
  std::string ContentType() const { return GetStringVariable(kContentType); }
  // The Content-Length header as a number; 0 when absent or not a number.
  int64_t ContentLength() const { return GetIntegerVariable(kContentLength); }
  std::string ContentVersion() const { return GetStringVariable(kContentVersion); }
  std::string DerivedFrom() const { return GetStringVariable(kDerivedFrom); }
  TDateTime Expires() const { return GetDateVariable(kExpires); }
  std::string Title() const { return GetStringVariable(kTitle); }
  // The header "REMOTEIP" (set by a proxy), not the peer address: see RemoteIP.
  std::string RemoteAddr() const { return GetStringVariable(kRemoteAddr); }
  std::string RemoteHost() const { return GetStringVariable(kRemoteHost); }
  std::string ScriptName() const { return GetStringVariable(kScriptName); }
  // Always 80, whatever port the server listens on.
  int64_t ServerPort() const { return GetIntegerVariable(kServerPort); }
  std::string Connection() const { return GetStringVariable(kConnection); }
  std::string Cookie() const { return GetStringVariable(kCookie); }
  std::string Authorization() const { return GetStringVariable(kAuthorization); }

  // Fixed at construction from Method (exact, upper case); mtAny for others.
  TMethodType MethodType() const { return method_type_; }
  // The peer's IP address.
  std::string RemoteIP() const;
  // The client's IP address: the peer's, or, when the peer is one of
  // Server.TrustedProxies, the address its X-Forwarded-For names
  // (http/access_log.h ClientAddress). Limits that count clients use it, so
  // that clients behind one proxy are not counted as one.
  std::string ClientIP() const;
  // True when the client reached us over HTTPS: through the server's own
  // HTTPS listener, or through a proxy listed in Server.TrustedProxies that is
  // the peer and whose X-Forwarded-Proto (the last entry, the one it added)
  // says "https"; the header from anyone else is not believed.
  bool CameOverHttps() const;
  // The value of the request header `name` (letter case ignored); "" when absent.
  std::string GetFieldByName(std::string_view name) const;
  std::string InternalPathInfo() const { return PathInfo(); }
  std::string InternalScriptName() const { return ""; }

  // The body bytes. A multipart body as received; otherwise the body as
  // received too, except that a form body declared in an ASCII charset holding
  // other characters is re-encoded (see request.cpp).
  std::string RawContent() const;
  // RawContent as text in the charset of the content type ("" when invalid).
  std::string Content() const;

  // Built on first use, then kept. Each list holds at most Server.MaxFields
  // fields (the multipart parts count together): a longer one throws
  // TTooManyFields (http/fields.h) and marks the request, which the server
  // then answers 413.
  const TFieldList& QueryFields() const;
  // Text parts of a multipart body; otherwise the url-decoded body when
  // ContentLength is greater than 0; otherwise empty.
  const TFieldList& ContentFields() const;
  const TFieldList& CookieFields() const;
  // CookieFields().Values(name) without splitting every cookie when the list
  // was not made yet (one cookie is what most requests look up).
  std::string CookieValue(std::string_view name) const;
  // File parts of a multipart body; empty for any other body.
  const TFileList& Files() const;

  // Direct connection I/O is not offered: these do nothing.
  int ReadClient(void* /*buffer*/, int /*count*/) { return 0; }
  std::string ReadString(int /*count*/) { return ""; }
  std::string TranslateURI(std::string_view /*uri*/) { return ""; }
  int WriteClient(const void* /*buffer*/, int /*count*/) { return 0; }
  bool WriteString(std::string_view /*text*/) { return false; }
  bool WriteHeaders(int /*status*/, std::string_view /*reason*/, std::string_view /*headers*/) {
    return false;
  }

  THttpApi& Api() const { return api_; }

  // The configuration snapshot the request is answered under. The dispatch
  // pipeline binds the snapshot current when the request reaches it
  // (BindConfig), and every part of the answer reads its settings from there,
  // so that a configuration published meanwhile takes effect with the next
  // request, never halfway through one. A request made outside the pipeline
  // (a test, a tool) binds the snapshot current at its first read. Published
  // snapshots live as long as the process (config/config.h).
  const TConfig& Config() const;
  void BindConfig(const TConfig& config) { config_ = &config; }

 private:
  void ParseMultipartOnce() const;
  // Splits `text` into a field list within the field limit (see QueryFields).
  TFieldList ParseFields(std::string_view text, std::string_view separators,
                         bool plus_is_blank) const;

  THttpApi& api_;
  TMethodType method_type_;
  mutable const TConfig* config_ = nullptr;
  mutable std::optional<TFieldList> query_fields_;
  mutable std::optional<TFieldList> content_fields_;
  mutable std::optional<TFieldList> cookie_fields_;
  mutable std::optional<TFileList> files_;
};

}  // namespace quorlin
