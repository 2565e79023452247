// TExchange: one request of a connection while it is answered: the
// connection's view of it (THttpApi) and the TRequest and TResponse the
// handler reads and writes, built in that order and ended in the reverse one.
// The connection keeps it as a member, so that it outlives the handler's call
// when the handler hands work to the database workers (THttpApi::Defer).
//
// RunDeferred runs such work on a worker pool and reports how it ended.
//
// Thread safety: an exchange belongs to its connection; while a worker runs
// its deferred work, only that worker touches it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/worker_pool.h"
#include "http/http_api.h"
#include "http/request.h"
#include "http/response.h"

namespace quorlin {

struct TExchange {
  explicit TExchange(TIncomingRequest incoming) : api(std::move(incoming)) {}

  THttpApi api;
  std::optional<TRequest> request;    // made by the connection before the handler
  std::optional<TResponse> response;  // likewise, after the request
};

// Queues `work` on `workers`; once it has run, `done` is called on the same
// worker thread with "" or, when the work threw, the error's text (never
// empty). False, with neither called, when the workers have stopped.
bool RunDeferred(TWorkerPool& workers, std::function<void()> work,
                 std::function<void(std::string failure)> done);

}  // namespace quorlin
