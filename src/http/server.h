// THTTPServer: the HTTP/1.1 listener that carries the framework. Its I/O
// threads read requests (keep-alive, chunked bodies, whole bodies in memory),
// build a THttpApi, TRequest and TResponse for each and call the request
// handler the server was made with; an answer the handler never sent becomes
// a 404. Response bodies may be compressed (gzip or deflate) by the
// configuration's Compress setting.
//
// The server guards itself against slow or hostile clients: a request head of
// more than 64 KiB is answered 431, a body above Server.MaxBodySize (64 MiB
// when unset) 413, a large body that the process-wide budget for bodies in
// memory (http/body_budget.h, Server.MaxBodyMemory) cannot hold 503 with
// Retry-After, a head not complete in time 408, a body arriving more slowly
// than Server.MinUploadRate on average once Server.MinUploadGraceSeconds have
// passed 408 (its share of the budget comes back at once), a malformed request
// 400; each of these closes the connection. An idle keep-alive connection is
// closed. A client address that holds Server.MaxConnectionsPerAddress
// connections has its further ones closed at accept (one log line per
// outage). When the process runs out of file descriptors, waiting
// connections are accepted with a spare descriptor and closed at once rather
// than left hanging in the backlog (one log line per episode).
// Framing is strict, so that no body can carry a second request past a proxy:
// a Transfer-Encoding other than the single coding "chunked" (or any
// Transfer-Encoding in an HTTP/1.0 request) and chunk lines not ended by CR LF
// are 400. Methods are case-sensitive: GET, HEAD, POST, PUT, DELETE, PATCH and
// OPTIONS reach the handler, TRACE is 405 and any other method 501; these
// refusals close the connection too.
//
// Before the handler, the server answers a GET or HEAD of its own paths itself
// (the query is ignored; no session, no log line per request): the health path
// (Server.HealthPath) 200 while the server serves, and the readiness path
// (Server.ReadyPath) 200 when every readiness check answers, else 503 naming
// what is down (http/readiness.h), and, with Server.Metrics on, the metrics
// path (Server.MetricsPath) with the Prometheus text exposition to the peers
// of Server.MetricsAllow (metrics/exposition.h). An empty setting, metrics off
// or a peer not allowed leaves that path to the handler.
//
// With Server.Metrics on, every other request (also one the server refuses
// itself) is counted by method, the route key the handler set on THttpApi and
// status class, with its duration and body bytes; with Server.AccessLog on it
// gets a line of the access log (http/access_log.h).
//
// Contract with the host (StartServer / StopServer):
//   auto server = std::make_unique<THTTPServer>(DispatchRequest);
//   server->Start();                     // reads Config(); logs "服务启动" or
//   if (!server->Action()) { ... }       //   "服务启动失败：" + reason
//   ...
//   server->Stop();                      // finishes the requests in flight, then
//                                        //   logs "服务停止"
//   server.reset();                      // ends what is left, joins the threads
//
// Start, Stop and the destructor are called from one controlling thread; the
// request handler runs on the I/O threads, up to ThreadCount requests at once.
// Work the handler hands over (THttpApi::Defer) runs on the server's database
// workers (Server.DatabaseWorkers, read at Start; none when 0), and its answer
// is written by the connection's I/O thread afterwards.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <vector>

#include "http/handler.h"
#include "http/readiness.h"
#include "http/request.h"
#include "http/response.h"

namespace quorlin {

class THTTPServer {
 public:
  // Not listening; Action() is false. An empty handler answers every request 404.
  explicit THTTPServer(TRequestHandler handler, THTTPLimits limits = {});
  // Switches the listener off when active and waits for the I/O threads.
  ~THTTPServer();
  THTTPServer(const THTTPServer&) = delete;
  THTTPServer& operator=(const THTTPServer&) = delete;

  // The checks the readiness path reports on (none: always ready). Takes
  // effect at Start.
  void SetReadinessChecks(std::vector<TReadinessCheck> checks) {
    readiness_checks_ = std::move(checks);
  }

  // Reads Port (a whole integer, "0080" is 80, "0" any free port), ThreadCount,
  // Compress, MaxBodySize and Https from Config(), listens on every local
  // address (with HTTPS on, also on Https.Port) and starts the I/O threads.
  // A certificate chain or key that cannot be used fails the start. Does nothing when called again.
  // On failure queues "服务启动失败：" + reason and leaves Action() false.
  void Start();
  // Stops listening and lets every connection finish the request it has
  // begun or that has already arrived (connections the system accepted before
  // are served too); each of those answers closes its connection, and idle
  // connections close. Returns when all have closed, or after the limits'
  // stop_grace; the destructor ends what is left. Then queues "服务停止".
  // Blocks the calling thread, which must not be an I/O thread.
  void Stop();
  // True once Start has switched the server on.
  bool Action() const { return action_; }
  // The port actually listened on (useful with Port "0"); 0 when not started.
  uint16_t BoundPort() const;
  // The HTTPS port listened on; 0 when HTTPS is off or the server not started.
  uint16_t BoundHttpsPort() const;

  // Reads Server.Https's certificate chain and key from Config() again: new
  // connections use them, open ones keep what they began with. When they
  // cannot be used (unreadable, no key, a key of another certificate) the
  // pair in use stays, one log line says why, and the result is false. True
  // at once when HTTPS is not served. Called from the controlling thread.
  bool ReloadCertificates();

 private:
  struct TImpl;
  TRequestHandler handler_;
  THTTPLimits limits_;
  std::vector<TReadinessCheck> readiness_checks_;
  std::unique_ptr<TImpl> impl_;
  bool action_ = false;
  bool stopped_ = false;
};

}  // namespace quorlin
