// What an HTTP server is made with: the request handler it calls for every
// request, and its own protective limits. The listener (http/server.h) and its
// connections (http/http_connection.h) both read them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "http/request.h"
#include "http/response.h"

namespace quorlin {

// What the server calls for every complete request, on an I/O thread. It may
// throw: the request is then answered 500 and logged.
using TRequestHandler = std::function<void(TRequest&, TResponse&)>;

// The server's own protective limits (besides Server.MaxBodySize).
struct THTTPLimits {
  size_t max_head_bytes = 64 * 1024;
  // From the first byte of a request until its head is complete.
  std::chrono::milliseconds head_timeout{std::chrono::seconds(30)};
  // Waiting for the next request on a kept-alive connection (also the first).
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // Reading a request body, and writing an answer.
  std::chrono::milliseconds transfer_timeout{std::chrono::minutes(5)};
  // How long Stop waits for the requests in flight.
  std::chrono::milliseconds stop_grace{std::chrono::seconds(5)};
};

}  // namespace quorlin
