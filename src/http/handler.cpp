#include "http/handler.h"

#include <memory>
#include <mutex>

namespace quorlin {

namespace {

std::mutex handler_mutex;
std::shared_ptr<const TRequestHandler> installed_handler;

}  // namespace

void SetRequestHandler(TRequestHandler handler) {
  auto next = handler ? std::make_shared<const TRequestHandler>(std::move(handler)) : nullptr;
  const std::lock_guard lock(handler_mutex);
  installed_handler = std::move(next);
}

void CallRequestHandler(TRequest& request, TResponse& response) {
  std::shared_ptr<const TRequestHandler> handler;
  {
    const std::lock_guard lock(handler_mutex);
    handler = installed_handler;
  }
  if (handler) (*handler)(request, response);
}

}  // namespace quorlin
