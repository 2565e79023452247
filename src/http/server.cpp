// The listener: it listens on the plain and the HTTPS port, accepts, caps the
// connections of one address, sheds waiting clients when the process runs out
// of descriptors, and hands each accepted socket to a THttpConnection
// (http/http_connection.h), which reads, answers and closes it. Start reads
// the configuration into the settings every connection of the server shares.
#include "http/server.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/worker_pool.h"
#include "config/config.h"
#include "http/address_limit.h"
#include "http/beast.h"
#include "http/body_budget.h"
#include "http/compress.h"
#include "http/http_connection.h"
#include "http/tls_context.h"
#include "metrics/metrics.h"

namespace quorlin {

namespace {

template <class Socket>
std::string PeerAddress(const Socket& socket) {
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

// What the server's own objects hold, read at a scrape.
void AddServerCollectors() {
  MetricsRegistry().AddCollector("http.body_budget", [](TMetricWriter& writer) {
    const TBodyBudget& budget = RequestBodyBudget();
    writer.Single("quorlin_http_body_memory_bytes",
                  "Request body bytes held in memory now (Server.MaxBodyMemory).", "gauge",
                  static_cast<double>(budget.Held()));
    writer.Single("quorlin_http_body_memory_limit_bytes", "Server.MaxBodyMemory.", "gauge",
                  static_cast<double>(budget.Limit()));
  });
}

}  // namespace

struct THTTPServer::TImpl {
  // A listening socket: plain HTTP, or HTTPS with the server's TLS context.
  // Both listeners run on one strand, where every use of them happens.
  struct TListener {
    TListener(const net::strand<net::io_context::executor_type>& strand, bool is_tls)
        : acceptor(strand), retry_timer(strand), tls(is_tls) {}
    tcp::acceptor acceptor;
    net::steady_timer retry_timer;
    const bool tls;
    uint16_t bound_port = 0;
  };

  // With one I/O thread the connections need no strands to keep their
  // handlers apart, and the reactor needs no locks around socket operations
  // (the listeners are set up before that thread starts and closed after it ends).
  TImpl(int thread_count, std::shared_ptr<const TServerSettings> server_settings)
      : io(thread_count == 1 ? BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO : thread_count),
        listener_strand(net::make_strand(io)),
        settings(std::move(server_settings)),
        single_thread(thread_count == 1) {}

  ~TImpl() {
    // Work still running posts its answer to the I/O context, which must
    // outlive it.
    if (workers) workers->Stop();
    io.stop();
    for (std::thread& thread : threads) thread.join();
    for (TListener& listener : listeners) {
      error_code ignored;
      listener.acceptor.close(ignored);
    }
    if (spare_descriptor >= 0) ::close(spare_descriptor);
  }

  // Every local address: IPv6 with IPv4 mapped in, or IPv4 alone without IPv6.
  void Listen(TListener& listener, uint16_t port) {
    tcp::acceptor& acceptor = listener.acceptor;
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
    // ShedWaitingConnections accepts with the system call itself: it must not block.
    acceptor.native_non_blocking(true);
    listener.bound_port = acceptor.local_endpoint().port();
    if (spare_descriptor < 0) spare_descriptor = OpenSpareDescriptor();
  }

  // A descriptor held in reserve for when the process runs out (see
  // ShedWaitingConnections); -1 when even that cannot be had.
  static int OpenSpareDescriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

  // Accepting failed for want of descriptors. The waiting clients would hang
  // in the backlog until one is free, so each is accepted with the spare
  // descriptor and closed at once; then the spare is taken again. An episode
  // (until an accept succeeds) logs a line when it begins and one when it
  // ends: the log file needs a descriptor too, so the first may be lost.
  void ShedWaitingConnections(tcp::acceptor& acceptor) {
    if (!short_of_descriptors) {
      short_of_descriptors = true;
      shed_connections = 0;
      QueueLog(
          "accept: out of file descriptors; new connections are closed at once until some close");
    }
    if (spare_descriptor >= 0) ::close(spare_descriptor);
    constexpr int kShedAtOnce = 64;  // the rest when the retry timer fires
    for (int i = 0; i < kShedAtOnce; ++i) {
      const int waiting =
          ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (waiting < 0) break;
      ::close(waiting);
      ++shed_connections;
    }
    spare_descriptor = OpenSpareDescriptor();
  }

  // An accept succeeded. An episode of ShedWaitingConnections ends once the
  // spare descriptor can be had again as well: a single descriptor freed for
  // a moment (the log writer's file, say) does not end it.
  void EndDescriptorShortage() {
    if (!short_of_descriptors) return;
    if (spare_descriptor < 0) spare_descriptor = OpenSpareDescriptor();
    if (spare_descriptor < 0) return;
    short_of_descriptors = false;
    QueueLog("accept: file descriptors are free again; " + std::to_string(shed_connections) +
             " connections were closed at once meanwhile");
  }

  // Serves an accepted connection, or closes it at once when its address
  // already holds Server.MaxConnectionsPerAddress connections.
  template <class Executor, bool kTls>
  void Admit(typename THttpConnection<Executor, kTls>::Socket socket) {
    std::string address = PeerAddress(socket);
    const auto serve = [&](TAddressSlot slot) {
      // The connection's SSL object holds the context for as long as it needs it.
      std::shared_ptr<SSL_CTX> context;
      if constexpr (kTls) context = tls_context.Current();
      std::make_shared<THttpConnection<Executor, kTls>>(std::move(socket), context.get(), life,
                                                        std::move(slot))
          ->Run();
    };
    const auto& uncapped = settings->uncapped_addresses;
    if (std::find(uncapped.begin(), uncapped.end(), address) != uncapped.end()) {
      return serve(TAddressSlot(std::move(address)));
    }
    switch (life->per_address.Add(address)) {
      case TConnectionsPerAddress::TAdmission::kAdmitted:
        break;
      case TConnectionsPerAddress::TAdmission::kOutageBegins:
        QueueLog("accept: " + address + " holds Server.MaxConnectionsPerAddress (" +
                 std::to_string(settings->max_connections_per_address) +
                 ") connections; its further connections are closed at once");
        [[fallthrough]];
      case TConnectionsPerAddress::TAdmission::kRefused: {
        error_code ignored;
        socket.close(ignored);
        return;
      }
    }
    serve(TAddressSlot(life->per_address, std::move(address)));
  }

  // With one I/O thread a connection runs on the context's own executor; with
  // several, on a strand of its own.
  void Accept(TListener& listener) {
    if (single_thread) {
      AcceptOn(listener, io.get_executor());
    } else {
      AcceptOn(listener, net::make_strand(io));
    }
  }

  template <class Executor>
  void AcceptOn(TListener& listener, const Executor& executor) {
    using Socket = typename tcp::socket::rebind_executor<Executor>::other;
    listener.acceptor.async_accept(executor, [this, &listener](error_code ec, Socket socket) {
      if (ec == net::error::operation_aborted) return;
      if (ec) {  // e.g. out of descriptors: try again a little later, not in a busy loop
        if (life->draining.load()) return;
        if (ec == net::error::no_descriptors ||
            ec == boost::system::errc::too_many_files_open_in_system) {
          ShedWaitingConnections(listener.acceptor);
        }
        listener.retry_timer.expires_after(std::chrono::milliseconds(50));
        listener.retry_timer.async_wait([this, &listener](error_code wait_error) {
          if (!wait_error && !life->draining.load()) Accept(listener);
        });
        return;
      }
      EndDescriptorShortage();
      AdmitFrom<Executor>(listener, std::move(socket));
      if (!life->draining.load()) Accept(listener);
    });
  }

  template <class Executor>
  void AdmitFrom(const TListener& listener,
                 typename tcp::socket::rebind_executor<Executor>::other socket) {
    if (listener.tls) {
      Admit<Executor, true>(std::move(socket));
    } else {
      Admit<Executor, false>(std::move(socket));
    }
  }

  // Stops listening (on the listeners' strand, where every other use of them
  // runs). Connections that the system had already accepted for us are taken
  // and served first: closing a listener would reset them.
  void CloseListeners() {
    life->draining.store(true);
    for (TListener& listener : listeners) {
      error_code ec;
      listener.acceptor.non_blocking(true, ec);
      while (!ec) {
        if (single_thread) {
          ec = TakeWaitingConnection(listener, io.get_executor());
        } else {
          ec = TakeWaitingConnection(listener, net::make_strand(io));
        }
      }
      listener.retry_timer.cancel();
      listener.acceptor.close(ec);
    }
    life->listener_closed.store(true);
  }

  template <class Executor>
  error_code TakeWaitingConnection(TListener& listener, const Executor& executor) {
    error_code ec;
    auto socket = listener.acceptor.accept(executor, ec);
    if (!ec) AdmitFrom<Executor>(listener, std::move(socket));
    return ec;
  }

  // Ticks the busy connections, and ends the waits of those that have been
  // idle for the idle limit or, once the server stops, of all idle ones; once
  // per tick until the I/O context stops.
  void SweepConnections() {
    life->watch.Sweep(std::chrono::steady_clock::now(), settings->limits.idle_timeout,
                      life->draining.load(std::memory_order_relaxed));
    sweep_timer.expires_after(settings->tick);
    sweep_timer.async_wait([this](error_code ec) {
      if (!ec) SweepConnections();
    });
  }

  // Lets the connections finish what they have read; see THTTPServer::Stop.
  void Drain(std::chrono::milliseconds grace) {
    // Answers from now on close their connections; the listeners close on their strand.
    life->draining.store(true);
    net::post(listener_strand, [this] { CloseListeners(); });
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (
        !(life->listener_closed.load() && life->connections.load(std::memory_order_acquire) == 0) &&
        std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The TLS library writes to sockets with write(2): a client that has gone
  // would raise SIGPIPE, which ends the process unless it is ignored. The
  // I/O threads block it, so that such a write fails with EPIPE instead.
  void RunThreads(int count) {
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([this] {
        sigset_t broken_pipe;
        sigemptyset(&broken_pipe);
        sigaddset(&broken_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
        io.run();
      });
    }
  }

  net::io_context io;
  const net::strand<net::io_context::executor_type> listener_strand;
  // The plain listener, then the HTTPS one when Server.Https is on. Set up
  // before the I/O threads start; a deque, so that handlers may hold on to
  // an element.
  std::deque<TListener> listeners;
  const std::shared_ptr<const TServerSettings> settings;
  const std::shared_ptr<TServerLife> life = std::make_shared<TServerLife>(settings);
  net::steady_timer sweep_timer{io};  // see SweepConnections
  const bool single_thread;
  // What new HTTPS connections are made with (replaced by ReloadCertificates).
  TTlsContextSlot tls_context;
  // Used on the listeners' strand only.
  int spare_descriptor = -1;
  bool short_of_descriptors = false;
  uint64_t shed_connections = 0;  // in the current episode
  std::vector<std::thread> threads;
  std::unique_ptr<TWorkerPool> workers;  // see TServerSettings::workers
};

THTTPServer::THTTPServer(TRequestHandler handler, THTTPLimits limits)
    : handler_(std::move(handler)), limits_(limits) {}

THTTPServer::~THTTPServer() = default;

void THTTPServer::Start() {
  if (impl_) return;
  try {
    const TConfig& config = Config();
    auto settings = std::make_shared<TServerSettings>();
    settings->handler = handler_;
    settings->limits = limits_;
    if (config.MaxConnectionsPerAddress > 0) {
      settings->max_connections_per_address =
          static_cast<uint64_t>(config.MaxConnectionsPerAddress);
    }
    settings->uncapped_addresses = config.TrustedProxies;
    settings->min_upload_rate = static_cast<uint64_t>(std::max<int64_t>(config.MinUploadRate, 0));
    settings->min_upload_grace =
        std::chrono::seconds(std::max<int64_t>(config.MinUploadGraceSeconds, 0));
    auto shortest =
        std::min({limits_.head_timeout, limits_.idle_timeout, limits_.transfer_timeout});
    if (settings->min_upload_rate > 0 && settings->min_upload_grace.count() > 0) {
      shortest = std::min(shortest, settings->min_upload_grace);
    }
    const THttpsParams& https = config.Https;
    std::shared_ptr<SSL_CTX> tls_context;
    uint16_t https_port = 0;
    if (https.Enabled) {
      https_port = ParsePort(https.Port);
      if (https_port != 0 && https_port == ParsePort(config.Port)) {
        throw std::runtime_error("Server.Https.Port is Server.Port; HTTPS needs a port of its own");
      }
      tls_context = MakeServerTlsContext(config.ResourcePath(https.CertificateChainFile),
                                         config.ResourcePath(https.KeyFile));
      settings->handshake_timeout = std::chrono::seconds(https.HandshakeTimeoutSeconds);
      settings->redirect_to_https = https.PlainHttp == "redirect";
      shortest = std::min(shortest, settings->handshake_timeout);
    }
    settings->tick =
        std::clamp(shortest / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
    settings->compress = CompressionEnabled(config.Compress);
    settings->access_log = config.AccessLog;
    settings->metrics = config.Metrics && !config.MetricsPath.empty();
    settings->metrics_path = config.MetricsPath;
    settings->metrics_allow = config.MetricsAllow;
    if (settings->metrics) AddServerCollectors();
    settings->trusted_proxies = config.TrustedProxies;
    settings->health_path = config.HealthPath;
    settings->ready_path = config.ReadyPath;
    if (!settings->ready_path.empty()) {
      settings->readiness = std::make_shared<TReadiness>(
          readiness_checks_, std::chrono::milliseconds(config.ReadyTimeout));
    }
    if (config.MaxBodySize > 0) settings->max_body_size = static_cast<uint64_t>(config.MaxBodySize);
    RequestBodyBudget().SetLimit(static_cast<uint64_t>(
        config.MaxBodyMemory > 0 ? config.MaxBodyMemory : kDefaultMaxBodyMemory));
    const int thread_count = std::max(1, config.ThreadCount);
    const uint16_t port = ParsePort(config.Port);
    std::unique_ptr<TWorkerPool> workers;
    if (config.DatabaseWorkers > 0) {
      workers = std::make_unique<TWorkerPool>(static_cast<size_t>(config.DatabaseWorkers),
                                              "quorlin-db-work");
      settings->workers = workers.get();
    }

    // Written until the I/O threads start, read-only from then on.
    TServerSettings& settings_in_making = *settings;
    auto impl = std::make_unique<TImpl>(thread_count, std::move(settings));
    impl->workers = std::move(workers);
    impl->Listen(impl->listeners.emplace_back(impl->listener_strand, false), port);
    if (tls_context) {
      impl->tls_context.Replace(std::move(tls_context));
      try {
        impl->Listen(impl->listeners.emplace_back(impl->listener_strand, true), https_port);
      } catch (const std::exception& error) {
        throw std::runtime_error("Server.Https.Port " + https.Port + ": " + error.what());
      }
      // The redirect names the port actually bound (Port "0" picks one).
      settings_in_making.https_port = impl->listeners.back().bound_port;
    }
    for (TImpl::TListener& listener : impl->listeners) impl->Accept(listener);
    impl->SweepConnections();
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
  if (impl_ && !stopped_) impl_->Drain(limits_.stop_grace);
  stopped_ = true;
  QueueLog("服务停止");
}

uint16_t THTTPServer::BoundPort() const {
  return impl_ ? impl_->listeners.front().bound_port : 0;
}

uint16_t THTTPServer::BoundHttpsPort() const {
  return impl_ && impl_->listeners.size() > 1 ? impl_->listeners.back().bound_port : 0;
}

bool THTTPServer::ReloadCertificates() {
  if (!impl_ || impl_->listeners.size() < 2) return true;
  const TConfig& config = Config();
  const std::string chain = config.ResourcePath(config.Https.CertificateChainFile);
  const std::string key = config.ResourcePath(config.Https.KeyFile);
  try {
    impl_->tls_context.Replace(MakeServerTlsContext(chain, key));
  } catch (const std::exception& error) {
    QueueLog(std::string(error.what()) + "; the certificate in use stays");
    return false;
  }
  QueueLog("Server.Https: certificate '" + chain + "' and key '" + key +
           "' read again; new connections use them");
  return true;
}

}  // namespace quorlin
