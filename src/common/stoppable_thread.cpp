/*
 * Runs the body on a jthread, whose stop token reaches it through a TStopWait living on that
 * thread's stack.
 */
#include "common/stoppable_thread.h"

#include <utility>

namespace quorlin {

void TStoppableThread::Start(Body body) {
  thread_ = std::jthread([body = std::move(body)](std::stop_token token) {
    TStopWait wait(std::move(token));
    body(wait);
  });
}

void TStoppableThread::Stop() {
  // Lets the destructor call Stop again after the owner has.
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace quorlin
