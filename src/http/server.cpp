// The listener and its connections, on Boost.Asio and Boost.Beast. This is the
// only file of the system that sees them.
//
// Each accepted connection is a TConnection (on a strand of its own when there
// are several I/O threads), kept alive by the shared pointer that every pending
// operation holds. Its life is one
// loop: wait for the first byte (idle limit), read the head (head limit), read
// the body, run the request handler on this I/O thread, write the answer, and
// start again while the client keeps the connection alive. A broken request
// gets an error answer, after which the connection is closed.
#include "http/server.h"

// Beast's text views are std::string_view, as everywhere else in the system.
#define BOOST_BEAST_USE_STD_STRING_VIEW

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "common/log.h"
#include "config/config.h"
#include "http/compress.h"
#include "http/handler.h"
#include "http/http_api.h"
#include "http/request.h"
#include "http/response.h"
#include "http/text.h"

namespace quorlin {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

constexpr uint64_t kDefaultMaxBodySize = 64ull * 1024 * 1024;
constexpr std::string_view kDefaultContentType = "application/octet-stream";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// After an error answer the rest of the request is read and dropped for a
// while, so that closing does not reset the connection before the client has
// read the answer.
constexpr auto kLingerTime = std::chrono::seconds(2);

// What every connection of one server reads; fixed when the server starts.
struct TServerSettings {
  THTTPLimits limits;
  uint64_t max_body_size = kDefaultMaxBodySize;
  bool compress = false;
  // How often a connection checks its deadline: a quarter of the shortest
  // limit, between 10 ms and 1 s.
  std::chrono::milliseconds tick{1000};
};

// The "Date" header value, rebuilt at most once a second per thread.
const std::string& HttpDateNow() {
  thread_local std::time_t cached_second = 0;
  thread_local std::string cached_text;
  const std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[40];
    cached_text.assign(text, std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc));
    cached_second = now;
  }
  return cached_text;
}

// A header name is a token; anything else is not sent.
bool IsHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

// Header values never carry line breaks: the answer's head cannot be split.
std::string WithoutLineBreaks(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

// Headers the server writes itself from the answer it sends.
bool IsFramingHeader(std::string_view name) {
  return EqualsNoCase(name, "Content-Length") || EqualsNoCase(name, "Transfer-Encoding") ||
         EqualsNoCase(name, "Connection") || EqualsNoCase(name, "Content-Encoding");
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return std::move(bytes).str();
}

std::string PeerAddress(const tcp::socket& socket) {
  error_code ec;
  const auto endpoint = socket.remote_endpoint(ec);
  if (ec) return "";
  const auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

// "0080" is 80; anything but a whole number in 0..65535 is refused.
uint16_t ParsePort(const std::string& text) {
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 ||
      value > 65535) {
    throw std::runtime_error("'" + text + "' is not a valid port number");
  }
  return static_cast<uint16_t>(value);
}

// One client connection. Its time limits share one lazy deadline: each phase
// (waiting for a request, reading a head, moving bytes, lingering) stores when
// it must be over, and a timer that ticks a few times per shortest limit checks
// it, so that serving a request arms no timer at all. When the deadline has
// passed, the pending socket operation is cancelled and its handler ends the
// connection (after a 408 when the head was being read).
class TConnection : public std::enable_shared_from_this<TConnection> {
 public:
  TConnection(tcp::socket socket, std::shared_ptr<const TServerSettings> settings)
      : socket_(std::move(socket)),
        ticker_(socket_.get_executor()),
        settings_(std::move(settings)) {}

  void Run() {
    error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    remote_ip_ = PeerAddress(socket_);
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      self->WaitForRequest();  // sets the first deadline
      self->Tick();
    });
  }

 private:
  enum class TPhase { kIdle, kHead, kTransfer, kLinger };

  void SetDeadline(TPhase phase, std::chrono::milliseconds limit) {
    phase_ = phase;
    deadline_ = std::chrono::steady_clock::now() + limit;
  }

  void Tick() {
    if (!socket_.is_open()) return;  // the last reference goes with this handler
    if (std::chrono::steady_clock::now() >= deadline_ && !timed_out_) {
      timed_out_ = true;
      error_code ignored;
      socket_.cancel(ignored);
    }
    ticker_.expires_after(settings_->tick);
    ticker_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->Tick();
    });
  }

  // True when the deadline ended the operation whose handler asks; the
  // connection is then answered 408 (slow head) or closed.
  bool EndedByDeadline() {
    if (!timed_out_) return false;
    if (phase_ == TPhase::kHead) {
      timed_out_ = false;
      SendError(http::status::request_timeout);
    } else {
      Close();
    }
    return true;
  }

  // Idle phase: nothing of the next request has arrived yet.
  void WaitForRequest() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(settings_->limits.max_head_bytes));
    parser_->body_limit(settings_->max_body_size);
    if (buffer_.size() > 0) {  // a pipelined request is already here
      ReadHead();
      return;
    }
    SetDeadline(TPhase::kIdle, settings_->limits.idle_timeout);
    socket_.async_read_some(buffer_.prepare(8192),
                            [self = shared_from_this()](error_code ec, size_t bytes) {
                              if (self->EndedByDeadline()) return;
                              if (ec) return self->Close();  // the client has gone
                              self->buffer_.commit(bytes);
                              self->ReadHead();
                            });
  }

  void ReadHead() {
    SetDeadline(TPhase::kHead, settings_->limits.head_timeout);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, size_t) {
                              if (self->EndedByDeadline()) return;
                              if (ec) return self->OnReadError(ec);
                              self->OnHead();
                            });
  }

  void OnHead() {
    const auto& head = parser_->get();
    const bool expects_continue =
        head.version() >= 11 && EqualsNoCase(head[http::field::expect], "100-continue");
    if (expects_continue && !parser_->is_done()) {
      SetDeadline(TPhase::kTransfer, settings_->limits.transfer_timeout);
      net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                       [self = shared_from_this()](error_code ec, size_t) {
                         if (self->EndedByDeadline()) return;
                         if (ec) return self->Close();
                         self->ReadBody();
                       });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    if (parser_->is_done()) {
      Process();
      return;
    }
    SetDeadline(TPhase::kTransfer, settings_->limits.transfer_timeout);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, size_t) {
                       if (self->EndedByDeadline()) return;
                       if (ec) return self->OnReadError(ec);
                       self->Process();
                     });
  }

  void OnReadError(error_code ec) {
    if (ec == http::error::header_limit) {
      return SendError(http::status::request_header_fields_too_large);
    }
    if (ec == http::error::body_limit) return SendError(http::status::payload_too_large);
    // A client that leaves between requests or in the middle of one gets no
    // answer; a request the parser refuses gets 400.
    const bool malformed =
        ec.category() == http::make_error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message;
    if (malformed) return SendError(http::status::bad_request);
    Close();
  }

  // Runs the request handler and writes what it answered.
  void Process() {
    http::request<http::string_body> message = parser_->release();
    const bool keep_alive = message.keep_alive();
    const bool is_head = message.method() == http::verb::head;
    const std::string accept_encoding(message[http::field::accept_encoding]);

    TIncomingRequest incoming;
    incoming.method = std::string(message.method_string());
    incoming.target = std::string(message.target());
    incoming.headers.reserve(static_cast<size_t>(std::distance(message.begin(), message.end())));
    for (const auto& field : message) {
      incoming.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    incoming.body = std::move(message.body());
    incoming.remote_ip = remote_ip_;

    THttpApi api(std::move(incoming));
    try {
      TRequest request(api);
      TResponse response(request);
      CallRequestHandler(request, response);
      BuildAnswer(api, accept_encoding);
    } catch (const std::exception& error) {
      FailRequest(api, error.what());
    } catch (...) {
      FailRequest(api, "unknown error");
    }
    Write(keep_alive, is_head);
  }

  // An error that escaped the handler: logged, and answered 500.
  void FailRequest(const THttpApi& api, std::string_view reason) {
    QueueLog(api.Method() + " " + api.URL() + "  " + std::string(reason));
    answer_ = {};
    answer_.result(http::status::internal_server_error);
  }

  void BuildAnswer(THttpApi& api, std::string_view accept_encoding) {
    answer_ = {};
    if (!api.Sent()) {
      answer_.result(http::status::not_found);
      return;
    }
    const int status = api.StatusCode();
    answer_.result(status >= 100 && status <= 999 ? static_cast<unsigned>(status) : 500u);
    for (const auto& [name, value] : api.OutHeaders()) {
      if (IsHeaderName(name) && !IsFramingHeader(name)) {
        answer_.insert(name, WithoutLineBreaks(value));
      }
    }
    if (api.OutFile()) {
      std::optional<std::string> bytes = ReadWholeFile(*api.OutFile());
      if (!bytes) {  // the named file is gone: an empty 404
        answer_ = {};
        answer_.result(http::status::not_found);
        return;
      }
      answer_.body() = std::move(*bytes);
    } else {
      answer_.body() = api.TakeBody();
    }
    if (settings_->compress) Compress(accept_encoding);
  }

  void Compress(std::string_view accept_encoding) {
    const TContentCoding coding =
        ChooseCoding(accept_encoding, answer_[http::field::content_type], answer_.body().size());
    if (coding == TContentCoding::kIdentity) return;
    answer_.body() = CompressBody(answer_.body(), coding);
    answer_.set(http::field::content_encoding,
                coding == TContentCoding::kGzip ? "gzip" : "deflate");
    answer_.set(http::field::vary, "Accept-Encoding");
  }

  void Write(bool keep_alive, bool is_head) {
    if (answer_[http::field::content_type].empty()) {
      answer_.set(http::field::content_type, kDefaultContentType);
    }
    answer_.set(http::field::date, HttpDateNow());
    answer_.keep_alive(keep_alive);
    answer_.prepare_payload();
    if (is_head) answer_.body().clear();  // the length stays that of the full answer
    SetDeadline(TPhase::kTransfer, settings_->limits.transfer_timeout);
    http::async_write(socket_, answer_,
                      [self = shared_from_this(), keep_alive](error_code ec, size_t) {
                        if (self->EndedByDeadline()) return;
                        if (ec || !keep_alive) return self->Close();
                        self->WaitForRequest();
                      });
  }

  // An error answer, then the connection closes.
  void SendError(http::status status) {
    answer_ = {};
    answer_.result(status);
    answer_.set(http::field::content_type, kDefaultContentType);
    answer_.set(http::field::date, HttpDateNow());
    answer_.keep_alive(false);
    answer_.prepare_payload();
    SetDeadline(TPhase::kTransfer, settings_->limits.transfer_timeout);
    http::async_write(socket_, answer_, [self = shared_from_this()](error_code ec, size_t) {
      if (self->EndedByDeadline()) return;
      if (ec) return self->Close();
      self->Linger();
    });
  }

  // Stops sending, then reads and drops whatever the client still sends until
  // it closes or the linger time is over.
  void Linger() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    SetDeadline(TPhase::kLinger, kLingerTime);
    DrainInput();
  }

  void DrainInput() {
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(65536),
                            [self = shared_from_this()](error_code ec, size_t) {
                              if (self->EndedByDeadline()) return;
                              if (ec) return self->Close();
                              self->DrainInput();
                            });
  }

  void Close() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    ticker_.cancel();
  }

  tcp::socket socket_;
  net::steady_timer ticker_;
  const std::shared_ptr<const TServerSettings> settings_;
  TPhase phase_ = TPhase::kIdle;
  std::chrono::steady_clock::time_point deadline_;
  bool timed_out_ = false;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> answer_;
  std::string remote_ip_;
};

}  // namespace

struct THTTPServer::TImpl {
  // With one I/O thread the connections need no strands to keep their
  // handlers apart, and the reactor needs no locks around socket operations
  // (the listener is set up before that thread starts and closed after it ends).
  TImpl(int thread_count, std::shared_ptr<const TServerSettings> server_settings)
      : io(thread_count == 1 ? BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO : thread_count),
        acceptor(net::make_strand(io)),
        settings(std::move(server_settings)),
        single_thread(thread_count == 1) {}

  ~TImpl() {
    io.stop();
    for (std::thread& thread : threads) thread.join();
    error_code ignored;
    acceptor.close(ignored);
  }

  // Every local address: IPv6 with IPv4 mapped in, or IPv4 alone without IPv6.
  void Listen(uint16_t port) {
    error_code ec;
    acceptor.open(tcp::v6(), ec);
    if (!ec) acceptor.set_option(net::ip::v6_only(false), ec);
    tcp::endpoint endpoint(tcp::v6(), port);
    if (ec) {
      error_code ignored;
      acceptor.close(ignored);
      acceptor.open(tcp::v4());
      endpoint = tcp::endpoint(tcp::v4(), port);
    }
    acceptor.set_option(net::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(net::socket_base::max_listen_connections);
    bound_port = acceptor.local_endpoint().port();
  }

  void Accept() {
    const net::any_io_executor executor =
        single_thread ? net::any_io_executor(io.get_executor()) : net::make_strand(io);
    acceptor.async_accept(executor, [this](error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted) return;
      if (ec) {  // e.g. out of descriptors: try again a little later, not in a busy loop
        retry_timer.expires_after(std::chrono::milliseconds(50));
        retry_timer.async_wait([this](error_code) { Accept(); });
        return;
      }
      std::make_shared<TConnection>(std::move(socket), settings)->Run();
      Accept();
    });
  }

  void RunThreads(int count) {
    for (int i = 0; i < count; ++i) threads.emplace_back([this] { io.run(); });
  }

  net::io_context io;
  tcp::acceptor acceptor;
  net::steady_timer retry_timer{acceptor.get_executor()};
  const std::shared_ptr<const TServerSettings> settings;
  const bool single_thread;
  uint16_t bound_port = 0;
  std::vector<std::thread> threads;
};

THTTPServer::THTTPServer(THTTPLimits limits) : limits_(limits) {}

THTTPServer::~THTTPServer() = default;

void THTTPServer::Start() {
  if (impl_) return;
  try {
    const TConfig& config = Config();
    auto settings = std::make_shared<TServerSettings>();
    settings->limits = limits_;
    settings->tick = std::clamp(
        std::min({limits_.head_timeout, limits_.idle_timeout, limits_.transfer_timeout}) / 4,
        std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
    settings->compress = CompressionEnabled(config.Compress);
    if (config.MaxBodySize > 0) settings->max_body_size = static_cast<uint64_t>(config.MaxBodySize);
    const int thread_count = std::max(1, config.ThreadCount);
    const uint16_t port = ParsePort(config.Port);

    auto impl = std::make_unique<TImpl>(thread_count, std::move(settings));
    impl->Listen(port);
    impl->Accept();
    impl->RunThreads(thread_count);
    impl_ = std::move(impl);
    action_ = true;
    QueueLog("服务启动");
  } catch (const std::exception& error) {
    action_ = false;
    QueueLog(std::string("服务启动失败：") + error.what());
  }
}

void THTTPServer::Stop() {
  QueueLog("服务停止");
}

uint16_t THTTPServer::BoundPort() const {
  return impl_ ? impl_->bound_port : 0;
}

}  // namespace quorlin
