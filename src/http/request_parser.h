// The request parser of the server's connections, and the rules of request
// framing they check around it. Internal to the server: it includes Boost
// (http/beast.h), so only the server's own files include it.
//
// A parser belongs to the one connection that reads its request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/beast.h"
#include "http/body_budget.h"
#include "http/http_api.h"
#include "http/request_target.h"

namespace quorlin {

// The methods a 405 or an OPTIONS answer names as served.
inline constexpr std::string_view kAllowedMethods = "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS";
inline constexpr size_t kLongestServedMethod = 7;  // OPTIONS
// Chunk extensions name nothing this server reads; a longer one than this is
// refused rather than parsed and dropped.
inline constexpr size_t kMaxChunkExtensionBytes = 4096;

// The request parser: Beast's HTTP/1.1 syntax, with the request stored
// straight into the form the request handler reads (no intermediate message).
//
// On top of Beast's checks it refuses what Beast lets through: methods the
// pipeline does not serve (501; TRACE 405), and a Transfer-Encoding other than
// plain "chunked" or in an HTTP/1.0 request (400), which would otherwise let a
// body smuggle a second request past a proxy; a request target of a form or
// with bytes HTTP does not allow (http/request_target.h), a missing (HTTP/1.1),
// repeated or invalid Host, a folded field line, a second Content-Type of
// another value (400), an expectation other than 100-continue (417), and a
// chunk extension longer than kMaxChunkExtensionBytes (400). Refused() then
// names the status. A target in absolute form is stored in origin form, and
// its authority becomes the Host the handler reads.
// Its body counts against the process's body budget (503 when that is spent)
// until ReleaseBody.
class TRequestParser final : public http::basic_parser<true> {
 public:
  TRequestParser(size_t max_head_bytes, uint64_t max_body_size);

  // A parser is made for every request: the storage of the last one freed on
  // this thread is reused (one spare per thread, like the header lists').
  static void* operator new(size_t size);
  static void operator delete(void* storage, size_t size);

  // Feeds bytes to the parser (Beast's put), noting where they lie: a field
  // value outside them is one Beast joined from folded lines.
  size_t Put(net::const_buffer bytes, error_code& ec);

  TIncomingRequest& Request() { return request_; }
  // True once a request line has been read and accepted.
  bool RequestLineRead() const { return !request_.method.empty(); }
  // OPTIONS with the asterisk form: a question about the server, not a resource.
  bool AsksAboutServer() const { return target_form_ == TTargetForm::kAsterisk; }
  bool IsHead() const { return is_head_; }
  bool IsHttp10() const { return version_ < 11; }
  bool ExpectsContinue() const { return version_ >= 11 && expects_continue_; }
  // The status of a request this parser refused itself; 0 otherwise.
  unsigned Refused() const { return refused_; }
  // True while the parser waits for a chunk-size line or the trailer section
  // (not inside chunk data), where every line must end in CR LF.
  bool InChunkFraming() const { return in_chunk_framing_; }
  // The request has been answered: its body no longer counts.
  void ReleaseBody() { body_share_.Release(); }
  // Body bytes received so far (chunk framing not counted).
  uint64_t BodyBytes() const { return body_bytes_; }

 private:
  void Refuse(http::status status, error_code& ec);

  void on_request_impl(http::verb method, std::string_view method_text, std::string_view target,
                       int version, error_code& ec) override;
  void on_response_impl(int, std::string_view, int, error_code& ec) override;
  void on_field_impl(http::field name, std::string_view name_text, std::string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override;
  size_t on_body_impl(std::string_view bytes, error_code&) override;
  void on_chunk_header_impl(std::uint64_t size, std::string_view extensions,
                            error_code& ec) override;
  size_t on_chunk_body_impl(std::uint64_t remain, std::string_view bytes, error_code& ec) override;
  void on_finish_impl(error_code&) override;

  // True when Beast joined `value` from folded lines: the joined text lies
  // outside the input, and a value whose first line was empty begins after a
  // line break. The gap after the name is the colon and blanks, a byte or two.
  bool IsFolded(std::string_view name, std::string_view value) const;

  // Checks the Host field once the fields are read: one valid value, which an
  // HTTP/1.0 request may leave out. A target in absolute form names the host
  // itself: its authority replaces the field's value, and the target keeps
  // the path and query. False when the request is to be refused.
  bool TakeHost();

  static constexpr size_t kNone = static_cast<size_t>(-1);

  TIncomingRequest request_;
  TBodyReservation body_share_;
  uint64_t body_bytes_ = 0;
  std::string transfer_codings_;
  int version_ = 11;
  unsigned refused_ = 0;
  bool is_head_ = false;
  bool expects_continue_ = false;
  bool has_transfer_encoding_ = false;
  bool in_chunk_framing_ = false;
  TTargetForm target_form_ = TTargetForm::kOrigin;
  // Where the Host and Content-Type fields are in request_.headers.
  size_t host_at_ = kNone;
  size_t content_type_at_ = kNone;
  // The bytes of the current Put.
  const char* input_begin_ = nullptr;
  const char* input_end_ = nullptr;
};

// True when the unparsed framing text of a chunked body cannot become valid:
// a line ending in a bare LF (Beast would wait for a CR LF that never comes),
// or more text than a request head may hold.
bool IsBadChunkFraming(std::string_view pending, size_t max_bytes);

}  // namespace quorlin
