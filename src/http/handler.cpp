/*
 * Keeps one process-wide handler that may be replaced while requests are being served.
 */
#include "http/handler.h"

#include <atomic>
#include <memory>

namespace quorlin {

namespace {

std::atomic<std::shared_ptr<const TRequestHandler>> installed_handler;

}  // namespace

void SetRequestHandler(TRequestHandler handler) {
  installed_handler.store(handler ? std::make_shared<const TRequestHandler>(std::move(handler))
                                  : nullptr);
}

void CallRequestHandler(TRequest& request, TResponse& response) {
  // This reference keeps the handler alive through the call, even if another thread installs a new
  // one meanwhile.
  const std::shared_ptr<const TRequestHandler> handler = installed_handler.load();
  if (handler) (*handler)(request, response);
}

}  // namespace quorlin
