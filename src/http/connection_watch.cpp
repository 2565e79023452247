/*
 * Keeps connections on two circular lists whose links lie in the connections themselves, so that
 * joining or leaving costs no allocation or search. A list's end object is its own neighbour when
 * empty, which spares Append and Unlink any null checks. A null next_ means a connection is on no
 * list.
 */
#include "http/connection_watch.h"

namespace quorlin {

TConnectionWatch::TConnectionWatch() = default;

void TConnectionWatch::WatchBusy(TWatchedConnection& connection) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (connection.next_ != nullptr) Unlink(connection);
  Append(busy_, connection);
}

void TConnectionWatch::WatchIdle(TWatchedConnection& connection) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (connection.next_ != nullptr) Unlink(connection);
  connection.idle_since_ = std::chrono::steady_clock::now();  // under the lock: kept in order
  Append(idle_, connection);
}

void TConnectionWatch::Forget(TWatchedConnection& connection) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (connection.next_ != nullptr) Unlink(connection);
}

void TConnectionWatch::Sweep(std::chrono::steady_clock::time_point now,
                             std::chrono::steady_clock::duration idle_limit, bool stopping) {
  const std::lock_guard<std::mutex> hold(lock_);
  for (TWatchedConnection* busy = busy_.next_; busy != &busy_; busy = busy->next_) busy->OnTick();
  while (idle_.next_ != &idle_) {
    TWatchedConnection& oldest = *idle_.next_;
    if (!stopping && now - oldest.idle_since_ < idle_limit) break;
    // Taken off before it is told, so the loop moves on to the next oldest.
    Unlink(oldest);
    oldest.OnIdleEnded(stopping);
  }
}

void TConnectionWatch::Append(TEnds& list, TWatchedConnection& connection) {
  // The last connection is the end object's prev_, so it must be read before it is replaced below.
  connection.prev_ = list.prev_;
  connection.next_ = &list;
  list.prev_->next_ = &connection;
  list.prev_ = &connection;
}

void TConnectionWatch::Unlink(TWatchedConnection& connection) {
  connection.prev_->next_ = connection.next_;
  connection.next_->prev_ = connection.prev_;
  // The null links let a later Forget do nothing.
  connection.prev_ = connection.next_ = nullptr;
}

}  // namespace quorlin
