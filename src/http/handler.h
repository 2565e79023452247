// The process-wide request handler: the one function the HTTP server calls for
// every complete request. The dispatch pipeline installs DispatchRequest here
// at start-up; tests install their own. Without a handler, or when the handler
// sends nothing, the server answers 404.
//
// SetRequestHandler and CallRequestHandler may be called from any thread; a
// request that has started keeps the handler it started with.
#pragma once

#include <functional>

#include "http/request.h"
#include "http/response.h"

namespace quorlin {

using TRequestHandler = std::function<void(TRequest&, TResponse&)>;

// Replaces the handler; an empty function removes it.
void SetRequestHandler(TRequestHandler handler);

// Calls the installed handler, if any. Exceptions of the handler pass on.
void CallRequestHandler(TRequest& request, TResponse& response);

}  // namespace quorlin
