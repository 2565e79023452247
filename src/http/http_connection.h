// A client connection of the HTTP server, and what the connections of one
// server share. Internal to the server: it includes Boost (http/beast.h), so
// only server.cpp, which accepts the connections, includes it.
//
// Each accepted connection is a THttpConnection (on a strand of its own when
// there are several I/O threads), kept alive by the shared pointer that every
// pending operation holds. Its life is one loop: wait for the first byte (idle
// limit), read the head (head limit), read the body, run the request handler
// on this I/O thread, write the answer, and start again while the client
// keeps the connection alive. A broken request gets an error answer, after
// which the connection is closed.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "common/worker_pool.h"
#include "http/access_log.h"
#include "http/address_limit.h"
#include "http/answer_head.h"
#include "http/beast.h"
#include "http/busy_page.h"
#include "http/compress.h"
#include "http/connection_watch.h"
#include "http/draining_read.h"
#include "http/exchange.h"
#include "http/handler.h"
#include "http/http_api.h"
#include "http/op_slot.h"
#include "http/readiness.h"
#include "http/request.h"
#include "http/request_parser.h"
#include "http/request_target.h"
#include "http/response.h"
#include "http/tls_stream.h"
#include "metrics/exposition.h"
#include "metrics/metrics.h"

namespace quorlin {

inline constexpr uint64_t kDefaultMaxBodySize = 64ull * 1024 * 1024;
inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// After an error answer the rest of the request is read and dropped for a
// while, so that closing does not reset the connection before the client has
// read the answer.
inline constexpr auto kLingerTime = std::chrono::seconds(2);

// What every connection of one server reads; fixed when the server starts.
struct TServerSettings {
  TRequestHandler handler;
  THTTPLimits limits;
  uint64_t max_body_size = kDefaultMaxBodySize;
  bool compress = false;
  // Server.MaxConnectionsPerAddress (0: no cap). The addresses of
  // Server.TrustedProxies are not capped: each carries many clients.
  uint64_t max_connections_per_address = 0;
  std::vector<std::string> uncapped_addresses;
  // A body arriving more slowly than this on average (bytes/s; 0: no
  // minimum) is cut with 408 once it has had the grace time.
  uint64_t min_upload_rate = 0;
  std::chrono::milliseconds min_upload_grace{std::chrono::seconds(10)};
  // How often a connection checks its deadline: a quarter of the shortest
  // limit, between 10 ms and 1 s.
  std::chrono::milliseconds tick{1000};
  // HTTPS (Server.Https): the time a TLS handshake may take, and whether
  // plain HTTP answers 308 to the HTTPS port instead of serving.
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(10)};
  bool redirect_to_https = false;
  uint16_t https_port = 443;
  // The paths the server answers itself (empty: none; see server.h).
  std::string health_path;
  std::string ready_path;
  std::shared_ptr<TReadiness> readiness;  // with a ready path
  // Server.DatabaseWorkers: where work the handler hands over runs (none: the
  // handler may hand nothing over). Owned by the server, which stops it
  // before its I/O context ends.
  TWorkerPool* workers = nullptr;
  // Server.AccessLog; the client behind a peer of Server.TrustedProxies is
  // read from its X-Forwarded-For.
  bool access_log = false;
  std::vector<std::string> trusted_proxies;
  // Server.Metrics: requests are counted and the metrics path is answered to
  // the addresses of Server.MetricsAllow (empty: any).
  bool metrics = false;
  std::string metrics_path;
  std::vector<std::string> metrics_allow;
};

// What a server and its connections share. Stop sets `draining`: from then
// on no connection waits for another request, and every answer closes its
// connection. `connections` counts the connections alive, so that Stop knows
// when the last one has finished. `per_address` counts the open connections
// of each client address; `watch` times them (swept by the server once per
// tick).
struct TServerLife {
  explicit TServerLife(std::shared_ptr<const TServerSettings> server_settings)
      : settings(std::move(server_settings)), per_address(settings->max_connections_per_address) {}
  const std::shared_ptr<const TServerSettings> settings;
  std::atomic<bool> draining{false};
  std::atomic<bool> listener_closed{false};
  std::atomic<int> connections{0};
  TConnectionsPerAddress per_address;
  TConnectionWatch watch;
};

// What the server counts (metrics/metrics.h).
struct THttpMetrics {
  TLabelledCounters& requests = MetricsRegistry().LabelledCounters(
      "quorlin_http_requests_total",
      "Requests answered, by method, route key (unknown: no route) and status class.",
      {"method", "route", "status"});
  THistogram& seconds = MetricsRegistry().Histogram(
      "quorlin_http_request_duration_seconds", "Seconds from a complete request to its answer.",
      {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10});
  TCounter& bytes_in = MetricsRegistry().Counter("quorlin_http_request_body_bytes_total",
                                                 "Request body bytes received.");
  TCounter& bytes_out = MetricsRegistry().Counter("quorlin_http_response_body_bytes_total",
                                                  "Response body bytes sent.");
  TGauge& connections =
      MetricsRegistry().Gauge("quorlin_http_open_connections", "Client connections open now.");
};

THttpMetrics& HttpMetrics();

// "2xx" for 200 to 299, and so on.
std::string_view StatusClass(unsigned status);

// When a request was complete; read only when something records it.
struct TRequestStart {
  std::chrono::steady_clock::time_point steady{};
  std::chrono::system_clock::time_point wall{};
};

// Where plain HTTP sends a client when HTTPS is on: the same host (its port
// dropped) on the HTTPS port, the same target. `host` is a Host value the
// parser accepted; without a host in it, the address the client connected to.
std::string HttpsLocation(std::string_view host, std::string_view fallback_host, uint16_t port,
                          std::string_view target);

// One client connection. Each phase (waiting for a request, reading a head,
// moving bytes, lingering) has a time limit, watched by the server's
// connection watch (http/connection_watch.h), which ticks every busy
// connection a few times per shortest limit, so that serving a request arms
// no timer and reads no clock. When a phase has lasted too long, the pending
// socket operation is cancelled and its handler ends the connection (after a
// 408 when the head was being read).
//
// A connection is busy from the first bytes of a request until it has waited
// a whole tick for the next one: what only that needs (the parser, the
// answer, the read buffer) is on a busy page (http/busy_page.h). An idle
// connection keeps its socket, its wait for readable input and little more;
// the watch times its wait.
//
// `Executor` is the I/O context's own executor with one I/O thread, a strand
// of it with several. A TLS connection (`kTls`) first completes its handshake
// (its own time limit), then reads and writes through the TLS stream
// (http/tls_stream.h), with the context it was made with for its whole life;
// the socket beneath it waits, times out and closes as a plain one does.
template <class Executor, bool kTls>
class THttpConnection final : public std::enable_shared_from_this<THttpConnection<Executor, kTls>>,
                              TWatchedConnection {
 public:
  using Socket = typename tcp::socket::rebind_executor<Executor>::other;
  using Stream = std::conditional_t<kTls, TTlsStream<Socket>, Socket>;

  // `tls_context` is null for a plain connection.
  THttpConnection(Socket socket, SSL_CTX* tls_context, std::shared_ptr<TServerLife> life,
                  TAddressSlot address)
      : stream_(MakeStream(std::move(socket), tls_context)),
        settings_(life->settings.get()),
        life_(std::move(life)),
        address_(std::move(address)) {
    life_->connections.fetch_add(1, std::memory_order_relaxed);
    HttpMetrics().connections.Add(1);
  }
  ~THttpConnection() {
    life_->watch.Forget(*this);
    HttpMetrics().connections.Add(-1);
    life_->connections.fetch_sub(1, std::memory_order_release);
  }
  THttpConnection(const THttpConnection&) = delete;
  THttpConnection& operator=(const THttpConnection&) = delete;

  void Run() {
    error_code ignored;
    Lowest().set_option(tcp::no_delay(true), ignored);
    Lowest().non_blocking(true, ignored);  // ReadWaiting reads only what has arrived
    net::dispatch(Lowest().get_executor(), [self = this->shared_from_this()] {
      if constexpr (kTls) {
        if (!self->TakeBusyPage()) return self->Close();
        self->Handshake();
      } else {
        self->WaitForRequest();
      }
    });
  }

 private:
  enum class TPhase : uint8_t { kHandshake, kIdle, kHead, kTransfer, kLinger };

  static Stream MakeStream(Socket socket, SSL_CTX* tls_context) {
    if constexpr (kTls) {
      return Stream(std::move(socket), tls_context);
    } else {
      return socket;
    }
  }

  // The TCP socket: the stream itself, or the one beneath the TLS stream.
  Socket& Lowest() {
    if constexpr (kTls) {
      return stream_.next_layer();
    } else {
      return stream_;
    }
  }

  // A client that does not complete its handshake in time is closed, so that
  // slow or silent clients do not hold descriptors.
  void Handshake() {
    BeginPhase(TPhase::kHandshake);
    stream_.async_handshake([self = this->shared_from_this()](error_code ec) {
      if (self->EndedByDeadline()) return;
      if (ec) return self->Close();  // not TLS, or no common ground
      self->WaitForRequest();
    });
  }
  // What only a busy connection needs (see the class comment).
  struct TBusy {
    TOpSlot read_slot;  // the read into the page (see ReadIntoPage)
    uint32_t ticked_phase_count = 0;
    std::chrono::steady_clock::time_point phase_seen_at;  // when the ticker first saw this phase
    beast::flat_buffer buffer;
    std::optional<TRequestParser> parser;  // while a request is read and answered
    TAnswerHead head;
    // The answer's body: its own bytes, or bytes shared with a cache.
    std::string body;
    std::shared_ptr<const std::string> shared_body;
    // Answers to pipelined requests not written yet (see Write).
    std::string gathered;
    // The request being answered, and how its answer is to be written.
    std::optional<TExchange> exchange;
    // What runs once the step the handler waits for resumes (see Await).
    std::function<void()> awaited_then;
    struct TAnswerPlan {
      TRequestStart started;
      std::string accept_encoding;
      bool keep_alive = false;
      bool is_head = false;
      bool http10 = false;
    } answer;
  };

  // Bytes of a request have arrived: the connection takes a busy page and
  // is ticked from now on. False when no page can be had; the connection is
  // then closed (its client may try again).
  bool TakeBusyPage() {
    if (busy_) return true;
    if (!busy_.Emplace()) {
      QueueLog("http: no memory for a busy connection's page; the connection is closed");
      return false;
    }
    busy_->ticked_phase_count = phase_count_;
    busy_->phase_seen_at = std::chrono::steady_clock::now();
    life_->watch.WatchBusy(*this);
    return true;
  }

  // Reads of a request head are small; a body is read in larger pieces.
  static constexpr size_t kHeadReadSize = 8192;
  static constexpr size_t kBodyReadSize = 65536;
  // Answers to pipelined requests are gathered up to this size; an answer
  // larger than kGatheredAnswerSize is written on its own.
  static constexpr size_t kGatheredLimit = 65536;
  static constexpr size_t kGatheredAnswerSize = 16384;

  // Starts a phase. Serving a request reads no clock: the ticker notices that
  // a phase has begun and measures it from then, so a phase is ended between
  // its limit and one tick later.
  void BeginPhase(TPhase phase) {
    phase_ = phase;
    ++phase_count_;
  }

  std::chrono::milliseconds LimitOf(TPhase phase) const {
    switch (phase) {
      case TPhase::kHandshake:
        return settings_->handshake_timeout;
      case TPhase::kIdle:
        return settings_->limits.idle_timeout;
      case TPhase::kHead:
        return settings_->limits.head_timeout;
      case TPhase::kTransfer:
        return settings_->limits.transfer_timeout;
      case TPhase::kLinger:
        break;
    }
    return kLingerTime;
  }

  // Called by the watch under its lock (see OnTick) while the connection is busy.
  void Tick() {
    if (!busy_ || !Lowest().is_open()) return;
    if (phase_ == TPhase::kIdle && !drain_seen_ && Draining()) {
      // The server stops: end the wait for a next request (see OnIdleWaitEnded).
      drain_seen_ = true;
      error_code ignored;
      Lowest().cancel(ignored);
    }
    const auto now = std::chrono::steady_clock::now();
    if (phase_count_ != busy_->ticked_phase_count) {
      busy_->ticked_phase_count = phase_count_;
      busy_->phase_seen_at = now;
    } else if (now - busy_->phase_seen_at >= LimitOf(phase_) && !timed_out_) {
      timed_out_ = true;
      error_code ignored;
      Lowest().cancel(ignored);
    } else if (UploadTooSlow(now) && !timed_out_) {
      timed_out_ = true;
      slow_upload_ = true;
      error_code ignored;
      Lowest().cancel(ignored);
    } else if (phase_ == TPhase::kIdle && !cooling_) {
      // Idle for a whole tick: give the busy page back (see OnPageReadEnded).
      cooling_ = true;
      error_code ignored;
      Lowest().cancel(ignored);
    }
  }

  // With one I/O thread the watch is swept on it: the tick runs at once.
  // Otherwise it runs on the connection's strand, the connection kept alive
  // by the tick (it is on the watch, so not destroyed yet).
  void OnTick() override {
    if constexpr (std::is_same_v<Executor, net::io_context::executor_type>) {
      Tick();
    } else {
      auto self = this->weak_from_this().lock();
      if (!self) return;
      net::post(Lowest().get_executor(), [self = std::move(self)] { self->Tick(); });
    }
  }

  // True while a request body arrives more slowly than Server.MinUploadRate
  // on average, measured from when the ticker first saw the body phase, once
  // the grace time has passed.
  bool UploadTooSlow(std::chrono::steady_clock::time_point now) const {
    const uint64_t rate = settings_->min_upload_rate;
    if (!uploading_ || rate == 0 || phase_ != TPhase::kTransfer) return false;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - busy_->phase_seen_at);
    if (elapsed < settings_->min_upload_grace || elapsed.count() <= 0) return false;
    return busy_->parser->BodyBytes() * 1000 < rate * static_cast<uint64_t>(elapsed.count());
  }

  // True when the deadline ended the operation whose handler asks; the
  // connection is then answered 408 (slow head or slow body) or closed.
  bool EndedByDeadline() {
    if (!timed_out_) return false;
    if (phase_ == TPhase::kHead || slow_upload_) {
      timed_out_ = false;
      slow_upload_ = false;
      SendError(http::status::request_timeout);
    } else {
      Close();
    }
    return true;
  }

  bool Draining() const { return life_->draining.load(std::memory_order_relaxed); }

  // True when bytes of a request have arrived but are not read yet.
  bool InputWaiting() {
    if constexpr (kTls) {
      if (SSL_has_pending(stream_.native_handle()) == 1) return true;
    }
    error_code ec;
    return Lowest().available(ec) > 0 && !ec;
  }

  // Idle phase: nothing of the next request has arrived yet. A connection
  // that has just answered keeps reading into its busy page, so the next
  // request costs one read and no re-arming of the socket. One that stays
  // idle for a tick holds no page (a server with many kept-alive clients
  // would otherwise keep its request state and read buffer for each): it
  // waits until the socket is readable, on the server's idle watch, and
  // reads then (see ReadWaiting).
  void WaitForRequest() {
    continue_sent_ = false;
    if (busy_ && busy_->buffer.size() > 0) {  // a pipelined request is already here
      NewParser();
      BeginPhase(TPhase::kHead);
      ParseRequest();
      return;
    }
    BeginPhase(TPhase::kIdle);
    if (Draining() && !InputWaiting()) return Close();
    if (busy_) {
      busy_->parser.reset();
      busy_->buffer.shrink_to_fit();  // empty: gives the storage back
      busy_->head.Release();
      return ReadIntoPage();
    }
    // A TLS stream may hold bytes already read from the socket: those are
    // read at once, without waiting on the socket.
    if constexpr (kTls) {
      if (SSL_has_pending(stream_.native_handle()) == 1) {
        if (!TakeBusyPage()) return Close();
        return ReadIntoPage();
      }
    }
    idle_waiting_ = true;
    life_->watch.WatchIdle(*this);
    Lowest().async_wait(tcp::socket::wait_read, [self = this->shared_from_this()](error_code ec) {
      self->idle_waiting_ = false;
      self->life_->watch.Forget(*self);
      if (self->EndedByDeadline()) return;
      if (ec == net::error::operation_aborted && self->drain_seen_) {
        return self->OnIdleWaitEnded();
      }
      if (ec) return self->Close();  // the client has gone
      self->ReadWaiting();
    });
  }

  // The watch took this connection off: its wait for a request has
  // lasted the idle limit, or the server stops. Called under the watch's
  // lock, from the thread that swept it; the wait ends on this connection's
  // own executor.
  void OnIdleEnded(bool stopping) override {
    auto self = this->weak_from_this().lock();
    if (!self) return;  // being destroyed: its wait has ended already
    net::post(Lowest().get_executor(), [self = std::move(self), stopping] {
      // A wait that has ended meanwhile was the one meant: the connection is busy now.
      if (!self->idle_waiting_) return;
      if (stopping) {
        self->drain_seen_ = true;
      } else {
        self->timed_out_ = true;
      }
      error_code ignored;
      self->Lowest().cancel(ignored);
    });
  }

  // The wait for a request was cancelled because the server stops. A request
  // that had already arrived is still served (its answer closes the
  // connection); otherwise the connection closes now.
  void OnIdleWaitEnded() {
    if (InputWaiting()) return ReadWaiting();
    Close();
  }

  void NewParser() {
    busy_->parser.reset();
    busy_->parser.emplace(settings_->limits.max_head_bytes, settings_->max_body_size);
  }

  // Reads what has arrived after an idle wait, without waiting again, into
  // the I/O thread's scratch buffer: a request that arrives whole is parsed
  // from there, and only what the parser leaves (the rest of a head, a
  // pipelined request) is copied into the connection's own buffer.
  // A TLS connection reads through its stream, into its busy page.
  void ReadWaiting() {
    if constexpr (kTls) {
      if (!TakeBusyPage()) return Close();
      return ReadIntoPage();
    }
    thread_local std::array<char, kHeadReadSize> scratch;
    error_code ec;
    const size_t bytes = Lowest().read_some(net::buffer(scratch), ec);
    if (ec == net::error::would_block || ec == net::error::try_again) {
      return WaitForRequest();  // woken with nothing to read after all
    }
    OnRequestBytes(ec, scratch.data(), bytes);
  }

  // The idle wait of a connection that holds a busy page: the reactor reads
  // the request when it arrives. A wait cancelled by the ticker because the
  // connection stayed idle goes on without the page. The read is made on the
  // page, which outlives it: the page is given back only once it has ended.
  void ReadIntoPage() {
    auto on_read =
        InSlot(busy_->read_slot, [self = this->shared_from_this()](error_code ec, size_t bytes) {
          self->OnPageReadEnded(ec, bytes);
        });
    if constexpr (kTls) {
      stream_.async_read_some(net::buffer(busy_.ReadBuffer(), TBusyPage::kReadSize),
                              std::move(on_read));
    } else {
      stream_.async_read_some(TDrainingBuffer(busy_.ReadBuffer(), TBusyPage::kReadSize),
                              std::move(on_read));
    }
  }

  void OnPageReadEnded(error_code ec, size_t bytes) {
    const bool cooled = std::exchange(cooling_, false);
    if (EndedByDeadline()) return;
    if (ec == net::error::operation_aborted) {
      if (drain_seen_) return OnIdleWaitEnded();
      if (cooled) {
        busy_.Reset();
        return WaitForRequest();
      }
    }
    OnRequestBytes(ec, busy_.ReadBuffer(), bytes);
  }

  // The first bytes of a request, read after an idle wait into a buffer the
  // connection does not keep: a request that arrived whole is parsed from
  // there, and only what the parser leaves (the rest of a head, a pipelined
  // request) is copied into the connection's own buffer.
  void OnRequestBytes(error_code ec, const char* bytes_read, size_t bytes) {
    if (!busy_) {
      if (ec) return Close();  // the client has gone, or closed its idle connection
      if (!TakeBusyPage()) return Close();
    }
    NewParser();
    if (ec == net::error::eof) return OnEndOfInput();
    if (ec) return Close();  // the client has gone
    BeginPhase(TPhase::kHead);
    const size_t used = busy_->parser->Put(net::buffer(bytes_read, bytes), ec);
    if (used < bytes) {
      const size_t left = bytes - used;
      net::buffer_copy(busy_->buffer.prepare(left), net::buffer(bytes_read + used, left));
      busy_->buffer.commit(left);
    }
    OnParsed(ec);
  }

  void ReadMore(size_t size) {
    stream_.async_read_some(busy_->buffer.prepare(size),
                            [self = this->shared_from_this()](error_code ec, size_t bytes) {
                              if (self->EndedByDeadline()) return;
                              if (ec == net::error::eof) return self->OnEndOfInput();
                              if (ec) return self->Close();  // the client has gone
                              self->busy_->buffer.commit(bytes);
                              self->ParseRequest();
                            });
  }

  // Feeds what has arrived to the parser, then answers, reads on, or refuses.
  void ParseRequest() {
    error_code ec;
    const size_t used = busy_->parser->Put(busy_->buffer.data(), ec);
    busy_->buffer.consume(used);
    OnParsed(ec);
  }

  void OnParsed(error_code ec) {
    if (ec && ec != http::error::need_more) return OnReadError(ec);
    if (busy_->parser->is_done()) return Process();
    if (busy_->parser->InChunkFraming() && IsBadChunkFraming(PendingText(), MaxHeadBytes())) {
      return SendError(http::status::bad_request);
    }
    if (!busy_->parser->is_header_done()) return ReadMore(kHeadReadSize);
    if (phase_ == TPhase::kHead) BeginPhase(TPhase::kTransfer);
    uploading_ = true;
    if (busy_->parser->ExpectsContinue() && !continue_sent_) return SendContinue();
    ReadMore(kBodyReadSize);
  }

  std::string_view PendingText() const {
    const auto bytes = busy_->buffer.data();
    return {static_cast<const char*>(bytes.data()), bytes.size()};
  }
  size_t MaxHeadBytes() const { return settings_->limits.max_head_bytes; }

  void SendContinue() {
    continue_sent_ = true;
    net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                     [self = this->shared_from_this()](error_code ec, size_t) {
                       if (self->EndedByDeadline()) return;
                       if (ec) return self->Close();
                       self->ReadMore(kBodyReadSize);
                     });
  }

  // The client closed its side: the end of a request whose length is the rest
  // of the input, or a request cut short.
  void OnEndOfInput() {
    if (!busy_->parser->got_some()) return Close();
    error_code ec;
    busy_->parser->put_eof(ec);
    if (ec) return OnReadError(ec);
    Process();
  }

  void OnReadError(error_code ec) {
    if (const unsigned refused = busy_->parser->Refused()) {
      return SendError(static_cast<http::status>(refused));
    }
    if (ec == http::error::header_limit) {
      if (busy_->parser->RequestLineRead()) {
        return SendError(http::status::request_header_fields_too_large);
      }
      // The request line itself is too long; the parser has taken none of it.
      return SendError(static_cast<http::status>(
          OverlongRequestLineStatus(PendingText(), kLongestServedMethod)));
    }
    if (ec == http::error::bad_version && ReadAsHttp11()) return ParseRequest();
    if (ec == http::error::body_limit) return SendError(http::status::payload_too_large);
    // A client that leaves in the middle of a request gets no answer; a
    // request the parser refuses gets 400.
    const bool malformed =
        ec.category() == http::make_error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message;
    if (malformed) return SendError(http::status::bad_request);
    Close();
  }

  // A request line of a later HTTP/1.x version (still whole in the buffer:
  // Beast stops at the version before it takes any byte) is read again as
  // HTTP/1.1 by a new parser. False when the version is not such a one.
  bool ReadAsHttp11() {
    const auto bytes = busy_->buffer.data();
    if (!ReadLaterMinorVersionAs11(static_cast<char*>(bytes.data()), bytes.size())) return false;
    NewParser();
    return true;
  }

  // Runs the request handler and writes what it answered.
  void Process() {
    uploading_ = false;
    // A stopping server answers what it has read, then closes.
    const bool keep_alive = busy_->parser->keep_alive() && !Draining();
    const bool is_head = busy_->parser->IsHead();
    const bool http10 = busy_->parser->IsHttp10();
    TIncomingRequest& incoming = busy_->parser->Request();
    std::string accept_encoding;
    if (settings_->compress) accept_encoding = HeaderValue(incoming, "Accept-Encoding");
    incoming.remote_ip = address_.Address();
    incoming.over_tls = kTls;

    if (AnswerOwnPath(incoming, keep_alive, http10, is_head)) return;
    busy_->answer = {OnRequestStart(), std::move(accept_encoding), keep_alive, is_head, http10};
    THttpApi& api = busy_->exchange.emplace(std::move(incoming)).api;
    if (busy_->parser->AsksAboutServer()) {
      StartBarren(http::status::ok);
      busy_->head.Add("Allow", kAllowedMethods);
      return FinishBarren();
    }
    if (!kTls && settings_->redirect_to_https) {
      StartBarren(http::status::permanent_redirect);
      busy_->head.Add("Location",
                      HttpsLocation(api.Host(), LocalHost(), settings_->https_port, api.URL()));
      return FinishBarren();
    }
    if (settings_->workers != nullptr) api.AllowDefer();
    api.AllowAwait();
    RunStep(api, [&] {
      TRequest& request = busy_->exchange->request.emplace(api);
      TResponse& response = busy_->exchange->response.emplace(request);
      if (settings_->handler) settings_->handler(request, response);
    });
  }

  // Runs `step` of the request (the handler, or what follows a wait), then
  // starts the next step it left, or else writes the answer; a step that
  // throws gets a failure answer.
  template <class Step>
  void RunStep(THttpApi& api, Step&& step) {
    try {
      step();
      if (StartLeftStep(api)) return;
      BuildAnswer(api, busy_->answer.accept_encoding);
    } catch (const std::exception& error) {
      if (!api.FieldLimitExceeded()) FailRequest(api, error.what());
    } catch (...) {
      if (!api.FieldLimitExceeded()) FailRequest(api, "unknown error");
    }
    FinishAnswer();
  }

  // Starts the next step the handler left (work handed over, or a wait on
  // another server); false when none is left and the answer is due.
  bool StartLeftStep(THttpApi& api) {
    if (std::function<void()> work = api.TakeDeferred()) {
      Defer(std::move(work));
      return true;
    }
    if (std::optional<THttpApi::TAwaited> step = api.TakeAwaited()) {
      Await(std::move(*step));
      return true;
    }
    return false;
  }

  // The handler waits for another server (THttpApi::Await): this I/O thread
  // goes on with other connections, and the step's `then` runs here, on the
  // connection's own executor, once the step resumes. The connection lives on
  // with the resume function (it holds this connection).
  void Await(THttpApi::TAwaited step) {
    BeginPhase(TPhase::kTransfer);  // the answer's time limit covers the wait
    busy_->awaited_then = std::move(step.then);
    THttpApi::TResume resume = [self = this->shared_from_this(),
                                executor = Lowest().get_executor()] {
      net::post(executor, [self] { self->OnAwaited(); });
    };
    try {
      step.start(std::move(resume));
    } catch (const std::exception& error) {
      // `start` failed before it set anything going: nothing will resume.
      THttpApi& api = busy_->exchange->api;
      if (!api.FieldLimitExceeded()) FailRequest(api, error.what());
      FinishAnswer();
    }
  }

  void OnAwaited() {
    RunStep(busy_->exchange->api, [this] {
      if (std::function<void()> then = std::exchange(busy_->awaited_then, nullptr)) then();
    });
  }

  // The handler handed the rest of its work to the database workers: this
  // I/O thread goes on with other connections, and the answer is built here,
  // on the connection's own executor, once the work is done. The connection
  // lives on with the work (it holds this connection); a client that has
  // gone meanwhile makes the answer's write fail, which closes it.
  void Defer(std::function<void()> work) {
    BeginPhase(TPhase::kTransfer);  // the answer's time limit covers the wait
    auto done = [self = this->shared_from_this(),
                 executor = Lowest().get_executor()](std::string failure) mutable {
      net::post(executor, [self = std::move(self), failure = std::move(failure)] {
        self->OnDeferredDone(failure);
      });
    };
    if (!RunDeferred(*settings_->workers, std::move(work), std::move(done))) {
      OnDeferredDone("the server is stopping");
    }
  }

  void OnDeferredDone(const std::string& failure) {
    THttpApi& api = busy_->exchange->api;
    if (!failure.empty()) {
      if (!api.FieldLimitExceeded()) FailRequest(api, failure);
      return FinishAnswer();
    }
    RunStep(api, [] {});
  }

  // Writes the answer of the handler (or of its failure), after counting and
  // logging it; the exchange ends here.
  void FinishAnswer() {
    THttpApi& api = busy_->exchange->api;
    // Whatever the handler made of it, a request with too many fields is refused.
    if (api.FieldLimitExceeded()) RefuseFields(api);
    if (IsBodiless(busy_->head.Status())) ClearBody();
    busy_->head.Finish(Body().size(), busy_->answer.keep_alive, busy_->answer.http10);
    OnRequestAnswered(api, busy_->answer.started, busy_->answer.http10,
                      busy_->answer.is_head ? 0 : Body().size());
    busy_->parser->ReleaseBody();
    busy_->exchange.reset();
    Write(busy_->answer.keep_alive, busy_->answer.is_head);
  }

  // An answer of the server's own, without body, to a request it read.
  void FinishBarren() {
    busy_->head.Finish(0, busy_->answer.keep_alive, busy_->answer.http10);
    busy_->parser->ReleaseBody();
    busy_->exchange.reset();
    Write(busy_->answer.keep_alive, busy_->answer.is_head);
  }

  // Where a request begins to be answered (its head and body are here).
  TRequestStart OnRequestStart() const {
    if (settings_->access_log) {
      return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
    }
    if (settings_->metrics) return {std::chrono::steady_clock::now(), {}};
    return {};
  }

  // Where a request has its answer, about to be written: the metrics and the
  // access log.
  void OnRequestAnswered(const THttpApi& api, const TRequestStart& started, bool http10,
                         uint64_t body_bytes) {
    if (!settings_->metrics && !settings_->access_log) return;
    const auto took = std::chrono::steady_clock::now() - started.steady;
    if (settings_->metrics) CountRequest(api, took, body_bytes);
    if (settings_->access_log) LogRequest(api, started, took, http10, body_bytes);
  }

  void CountRequest(const THttpApi& api, std::chrono::nanoseconds took, uint64_t body_bytes) {
    THttpMetrics& metrics = HttpMetrics();
    const std::string& route = api.RouteLabel();
    metrics.requests
        .With({api.Method(), route.empty() ? std::string_view("unknown") : route,
               StatusClass(busy_->head.Status())})
        .Add();
    metrics.seconds.Observe(took);
    metrics.bytes_in.Add(busy_->parser->BodyBytes());
    metrics.bytes_out.Add(body_bytes);
  }

  void LogRequest(const THttpApi& api, const TRequestStart& started, std::chrono::nanoseconds took,
                  bool http10, uint64_t body_bytes) {
    const std::string forwarded_for =
        settings_->trusted_proxies.empty() ? std::string() : api.JoinedHeader("X-Forwarded-For");
    const std::string request_id = api.OutHeaderValue("X-Request-Id");
    TAccessRecord record;
    record.client = ClientAddress(api.RemoteIP(), forwarded_for, settings_->trusted_proxies);
    record.peer = api.RemoteIP();
    record.at = started.wall;
    record.method = api.Method();
    record.target = api.URL();
    record.http10 = http10;
    record.status = busy_->head.Status();
    record.body_bytes = body_bytes;
    record.referer = api.HeaderView("Referer");
    record.user_agent = api.HeaderView("User-Agent");
    record.took = took;
    record.request_id = request_id;
    QueueAccessRecord(record);
  }

  static void QueueAccessRecord(const TAccessRecord& record) {
    thread_local std::string line;  // its room is reused from one request to the next
    line.clear();
    AppendAccessLogLine(line, record);
    QueueAccessLog(line);
  }

  // Where a request is refused by the server itself (400, 408, 413, 431, 501,
  // 503, ...), before any handler: counted and logged like an answered one,
  // once something of it has arrived (an idle connection that times out is
  // no request). Its method and target are those read so far ("-" for none).
  void OnRequestRefused(http::status status) {
    if (!settings_->metrics && !settings_->access_log) return;
    if (!busy_ || !busy_->parser || !busy_->parser->got_some()) return;
    const TIncomingRequest& request = busy_->parser->Request();
    const auto code = static_cast<unsigned>(status);
    // The parser keeps only served methods, so the label stays bounded.
    const std::string_view method = request.method.empty() ? std::string_view("-") : request.method;
    if (settings_->metrics) {
      HttpMetrics().requests.With({method, "unknown", StatusClass(code)}).Add();
      HttpMetrics().bytes_in.Add(busy_->parser->BodyBytes());
    }
    if (!settings_->access_log) return;
    const std::string forwarded_for = JoinHeaderValues(request.headers, "X-Forwarded-For");
    const std::string referer = HeaderValue(request, "Referer");
    const std::string user_agent = HeaderValue(request, "User-Agent");
    TAccessRecord record;
    record.client = ClientAddress(address_.Address(), forwarded_for, settings_->trusted_proxies);
    record.peer = address_.Address();
    record.at = std::chrono::system_clock::now();
    record.method = method;
    record.target = request.target.empty() ? std::string_view("-") : request.target;
    record.http10 = busy_->parser->IsHttp10();
    record.status = code;
    record.referer = referer;
    record.user_agent = user_agent;
    QueueAccessRecord(record);
  }

  // A GET or HEAD of a path the server answers itself (see server.h): answered
  // here, and true. False for any other request.
  bool AnswerOwnPath(const TIncomingRequest& incoming, bool keep_alive, bool http10, bool is_head) {
    const TServerSettings& settings = *settings_;
    if (incoming.method != "GET" && incoming.method != "HEAD") return false;
    const std::string_view target = incoming.target;
    const std::string_view path = target.substr(0, target.find('?'));
    if (!settings.health_path.empty() && path == settings.health_path) {
      SendOwnAnswer(http::status::ok, R"({"status":"ok"})", keep_alive, http10, is_head);
      return true;
    }
    if (!settings.ready_path.empty() && path == settings.ready_path) {
      const auto down = settings.readiness->Report();
      SendOwnAnswer(down.empty() ? http::status::ok : http::status::service_unavailable,
                    TReadiness::ReportJson(down), keep_alive, http10, is_head);
      return true;
    }
    // Metrics off, or asked from an address not allowed: like any unknown path.
    if (settings.metrics && path == settings.metrics_path && MetricsAllowed(incoming)) {
      SendOwnAnswer(http::status::ok, MetricsExposition(), keep_alive, http10, is_head,
                    kMetricsContentType);
      return true;
    }
    return false;
  }

  // Whether the client may read the metrics: Server.MetricsAllow is empty or
  // names it. Behind a trusted proxy the client is the one its
  // X-Forwarded-For names, so that a local proxy does not open the metrics to
  // everyone it serves.
  bool MetricsAllowed(const TIncomingRequest& incoming) const {
    const std::vector<std::string>& allowed = settings_->metrics_allow;
    if (allowed.empty()) return true;
    const std::string forwarded_for = JoinHeaderValues(incoming.headers, "X-Forwarded-For");
    const std::string_view client =
        ClientAddress(address_.Address(), forwarded_for, settings_->trusted_proxies);
    return std::find(allowed.begin(), allowed.end(), client) != allowed.end();
  }

  void SendOwnAnswer(http::status status, std::string body, bool keep_alive, bool http10,
                     bool is_head, std::string_view content_type = "application/json") {
    StartBarren(status);
    busy_->head.Add("Content-Type", content_type);
    busy_->head.Add("Cache-Control", "no-store");
    busy_->body = std::move(body);
    busy_->head.Finish(busy_->body.size(), keep_alive, http10);
    busy_->parser->ReleaseBody();
    Write(keep_alive, is_head);
  }

  // The address the client connected to, as a host of a URL.
  std::string LocalHost() {
    error_code ec;
    const auto endpoint = Lowest().local_endpoint(ec);
    if (ec) return "localhost";
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    }
    return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  }

  static std::string HeaderValue(const TIncomingRequest& request, std::string_view name) {
    for (const auto& [field, value] : request.headers) {
      if (SameText(field, name)) return value;
    }
    return {};
  }

  // An error that escaped the handler: logged, and answered 500.
  void FailRequest(const THttpApi& api, std::string_view reason) {
    QueueLog(api.Method() + " " + EscapeForLog(api.URL()) + "  " + EscapeForLog(reason));
    StartBarren(http::status::internal_server_error);
  }

  // A field list of the request held more than Server.MaxFields fields: 413,
  // and one log line (the target cut short, so that the line stays small).
  void RefuseFields(const THttpApi& api) {
    QueueLog("413: a field list of " + api.Method() + " " + EscapeForLog(api.URL()) + " from " +
             api.RemoteIP() + " holds more than " + std::to_string(api.FieldLimitExceeded()) +
             " fields (Server.MaxFields)");
    StartBarren(http::status::payload_too_large);
  }

  // An answer of the status alone, without headers or body.
  void StartBarren(http::status status) {
    busy_->head.Start(static_cast<unsigned>(status));
    ClearBody();
  }

  std::string_view Body() const { return busy_->shared_body ? *busy_->shared_body : busy_->body; }
  void ClearBody() {
    busy_->body.clear();
    busy_->shared_body.reset();
  }

  void BuildAnswer(THttpApi& api, std::string_view accept_encoding) {
    if (!api.Sent()) return StartBarren(http::status::not_found);
    if (api.OutFile()) {
      std::string bytes;
      if (!ReadWholeFile(*api.OutFile(), bytes)) {
        return StartBarren(http::status::not_found);  // the named file is gone
      }
      busy_->body = std::move(bytes);
    } else if (auto shared = api.TakeSharedBody()) {
      busy_->shared_body = std::move(shared);
    } else {
      busy_->body = api.TakeBody();
    }
    const int status = api.StatusCode();
    busy_->head.Start(status >= 100 && status <= 999 ? static_cast<unsigned>(status) : 500u);
    const TContentCoding coding =
        settings_->compress
            ? ChooseCoding(accept_encoding, api.OutHeaderValue("Content-Type"), Body().size())
            : TContentCoding::kIdentity;
    const bool compressed = coding != TContentCoding::kIdentity;
    for (const auto& [name, value] : api.OutHeaders()) {
      const bool replaced = compressed && SameText(name, "Vary");
      if (IsHeaderName(name) && !IsFramingHeader(name) && !replaced) busy_->head.Add(name, value);
    }
    if (const auto& lines = api.HeaderLines()) busy_->head.AddLines(*lines);
    // An OPTIONS answer names the methods served, unless the handler named them.
    if (api.Method() == "OPTIONS" && status >= 200 && status < 300 &&
        api.OutHeaderValue("Allow").empty()) {
      busy_->head.Add("Allow", kAllowedMethods);
    }
    if (compressed) {
      std::string compressed_body = CompressBody(Body(), coding);
      ClearBody();
      busy_->body = std::move(compressed_body);
      busy_->head.Add("Content-Encoding", coding == TContentCoding::kGzip ? "gzip" : "deflate");
      busy_->head.Add("Vary", "Accept-Encoding");
    }
  }

  void Write(bool keep_alive, bool is_head) {
    BeginPhase(TPhase::kTransfer);
    const std::string_view body = is_head ? std::string_view() : Body();
    // A client that sent several requests at once reads their answers
    // together: a small answer waits while the next request is already here,
    // and the answers go out in one write (see AnswerPipelined).
    if (keep_alive && busy_->buffer.size() > 0 && busy_->gathered.size() < kGatheredLimit &&
        busy_->head.Text().size() + body.size() <= kGatheredAnswerSize) {
      busy_->gathered += busy_->head.Text();
      busy_->gathered += body;
      ClearBody();
      // Posted, not called: a batch of requests must not nest one call per request.
      net::post(Lowest().get_executor(),
                [self = this->shared_from_this()] { self->AnswerPipelined(); });
      return;
    }
    std::array<net::const_buffer, 3> answer = {net::buffer(busy_->gathered),
                                               net::buffer(busy_->head.Text()),
                                               net::buffer(body.data(), body.size())};
    // Most answers fit in the socket's send buffer. Written here, they need no
    // completion posted through the I/O loop. Not while a pipelined request
    // waits in the buffer: its answer would be written from inside this call,
    // and so on, one call deeper for each request the client sent at once.
    // A TLS stream is written asynchronously only: a write cut short by a
    // full socket would leave part of a record unsent.
    if (!kTls && busy_->buffer.size() == 0) {
      error_code ec;
      size_t written = Lowest().write_some(answer, ec);  // the socket does not block
      if (ec != net::error::would_block && ec != net::error::try_again) {
        if (ec || written == net::buffer_size(answer)) return OnAnswerWritten(ec, keep_alive);
      }
      for (net::const_buffer& part : answer) {  // what is left goes the usual way
        const size_t done = std::min(written, part.size());
        part += done;
        written -= done;
      }
    }
    net::async_write(stream_, answer,
                     [self = this->shared_from_this(), keep_alive](error_code ec, size_t) {
                       self->OnAnswerWritten(ec, keep_alive);
                     });
  }

  // The request after a gathered answer: answered at once when it is here
  // whole. Otherwise the gathered answers are written first, since the client
  // may wait for them before it sends the rest.
  void AnswerPipelined() {
    continue_sent_ = false;
    NewParser();
    BeginPhase(TPhase::kHead);
    error_code ec;
    const size_t used = busy_->parser->Put(busy_->buffer.data(), ec);
    busy_->buffer.consume(used);
    if (!ec && busy_->parser->is_done()) return Process();
    BeginPhase(TPhase::kTransfer);
    net::async_write(stream_, net::buffer(busy_->gathered),
                     [self = this->shared_from_this(), ec](error_code write_error, size_t) {
                       self->busy_->gathered.clear();
                       if (self->EndedByDeadline()) return;
                       if (write_error) return self->Close();
                       self->BeginPhase(TPhase::kHead);
                       self->OnParsed(ec);
                     });
  }

  void OnAnswerWritten(error_code ec, bool keep_alive) {
    busy_->shared_body.reset();
    std::string().swap(busy_->body);  // an idle connection holds no body
    busy_->gathered.clear();          // its room stays while the client is busy
    if (EndedByDeadline()) return;
    if (ec) return Close();
    // While stopping, the client reads the answer before the close.
    if (!keep_alive && Draining()) return Linger();
    if (!keep_alive) return Close();
    // A client that has just been answered is likely to ask again soon: it
    // keeps its busy page for a tick.
    WaitForRequest();
  }

  // An error answer, then the connection closes. A 405 names the methods
  // that are served.
  void SendError(http::status status) {
    uploading_ = false;
    OnRequestRefused(status);
    if (busy_->parser) busy_->parser->ReleaseBody();  // what arrives from now on is dropped
    StartBarren(status);
    if (status == http::status::method_not_allowed) busy_->head.Add("Allow", kAllowedMethods);
    if (status == http::status::service_unavailable) {
      QueueLog("503: request bodies in memory would pass Server.MaxBodyMemory");
      busy_->head.Add("Retry-After", "5");
    }
    busy_->head.Finish(0, false, false);
    BeginPhase(TPhase::kTransfer);
    net::async_write(stream_, net::buffer(busy_->head.Text()),
                     [self = this->shared_from_this()](error_code ec, size_t) {
                       if (self->EndedByDeadline()) return;
                       if (ec) return self->Close();
                       self->Linger();
                     });
  }

  // Stops sending, then reads and drops whatever the client still sends until
  // it closes or the linger time is over. On a TLS connection the bytes are
  // dropped as they come, undeciphered.
  void Linger() {
    if constexpr (kTls) stream_.SendCloseNotify();
    error_code ignored;
    Lowest().shutdown(tcp::socket::shutdown_send, ignored);
    BeginPhase(TPhase::kLinger);
    DrainInput();
  }

  void DrainInput() {
    busy_->buffer.clear();
    Lowest().async_read_some(busy_->buffer.prepare(kBodyReadSize),
                             [self = this->shared_from_this()](error_code ec, size_t) {
                               if (self->EndedByDeadline()) return;
                               if (ec) return self->Close();
                               self->DrainInput();
                             });
  }

  void Close() {
    if constexpr (kTls) stream_.SendCloseNotify();
    error_code ignored;
    Lowest().shutdown(tcp::socket::shutdown_both, ignored);
    Lowest().close(ignored);
    life_->watch.Forget(*this);
  }

  // What an idle connection holds (184 bytes on x86-64 with one I/O thread).
  Stream stream_;
  const TServerSettings* const settings_;  // held by life_
  const std::shared_ptr<TServerLife> life_;
  TOnBusyPage<TBusy> busy_;
  uint32_t phase_count_ = 0;  // phases begun so far (compared for equality only)
  TPhase phase_ = TPhase::kIdle;
  bool timed_out_ = false;
  bool drain_seen_ = false;  // the idle wait was cancelled because the server stops
  bool continue_sent_ = false;
  bool uploading_ = false;      // a request body is being read
  bool slow_upload_ = false;    // the ticker cut it for its rate
  bool cooling_ = false;        // the idle read was cancelled to give the busy page back
  bool idle_waiting_ = false;   // waiting on the idle watch
  const TAddressSlot address_;  // the client's address, counted while the connection lives
};

}  // namespace quorlin
