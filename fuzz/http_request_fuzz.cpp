// Feeds arbitrary bytes through everything the server derives from a request:
// the connection view (path, rebuilt query), the request variables, the body
// rules of RawContent and Content, the lazily built field lists, the multipart
// reader and the response's cookie and header writers.
//
// Input layout: the first byte picks a content type, the rest is
// "target \n header lines \n\n body" (lines "Name: value").
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "http/fields.h"
#include "http/multipart.h"
#include "http/request.h"
#include "http/response.h"

namespace {

using namespace quorlin;

// The empty first entry means that no Content-Type header is added, and the last names multipart
// without a boundary. The first input byte picks an entry modulo 8, so byte 10 selects index 2,
// the JSON type.
constexpr std::string_view kContentTypes[] = {
    "",
    "application/x-www-form-urlencoded",
    "application/json; charset=utf-8",
    "multipart/form-data; boundary=XyZ",
    "multipart/form-data; boundary=\"a b\"",
    "text/plain; charset=us-ascii",
    "text/plain; charset=iso-8859-1",
    "multipart/form-data",
};

// Traps instead of using assert, so a broken rule still stops the run in a build with NDEBUG.
void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Accepts any bytes. For "/a?b=1\nX-Name: v\n\nhi" the target is "/a?b=1", X-Name holds " v" with
// its leading blank, and the body is "hi". Input without a newline is all target and gets no
// headers.
TIncomingRequest Split(std::string_view data, std::string_view content_type) {
  TIncomingRequest incoming{"POST", "", {}, "", "127.0.0.1"};
  const size_t target_end = data.find('\n');
  incoming.target = std::string(data.substr(0, target_end));
  if (target_end == std::string_view::npos) return incoming;
  data.remove_prefix(target_end + 1);
  // The newline that ended the target is already gone, so a body without header lines needs three
  // newlines after the target.
  const size_t head_end = data.find("\n\n");
  std::string_view head = data.substr(0, head_end);
  if (head_end != std::string_view::npos) incoming.body = std::string(data.substr(head_end + 2));
  while (!head.empty()) {
    const size_t line_end = head.find('\n');
    const std::string_view line = head.substr(0, line_end);
    // The last line may lack a newline; npos + 1 would wrap to 0, remove nothing and loop forever.
    head.remove_prefix(line_end == std::string_view::npos ? head.size() : line_end + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    incoming.headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(line.substr(colon + 1)));
  }
  // Appended after the input's own headers, which may already hold a Content-Type, so duplicates
  // can reach the request.
  if (!content_type.empty()) incoming.headers.emplace_back("Content-Type", content_type);
  incoming.headers.emplace_back("Content-Length", std::to_string(incoming.body.size()));
  return incoming;
}

void ExerciseRequest(std::string_view data, std::string_view content_type) {
  THttpApi api(Split(data, content_type));
  TRequest request(api);
  for (int index = -1; index <= 30; ++index) {
    (void)request.GetStringVariable(index);
    (void)request.GetIntegerVariable(index);
  }
  (void)request.RawContent();
  (void)request.Content();
  size_t total = 0;
  for (const THttpField& field : request.QueryFields()) total += field.name.size();
  for (const THttpField& field : request.ContentFields()) total += field.value.size();
  for (const THttpField& field : request.CookieFields()) total += field.value.size();
  for (const TUploadedFile& file : request.Files()) total += file.Content.size();
  // Parsed fields must stay in proportion to the input: 100 bytes allow a total of 464.
  Check(total <= 4 * data.size() + 64);

  TResponse response(request);
  TCookie cookie;
  cookie.Name = request.PathInfo();
  cookie.Value = request.Query();
  response.Cookies().push_back(cookie);
  // Request bytes go into the cookie and header writers unfiltered, so these meet whatever the
  // input holds.
  response.SetCustomHeader(request.GetFieldByName("X-Name"), request.Cookie());
  response.SetContentType(request.GetFieldByName("X-Type"));
  response.SetContent(std::string(data.substr(0, 16)));
  response.SendRedirect(request.URL());
  response.SendResponse();
  Check(api.Sent());
}

void ExerciseTextRules(std::string_view data) {
  // The round trip must return every byte sequence unchanged, the empty one included.
  Check(PercentDecode(PercentEncode(data), true) == data);
  (void)JoinUrlPairs(DecodeUrlPairs(data));
  (void)SplitFields(data, ";,", false);
  // The input serves as both the boundary's source and the body.
  const auto parts = ParseMultipart(data, MultipartBoundary(data));
  if (parts) {
    for (const auto& part : *parts) Check(part.body.size() <= data.size());
  }
  // With a fixed boundary the rule is stricter: each part's body must occur in the input as one
  // unbroken run.
  for (const auto& part : ParseMultipart(data, "XyZ").value_or(std::vector<TMultipartPart>{})) {
    Check(data.find(part.body) != std::string_view::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  // Must come first: bytes[0] needs one byte, and size - 1 would wrap at zero.
  if (size == 0) return 0;
  const std::string_view content_type = kContentTypes[bytes[0] % std::size(kContentTypes)];
  const std::string_view data(reinterpret_cast<const char*>(bytes + 1), size - 1);
  ExerciseRequest(data, content_type);
  ExerciseTextRules(data);
  return 0;
}
