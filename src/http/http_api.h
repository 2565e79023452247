// The connection view of one request: what the connection delivered (method,
// raw target, headers, body bytes, peer address) and what will be sent back
// (status, header lines, body). TRequest and TResponse are built on it; the
// server fills it from the wire before the request handler runs and turns it
// into the answer afterwards. Tests build one from a TIncomingRequest directly.
//
// One view per request, used by the one thread that serves it; not shareable.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/thread_spare.h"

namespace quorlin {

using THeaderList = std::vector<std::pair<std::string, std::string>>;

// A request as the connection delivered it. Header names keep the client's
// spelling; the body is complete (chunked bodies are already joined).
struct TIncomingRequest {
  std::string method;  // upper case, as received
  // The raw path and query, exactly as in the request line (of a target in
  // absolute form, the part after the authority, which is then the Host).
  std::string target;
  THeaderList headers;
  std::string body;
  std::string remote_ip;  // the peer's address, e.g. "127.0.0.1"
  bool over_tls = false;  // came over the server's own HTTPS listener
};

// Every header of `headers` named `name` (letter case ignored) in order,
// joined with commas (a list header sent in several fields); "" when absent.
std::string JoinHeaderValues(const THeaderList& headers, std::string_view name);

// The spare rooms of the two header lists of a request (common/thread_spare.h):
// the server's parser takes the first for the request's headers, a THttpApi
// the second for the answer's, and a THttpApi gives both back when it ends.
struct TRequestHeadersTag;
struct TAnswerHeadersTag;
using TRequestHeadersSpare = TThreadSpare<THeaderList, 32, TRequestHeadersTag>;
using TAnswerHeadersSpare = TThreadSpare<THeaderList, 32, TAnswerHeadersTag>;

class THttpApi {
 public:
  explicit THttpApi(TIncomingRequest request);
  // Gives the rooms of both header lists to this thread's spares.
  ~THttpApi();
  THttpApi(const THttpApi&) = delete;
  THttpApi& operator=(const THttpApi&) = delete;

  // ---- the request ----
  const std::string& Host() const { return host_; }
  const std::string& Method() const { return request_.method; }
  // The raw path and query string exactly as in the request line (see
  // TIncomingRequest::target).
  const std::string& URL() const { return request_.target; }
  // The path, percent-decoded, without the query ("+" stays).
  const std::string& PathInfo() const { return path_info_; }
  // False when the raw path holds a "%" not followed by two hexadecimal
  // digits, or its decoded bytes are not UTF-8 or hold a NUL, CR or LF.
  bool PathWellFormed() const { return path_well_formed_; }
  // The query rebuilt from its decoded pairs: names decoded, values re-encoded.
  const std::string& QueryString() const { return query_string_; }
  const std::string& Anchor() const { return anchor_; }  // always ""
  // True when the request came over the server's own HTTPS listener.
  bool SSL() const { return request_.over_tls; }
  const std::string& RemoteIP() const { return request_.remote_ip; }
  // The value of the first header named `name` (letter case ignored); "" when absent.
  std::string GetHeader(std::string_view name) const { return std::string(HeaderView(name)); }
  // The same without a copy; valid as long as this object.
  std::string_view HeaderView(std::string_view name) const;
  // Every header named `name` (letter case ignored) in order, joined with
  // commas (a list header sent in several fields); "" when absent.
  std::string JoinedHeader(std::string_view name) const;
  // The body bytes: an url-encoded body as its decoded pairs joined again
  // (values re-encoded), any other body as received; "" without a body.
  std::string GetRawContent() const;

  // ---- the answer ----
  int StatusCode() const { return status_code_; }
  void SetStatusCode(int status) { status_code_ = status; }
  // The body text of the answer (used when no body buffer exists).
  const std::string& OutContent() const {
    return shared_content_ ? *shared_content_ : out_content_;
  }
  void SetOutContent(std::string text) {
    out_content_ = std::move(text);
    shared_content_.reset();
  }
  // A body text shared with a cache (a static file's bytes), sent as it is
  // without a copy; setting the body text replaces it.
  void SetSharedContent(std::shared_ptr<const std::string> text) {
    shared_content_ = std::move(text);
    out_content_.clear();
  }
  // Moves out the shared body text, unless there is none or a body buffer
  // (a stream body) takes its place; then null, and TakeBody gives the body.
  std::shared_ptr<const std::string> TakeSharedBody() {
    return out_buffer_ ? nullptr : std::move(shared_content_);
  }
  // Appends the whole stream (from its start) to the body buffer, at most
  // 1 MiB at a time; sets the Content-Type header when `content_type` is not
  // empty. A stream without bytes changes nothing.
  void OutStream(std::istream& stream, std::string_view content_type);
  // The body buffer; nullopt until a stream body is given.
  const std::optional<std::string>& OutBuffer() const { return out_buffer_; }
  // Moves out the bytes to transmit: the body buffer when one exists, else the
  // body text.
  std::string TakeBody();
  // "Name: value": sets that header, replacing any earlier one of that name
  // (letter case ignored). An empty line does nothing.
  void OutHeader(std::string_view line);
  // Sets the header `name` to `value`, replacing any earlier one of that name
  // (letter case ignored).
  void SetHeader(std::string_view name, std::string_view value);
  // The same, taking over the strings (no copies on the way to the answer).
  void SetHeaderMoved(std::string name, std::string value);
  // Adds a header line without replacing others of the same name (Set-Cookie).
  void AddHeader(std::string name, std::string value);
  // The value of the answer's header `name` (letter case ignored); "" when absent.
  std::string OutHeaderValue(std::string_view name) const;
  // True when the answer's header `name` (letter case ignored) is exactly `value`.
  bool OutHeaderIs(std::string_view name, std::string_view value) const;
  const THeaderList& OutHeaders() const { return out_headers_; }
  // Header lines of constant text ("Name: value\r\n" each), formatted once by
  // whoever keeps them and sent after OutHeaders without a copy; null when
  // none. Never a Content-Type or a header the server writes itself.
  void SetHeaderLines(std::shared_ptr<const std::string> lines) {
    header_lines_ = std::move(lines);
  }
  const std::shared_ptr<const std::string>& HeaderLines() const { return header_lines_; }
  // Location header, status 302, body text of one blank.
  void Redirect(std::string_view uri);

  // Marks the answer for transmission with the file at `path` as its body
  // (the "!STATICFILE" responses); the Content-Type header is set by the caller.
  void SendFile(std::string path);
  const std::optional<std::string>& OutFile() const { return out_file_; }
  // Marks the answer for transmission. An answer never marked becomes a 404.
  void MarkSent() { sent_ = true; }
  bool Sent() const { return sent_; }

  // The route key the metrics count this request under (a bounded set of
  // values, never the raw path; see the pipeline); "" when none was set.
  void SetRouteLabel(std::string label) { route_label_ = std::move(label); }
  const std::string& RouteLabel() const { return route_label_; }

  // Set when a field list of this request held more than `limit` fields; the
  // server then answers 413 whatever the handler made of the refusal.
  void NoteTooManyFields(size_t limit) { field_limit_exceeded_ = limit; }
  // The limit that was exceeded; 0 when none was.
  size_t FieldLimitExceeded() const { return field_limit_exceeded_; }

  // ---- work that waits on a database ----
  // True while the handler may hand the rest of this request's work to the
  // server's database workers (Server.DatabaseWorkers): the server has them,
  // and nothing was handed over yet.
  bool CanDefer() const { return can_defer_; }
  void AllowDefer() { can_defer_ = true; }
  // Hands `work` over: once the handler has returned, the server runs it on
  // one of its database workers, while the I/O thread serves other
  // connections, and then answers with what the work made of the request and
  // response, which it keeps alive meanwhile. Requires CanDefer(). The work
  // may throw: the request is then answered 500 and logged.
  void Defer(std::function<void()> work) {
    deferred_ = std::move(work);
    can_defer_ = false;
  }
  // The work handed over (empty when none); the server's side of Defer.
  std::function<void()> TakeDeferred() { return std::move(deferred_); }

  // ---- steps that wait on another server ----
  // Called once, from any thread, when what a step waits for has arrived.
  using TResume = std::function<void()>;
  struct TAwaited {
    std::function<void(TResume)> start;
    std::function<void()> then;
  };
  // True when the server serving this request takes steps left with Await (a
  // THttpApi made without a server, as in tests, takes none).
  bool CanAwait() const { return can_await_; }
  void AllowAwait() { can_await_ = true; }
  // Leaves a step for the server: once the handler (and any work it handed
  // over) has returned, the server calls `start` with a TResume, which `start`
  // or whatever it set going calls once, from any thread, when the wait is
  // over; the server then runs `then` (may be empty) on this request's thread,
  // where it may leave further steps (Await, Defer), and answers once none is
  // left. Meanwhile the I/O thread serves other connections. Steps left
  // together are taken one after the other, in order. `then` may throw: the
  // request is then answered 500 and logged. Requires CanAwait().
  void Await(std::function<void(TResume)> start, std::function<void()> then = {}) {
    awaited_.push_back({std::move(start), std::move(then)});
  }
  // The first step left and not yet taken; the server's side of Await.
  std::optional<TAwaited> TakeAwaited() {
    if (awaited_.empty()) return std::nullopt;
    TAwaited step = std::move(awaited_.front());
    awaited_.erase(awaited_.begin());
    return step;
  }

  // ---- the session record, read before the handler needed it ----
  // The session store reads the record of the request's session id while the
  // request waits (Await), and leaves its text here for the session handle
  // the action makes, which takes it.
  struct TSessionRecord {
    std::string id;
    std::string text;
  };
  std::optional<TSessionRecord>& ReadSessionRecord() { return read_session_record_; }

 private:
  // The value of the first answer header named `name` once later headers of
  // that name are removed; nullptr when there is none.
  std::string* OnlyValueNamed(std::string_view name);

  TIncomingRequest request_;
  std::string host_;
  std::string path_info_;
  bool path_well_formed_ = true;
  std::string query_string_;
  std::string anchor_;

  int status_code_ = 200;
  std::string out_content_;
  std::shared_ptr<const std::string> shared_content_;
  std::optional<std::string> out_buffer_;
  std::optional<std::string> out_file_;
  THeaderList out_headers_;
  std::shared_ptr<const std::string> header_lines_;
  bool sent_ = false;
  size_t field_limit_exceeded_ = 0;
  std::string route_label_;
  bool can_defer_ = false;
  std::function<void()> deferred_;
  bool can_await_ = false;
  // In the order left; a vector, since a deque allocates even while empty.
  std::vector<TAwaited> awaited_;
  std::optional<TSessionRecord> read_session_record_;
};

}  // namespace quorlin
