/*
 * Catches whatever queued work throws and hands it to the completion callback as text, so that no
 * failure of the work itself escapes into the worker pool.
 */
#include "http/exchange.h"

#include <exception>
#include <utility>

namespace quorlin {

bool RunDeferred(TWorkerPool& workers, std::function<void()> work,
                 std::function<void(std::string failure)> done) {
  return workers.Post([work = std::move(work), done = std::move(done)] {
    std::string failure;
    try {
      work();
    } catch (const std::exception& error) {
      failure = error.what();
      // An empty text would read as success.
      if (failure.empty()) failure = "unknown error";
    } catch (...) {
      failure = "unknown error";
    }
    done(std::move(failure));
  });
}

}  // namespace quorlin
