/*
 * Turns the server's raw request into checked text, numbers and field lists. Header and URL text
 * passes through a UTF-8 check on its way out, while the body also goes through charset handling
 * in RawContent and Content. The field lists are split on demand and kept in mutable optionals, so
 * const accessors can fill them; a multipart body fills the form fields and the files in one pass.
 * The limits and the proxy list come from the configuration bound to the request.
 */
#include "http/request.h"

#include <algorithm>

#include "common/text.h"
#include "config/config.h"
#include "http/access_log.h"
#include "http/multipart.h"

namespace quorlin {

namespace {

enum class TCharset { kUtf8, kAscii };

// The charset named by a content type. ISO-8859-1 and ANSI name the system's
// narrow code page, which is UTF-8 here; only ASCII differs.
TCharset CharsetOf(std::string_view content_type) {
  // The whole value is searched in upper case, so spelling and quoting do not matter: "text/plain;
  // charset=us-ascii" gives kAscii, and a type without a charset gives kUtf8.
  const std::string upper = UpperCase(content_type);
  if (upper.find("CHARSET") == std::string::npos) return TCharset::kUtf8;
  if (upper.find("UTF-8") != std::string::npos || upper.find("ISO-8859-1") != std::string::npos ||
      upper.find("ANSI") != std::string::npos) {
    return TCharset::kUtf8;
  }
  return upper.find("ASCII") != std::string::npos ? TCharset::kAscii : TCharset::kUtf8;
}

// Bytes read as text in `charset`: invalid UTF-8 gives "", and ASCII turns every
// byte above 127 into "?".
std::string DecodeText(std::string_view bytes, TCharset charset) {
  if (charset == TCharset::kUtf8) return Utf8OrEmpty(bytes);
  std::string text(bytes);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) > 127) c = '?';
  }
  return text;
}

// "%XX" is one byte, "%uXXXX" one UTF-16 code unit; "+" stays. The bytes are
// read as UTF-8 (so a lone surrogate makes the whole text "").
std::string PercentDecodeBody(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // All six characters must be present: "%u0041" gives "A". A shorter or non-hex form falls
      // through, and its percent sign is copied as it stands.
      if (i + 5 < text.size() && (text[i + 1] == 'u' || text[i + 1] == 'U')) {
        const long unit = HexNumber(text, i + 2, 4);
        if (unit >= 0) {
          AppendUtf8(out, static_cast<char32_t>(unit));
          i += 5;
          continue;
        }
      }
      if (i + 2 < text.size()) {
        const long byte = HexNumber(text, i + 1, 2);
        if (byte >= 0) {
          out.push_back(static_cast<char>(byte));
          // Two here and one from the loop step over all of "%41"; an incomplete "%4" at the end
          // stays unchanged.
          i += 2;
          continue;
        }
      }
    }
    out.push_back(text[i]);
  }
  return Utf8OrEmpty(out);
}

// The query-part URL encoding: existing escapes, "&" and "=" stay; blanks,
// control characters and bytes above 127 become "%XX".
std::string EncodeQueryPart(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Unsigned, so that bytes above 127 do not turn negative and index outside kHex. Byte 233
    // becomes "%E9": the high half is 14, the low half 9.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte >= 127) {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The most fields one list of a request may hold, from Server.MaxFields.
size_t FieldLimit(int64_t configured) {
  // Zero or a negative setting selects the default; a plain cast would turn -1 into a practically
  // unlimited count.
  return static_cast<size_t>(configured > 0 ? configured : kDefaultMaxFields);
}

TMethodType MethodTypeOf(std::string_view method) {
  if (method == "GET") return TMethodType::mtGet;
  if (method == "PUT") return TMethodType::mtPut;
  if (method == "POST") return TMethodType::mtPost;
  if (method == "HEAD") return TMethodType::mtHead;
  if (method == "DELETE") return TMethodType::mtDelete;
  if (method == "PATCH") return TMethodType::mtPatch;
  return TMethodType::mtAny;
}

}  // namespace

TRequest::TRequest(THttpApi& api) : api_(api), method_type_(MethodTypeOf(api.Method())) {}

const TConfig& TRequest::Config() const {
  // The qualified name is needed because this method hides the free function Config. The pointer
  // is kept, so later reads see the same snapshot.
  if (config_ == nullptr) config_ = &quorlin::Config();
  return *config_;
}

// Numbers without a case here, such as kProtocolVersion, kTitle and kScriptName, read as empty
// text.
std::string TRequest::GetStringVariable(int index) const {
  switch (index) {
    case kMethod:
      return Utf8OrEmpty(api_.Method());
    case kURL:
      return Utf8OrEmpty(api_.URL());
    case kQuery:
      return Utf8OrEmpty(api_.QueryString());
    case kPathInfo:
    case kPathTranslated:
      return Utf8OrEmpty(api_.PathInfo());
    case kAccept:
      return GetFieldByName("ACCEPT");
    case kFrom:
      return GetFieldByName("FROM");
    case kHost:
      return Utf8OrEmpty(api_.Host());
    case kReferer:
      return GetFieldByName("REFERER");
    case kUserAgent:
      return GetFieldByName("USER-AGENT");
    case kContentEncoding:
      return GetFieldByName("CONTENT-ENCODING");
    case kContentType:
      return GetFieldByName("CONTENT-TYPE");
    case kContentLength:
    case kServerPort:
      // Goes through the number, so an absent Content-Length reads as "0" rather than as empty
      // text.
      return std::to_string(GetIntegerVariable(index));
    case kRemoteAddr:
      return GetFieldByName("REMOTEIP");
    case kConnection:
      return GetFieldByName("CONNECTION");
    case kCookie:
      return GetFieldByName("COOKIE");
    case kAuthorization:
      return GetFieldByName("Authorization");
    default:
      return "";
  }
}

int64_t TRequest::GetIntegerVariable(int index) const {
  if (index == kServerPort) return 80;
  if (index != kContentLength) return 0;
  return ParseContentLength(api_.HeaderView("CONTENT-LENGTH")).value_or(0);
}

TDateTime TRequest::GetDateVariable(int /*index*/) const {
  return Now();
}

std::string TRequest::RemoteIP() const {
  return api_.RemoteIP();
}

std::string TRequest::ClientIP() const {
  const std::vector<std::string>& proxies = Config().TrustedProxies;
  const std::string peer = api_.RemoteIP();
  // The peer must equal a list entry as text before X-Forwarded-For is consulted.
  if (std::find(proxies.begin(), proxies.end(), peer) == proxies.end()) return peer;
  return std::string(ClientAddress(peer, api_.JoinedHeader("X-FORWARDED-FOR"), proxies));
}

bool TRequest::CameOverHttps() const {
  if (api_.SSL()) return true;
  const std::vector<std::string>& proxies = Config().TrustedProxies;
  if (std::find(proxies.begin(), proxies.end(), api_.RemoteIP()) == proxies.end()) return false;
  std::string_view proto = api_.HeaderView("X-FORWARDED-PROTO");
  // Keeps what follows the last comma: "http, https" counts as HTTPS and "https, http" does not.
  // Without a comma the whole value is compared.
  if (const size_t comma = proto.rfind(','); comma != std::string_view::npos) {
    proto.remove_prefix(comma + 1);
  }
  return SameText(TrimText(proto), "https");
}

std::string TRequest::GetFieldByName(std::string_view name) const {
  return Utf8OrEmpty(api_.HeaderView(name));
}

std::string TRequest::RawContent() const {
  const std::string content_type = ContentType();
  std::string bytes = api_.GetRawContent();
  if (content_type.starts_with("multipart/form-data")) return bytes;

  const TCharset charset = CharsetOf(content_type);
  const std::string decoded = PercentDecodeBody(DecodeText(bytes, charset));
  // A JSON body passes unchanged: its escapes belong to its string values.
  if (decoded.find('{') != std::string::npos && decoded.find('}') != std::string::npos) {
    return bytes;
  }
  // Empty here means an empty body or one that does not decode to valid UTF-8; both are returned
  // as received.
  if (decoded.empty()) return bytes;
  const std::string in_charset = DecodeText(decoded, charset);
  // UTF-8 text that decoded is already valid and compares equal, so only an ASCII body gets past
  // this test.
  if (in_charset == decoded) return bytes;
  return EncodeQueryPart(in_charset);
}

std::string TRequest::Content() const {
  return DecodeText(RawContent(), CharsetOf(ContentType()));
}

TFieldList TRequest::ParseFields(std::string_view text, std::string_view separators,
                                 bool plus_is_blank) const {
  try {
    return SplitFields(text, separators, plus_is_blank, FieldLimit(Config().MaxFields));
  } catch (const TTooManyFields& error) {
    // Noted before the rethrow, so the request stays marked even if a caller catches the
    // exception.
    api_.NoteTooManyFields(error.Limit());
    throw;
  }
}

const TFieldList& TRequest::QueryFields() const {
  if (!query_fields_) query_fields_ = ParseFields(Query(), "&", true);
  return *query_fields_;
}

const TFieldList& TRequest::ContentFields() const {
  if (content_fields_) return *content_fields_;
  if (StartsWithNoCase(ContentType(), "multipart/form-data")) {
    // Sets content_fields_ as well as files_, which makes the dereference below valid.
    ParseMultipartOnce();
  } else if (ContentLength() > 0) {
    content_fields_ = ParseFields(Content(), "&", true);
  } else {
    content_fields_.emplace();
  }
  return *content_fields_;
}

const TFieldList& TRequest::CookieFields() const {
  if (!cookie_fields_) {
    const std::string_view cookie = api_.HeaderView("COOKIE");
    // Invalid UTF-8 anywhere in the header makes the whole cookie list empty, as in CookieValue.
    cookie_fields_ = ParseFields(IsValidUtf8(cookie) ? cookie : std::string_view(), ";,", false);
  }
  return *cookie_fields_;
}

std::string TRequest::CookieValue(std::string_view name) const {
  // A list that already exists is cheaper than another scan of the header. The scan below gets the
  // same separators and limit as CookieFields, so both ways agree.
  if (cookie_fields_) return cookie_fields_->Values(name);
  const std::string_view cookie = api_.HeaderView("COOKIE");
  if (!IsValidUtf8(cookie)) return {};
  if (std::optional<std::string> value =
          FindFieldValue(cookie, ";,", false, FieldLimit(Config().MaxFields), name)) {
    return std::move(*value);
  }
  return CookieFields().Values(name);  // too many fields: the whole split refuses them
}

const TFileList& TRequest::Files() const {
  if (files_) return *files_;
  if (StartsWithNoCase(ContentType(), "multipart/form-data")) {
    ParseMultipartOnce();
  } else {
    files_.emplace();
  }
  return *files_;
}

void TRequest::ParseMultipartOnce() const {
  // Both lists exist before parsing, so a body without an opening boundary leaves them empty but
  // readable. Since they are set together, whichever of ContentFields and Files is called first
  // does the work for both.
  content_fields_.emplace();
  files_.emplace();
  const std::string content_type = ContentType();
  std::optional<std::vector<TMultipartPart>> parts;
  try {
    // Reads the bytes straight from the server interface, untouched by the charset handling in
    // RawContent.
    parts = ParseMultipart(api_.GetRawContent(), MultipartBoundary(content_type),
                           FieldLimit(Config().MaxFields));
  } catch (const TTooManyFields& error) {
    api_.NoteTooManyFields(error.Limit());
    throw;
  }
  if (!parts) return;
  for (const auto& part : *parts) {
    // The presence of a file name decides, not its text: a part sent with filename="" still goes
    // to the files. File bytes are kept unchanged, while a text part that is not valid UTF-8 is
    // added with an empty value.
    if (part.filename) {
      files_->push_back(
          {Utf8OrEmpty(part.name), Utf8OrEmpty(*part.filename), part.content_type, part.body});
    } else {
      content_fields_->Add(Utf8OrEmpty(part.name), Utf8OrEmpty(part.body));
    }
  }
}

}  // namespace quorlin
