/*
 * Holds both sides of one request: path and query are decoded once, at construction, and the
 * answer's status, headers and body then gather until they are taken. A body can come from three
 * places, and TakeBody prefers the stream buffer, then the shared text, then the plain text.
 * Setting a header goes through a look-up that also drops later duplicates, while AddHeader
 * bypasses it so that a name can repeat.
 */
#include "http/http_api.h"

#include <algorithm>

#include "common/text.h"
#include "http/fields.h"

namespace quorlin {

namespace {

constexpr std::streamsize kStreamChunk = 1 << 20;  // 1 MiB
constexpr std::streamsize kUnsizedStreamStep = 64 * 1024;
// No resource is named with these, and wherever the path goes next (a log
// line, a file name, a header) they would end it early.
constexpr std::string_view kLineBreaksAndNul("\0\r\n", 3);

}  // namespace

THttpApi::THttpApi(TIncomingRequest request) : request_(std::move(request)) {
  TAnswerHeadersSpare::Take(out_headers_);
  out_headers_.reserve(8);  // room for the usual answer's headers in one allocation
  host_ = GetHeader("HOST");
  // Views the member, since the parameter has been moved from by now.
  const std::string_view target = request_.target;
  const size_t question = target.find('?');
  const std::string_view raw_path = target.substr(0, question);
  path_info_ = PercentDecode(raw_path, false);
  // Escapes are checked in the raw path, because decoding passes a bad one through unchanged. The
  // other two checks need the decoded bytes, where "%0A" has become a line feed.
  path_well_formed_ = HasOnlyValidPercentEscapes(raw_path) && IsValidUtf8(path_info_) &&
                      path_info_.find_first_of(kLineBreaksAndNul) == std::string::npos;
  if (question != std::string_view::npos) {
    query_string_ = JoinUrlPairs(DecodeUrlPairs(target.substr(question + 1)));
  }
}

THttpApi::~THttpApi() {
  TRequestHeadersSpare::Give(request_.headers);
  TAnswerHeadersSpare::Give(out_headers_);
}

std::string_view THttpApi::HeaderView(std::string_view name) const {
  for (const auto& [header, value] : request_.headers) {
    if (SameText(header, name)) return value;
  }
  return {};
}

std::string JoinHeaderValues(const THeaderList& headers, std::string_view name) {
  std::string joined;
  for (const auto& [header, value] : headers) {
    if (!SameText(header, name)) continue;
    // Empty values ahead of the first non-empty one add no comma: "", "a" and "b" join as "a,b".
    if (!joined.empty()) joined += ',';
    joined += value;
  }
  return joined;
}

std::string THttpApi::JoinedHeader(std::string_view name) const {
  return JoinHeaderValues(request_.headers, name);
}

std::string THttpApi::GetRawContent() const {
  if (request_.body.empty()) return "";
  // A prefix match, so a type followed by parameters such as a charset counts too.
  if (StartsWithNoCase(HeaderView("CONTENT-TYPE"), "application/x-www-form-urlencoded")) {
    return JoinUrlPairs(DecodeUrlPairs(request_.body));
  }
  return request_.body;
}

void THttpApi::OutStream(std::istream& stream, std::string_view content_type) {
  // An earlier read may have left the stream at its end or failed, and on a failed stream neither
  // the seek nor tellg works.
  stream.clear();
  stream.seekg(0, std::ios::end);
  const std::streamoff size = stream.tellg();  // -1 when the stream cannot seek
  stream.clear();
  stream.seekg(0);
  stream.clear();  // a stream that cannot seek is read from where it stands
  // A stream that tells its size is read in one step when it fits in a chunk
  // (one byte more shows its end); one that cannot, in 64 KiB steps.
  const std::streamsize step =
      size >= 0 ? std::min<std::streamsize>(size + 1, kStreamChunk) : kUnsizedStreamStep;
  std::string bytes;
  if (size > 0) bytes.reserve(static_cast<size_t>(size) + 1);
  for (;;) {
    const size_t old_size = bytes.size();
    bytes.resize(old_size + static_cast<size_t>(step));
    stream.read(bytes.data() + old_size, step);
    const std::streamsize got = stream.gcount();
    bytes.resize(old_size + static_cast<size_t>(got));
    // A short read marks the end. A stream of 10 bytes has a step of 11, so its first read gets 10
    // and no second one is needed.
    if (got < step) break;
  }
  if (bytes.empty()) return;
  if (out_buffer_) {
    out_buffer_->append(bytes);
  } else {
    out_buffer_ = std::move(bytes);
  }
  if (!content_type.empty()) OutHeader("Content-Type: " + std::string(content_type));
}

std::string THttpApi::TakeBody() {
  std::string body = out_buffer_       ? std::move(*out_buffer_)
                     : shared_content_ ? std::string(*shared_content_)
                                       : std::move(out_content_);
  // All three sources are emptied, so a second call gives "".
  out_buffer_.reset();
  out_content_.clear();
  shared_content_.reset();
  return body;
}

void THttpApi::OutHeader(std::string_view line) {
  if (line.empty()) return;
  // Only the first colon splits: "X-A: b:c" keeps "b:c" as its value. Without a colon the whole
  // line is the name and the value is empty.
  const size_t colon = line.find(':');
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ':' || value.front() == ' ')) value.remove_prefix(1);
  }
  SetHeader(line.substr(0, colon), value);
}

std::string* THttpApi::OnlyValueNamed(std::string_view name) {
  const auto same_name = [&](const auto& header) { return SameText(header.first, name); };
  const auto first = std::find_if(out_headers_.begin(), out_headers_.end(), same_name);
  if (first == out_headers_.end()) return nullptr;
  // Erasing behind `first` leaves that iterator valid. The pointer returned holds only until the
  // list next grows or loses entries.
  out_headers_.erase(std::remove_if(std::next(first), out_headers_.end(), same_name),
                     out_headers_.end());
  return &first->second;
}

void THttpApi::SetHeader(std::string_view name, std::string_view value) {
  if (std::string* existing = OnlyValueNamed(name)) {
    // The entry keeps its place and its earlier spelling of the name.
    existing->assign(value);
  } else {
    out_headers_.emplace_back(std::string(name), std::string(value));
  }
}

void THttpApi::SetHeaderMoved(std::string name, std::string value) {
  if (std::string* existing = OnlyValueNamed(name)) {
    *existing = std::move(value);
  } else {
    out_headers_.emplace_back(std::move(name), std::move(value));
  }
}

void THttpApi::AddHeader(std::string name, std::string value) {
  out_headers_.emplace_back(std::move(name), std::move(value));
}

std::string THttpApi::OutHeaderValue(std::string_view name) const {
  for (const auto& [header, value] : out_headers_) {
    if (SameText(header, name)) return value;
  }
  return "";
}

bool THttpApi::OutHeaderIs(std::string_view name, std::string_view value) const {
  for (const auto& [header, header_value] : out_headers_) {
    // The first header of that name decides, even if a later one would match.
    if (SameText(header, name)) return header_value == value;
  }
  return false;
}

void THttpApi::Redirect(std::string_view uri) {
  OutHeader("Location: " + std::string(uri));
  status_code_ = 302;
  out_content_ = " ";
}

void THttpApi::SendFile(std::string path) {
  // Only records the path; nothing is opened or read here.
  out_file_ = std::move(path);
}

}  // namespace quorlin
