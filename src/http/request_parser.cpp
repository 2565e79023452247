#include "http/request_parser.h"

#include <functional>
#include <utility>

#include "common/text.h"

namespace quorlin {

namespace {

// The methods the dispatch pipeline serves, compared exactly: a method is a
// case-sensitive token, so "get" is not GET.
bool IsServedMethod(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "POST" || method == "PUT" ||
         method == "DELETE" || method == "PATCH" || method == "OPTIONS";
}

// True when a Transfer-Encoding list (all its fields joined) is exactly the one
// coding this server decodes, "chunked". Anything else is refused: with a last
// coding other than chunked the body has no reliable end, and a coding we do
// not decode ("gzip, chunked") would hand the handler bytes it cannot read.
bool IsPlainChunked(std::string_view codings) {
  bool seen = false;
  while (!codings.empty()) {
    const size_t comma = codings.find(',');
    const std::string_view item = TrimText(codings.substr(0, comma));
    codings = comma == std::string_view::npos ? std::string_view() : codings.substr(comma + 1);
    if (item.empty()) continue;  // empty list elements are allowed and mean nothing
    if (seen || !SameText(item, "chunked")) return false;
    seen = true;
  }
  return seen;
}

}  // namespace

TRequestParser::TRequestParser(size_t max_head_bytes, uint64_t max_body_size)
    : body_share_(RequestBodyBudget()) {
  TRequestHeadersSpare::Take(request_.headers);
  header_limit(static_cast<std::uint32_t>(max_head_bytes));
  body_limit(max_body_size);
  eager(true);
}

size_t TRequestParser::Put(net::const_buffer bytes, error_code& ec) {
  input_begin_ = static_cast<const char*>(bytes.data());
  input_end_ = input_begin_ + bytes.size();
  return put(bytes, ec);
}

void TRequestParser::Refuse(http::status status, error_code& ec) {
  refused_ = static_cast<unsigned>(status);
  ec = http::error::bad_method;  // any error stops Beast; Refused() tells which
}

void TRequestParser::on_request_impl(http::verb method, std::string_view method_text,
                                     std::string_view target, int version, error_code& ec) {
  if (!IsServedMethod(method_text)) {
    return Refuse(
        method_text == "TRACE" ? http::status::method_not_allowed : http::status::not_implemented,
        ec);
  }
  target_form_ = CheckRequestTarget(target).form;
  if (target_form_ == TTargetForm::kInvalid ||
      (target_form_ == TTargetForm::kAsterisk && method != http::verb::options)) {
    return Refuse(http::status::bad_request, ec);
  }
  request_.method.assign(method_text);
  request_.target.assign(target);
  version_ = version;
  is_head_ = method == http::verb::head;
}

void TRequestParser::on_response_impl(int, std::string_view, int, error_code& ec) {
  ec = http::error::bad_method;  // a request parser never sees a status line
}

void TRequestParser::on_field_impl(http::field name, std::string_view name_text,
                                   std::string_view value, error_code& ec) {
  if (IsFolded(name_text, value)) return Refuse(http::status::bad_request, ec);
  if (!is_header_done()) {  // trailer fields neither frame nor name the request
    switch (name) {
      case http::field::expect:
        if (SameText(value, "100-continue")) {
          expects_continue_ = true;
        } else if (!value.empty()) {
          return Refuse(http::status::expectation_failed, ec);
        }
        break;
      case http::field::transfer_encoding:
        if (has_transfer_encoding_) transfer_codings_ += ',';
        transfer_codings_.append(value);
        has_transfer_encoding_ = true;
        break;
      case http::field::host:
        if (host_at_ != kNone) return Refuse(http::status::bad_request, ec);
        host_at_ = request_.headers.size();
        break;
      case http::field::content_type:
        if (content_type_at_ != kNone) {
          if (request_.headers[content_type_at_].second != value) {
            return Refuse(http::status::bad_request, ec);
          }
        } else {
          content_type_at_ = request_.headers.size();
        }
        break;
      default:
        break;
    }
  }
  request_.headers.emplace_back(name_text, value);
}

void TRequestParser::on_header_impl(error_code& ec) {
  if (has_transfer_encoding_ && (version_ < 11 || !IsPlainChunked(transfer_codings_))) {
    return Refuse(http::status::bad_request, ec);
  }
  if (!TakeHost()) return Refuse(http::status::bad_request, ec);
  in_chunk_framing_ = chunked();
  // An announced length counts from the head on, before any body byte arrives.
  const boost::optional<std::uint64_t> length = content_length();
  if (length && !body_share_.Grow(*length)) Refuse(http::status::service_unavailable, ec);
}

void TRequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) {
  if (length) request_.body.reserve(static_cast<size_t>(*length));  // within both limits
}

size_t TRequestParser::on_body_impl(std::string_view bytes, error_code&) {
  request_.body.append(bytes);
  body_bytes_ += bytes.size();
  return bytes.size();
}

void TRequestParser::on_chunk_header_impl(std::uint64_t size, std::string_view extensions,
                                          error_code& ec) {
  if (extensions.size() > kMaxChunkExtensionBytes) return Refuse(http::status::bad_request, ec);
  in_chunk_framing_ = size == 0;  // the last chunk is followed by the trailer
}

size_t TRequestParser::on_chunk_body_impl(std::uint64_t remain, std::string_view bytes,
                                          error_code& ec) {
  if (!body_share_.Grow(bytes.size())) {
    Refuse(http::status::service_unavailable, ec);
    return 0;
  }
  request_.body.append(bytes);
  body_bytes_ += bytes.size();
  if (bytes.size() == remain) in_chunk_framing_ = true;  // the chunk is complete
  return bytes.size();
}

void TRequestParser::on_finish_impl(error_code&) {
  in_chunk_framing_ = false;
}

bool TRequestParser::IsFolded(std::string_view name, std::string_view value) const {
  const std::less_equal<const char*> not_after;
  if (!not_after(input_begin_, value.data()) || !not_after(value.data(), input_end_)) return true;
  const char* after_name = name.data() + name.size();
  return std::string_view(after_name, static_cast<size_t>(value.data() - after_name)).find('\n') !=
         std::string_view::npos;
}

bool TRequestParser::TakeHost() {
  if (host_at_ == kNone) {
    if (version_ >= 11) return false;
  } else if (!IsValidHostValue(request_.headers[host_at_].second)) {
    return false;
  }
  if (target_form_ != TTargetForm::kAbsolute) return true;
  const TTargetCheck target = CheckRequestTarget(request_.target);
  if (host_at_ == kNone) {
    request_.headers.emplace_back("Host", target.authority);
  } else {
    request_.headers[host_at_].second.assign(target.authority);
  }
  const bool has_path = target.rest.starts_with('/');
  request_.target.erase(0, static_cast<size_t>(target.rest.data() - request_.target.data()));
  if (!has_path) request_.target.insert(0, 1, '/');
  return true;
}

namespace {

// The storage of one freed parser per thread, returned to the allocator when
// the thread ends.
struct TSpareParserStorage {
  void* storage = nullptr;
  ~TSpareParserStorage() {
    ::operator delete(storage, sizeof(TRequestParser));
    storage = nullptr;
  }
};
thread_local TSpareParserStorage spare_parser;

}  // namespace

void* TRequestParser::operator new(size_t size) {
  if (size == sizeof(TRequestParser) && spare_parser.storage != nullptr) {
    return std::exchange(spare_parser.storage, nullptr);
  }
  return ::operator new(size);
}

void TRequestParser::operator delete(void* storage, size_t size) {
  if (size == sizeof(TRequestParser) && spare_parser.storage == nullptr) {
    spare_parser.storage = storage;
    return;
  }
  ::operator delete(storage, size);
}

bool IsBadChunkFraming(std::string_view pending, size_t max_bytes) {
  if (pending.size() > max_bytes) return true;
  for (size_t at = pending.find('\n'); at != std::string_view::npos;
       at = pending.find('\n', at + 1)) {
    if (at == 0 || pending[at - 1] != '\r') return true;
  }
  return false;
}

}  // namespace quorlin
