#include "db/drivers/peer_socket.h"

#include <poll.h>

namespace quorlin {

bool PeerClosedSocket(int socket) {
  if (socket < 0) return true;
  // Only the peer's end of the stream counts: bytes waiting to be read may be
  // the encryption layer's own (session tickets) on a healthy link.
  pollfd watched{socket, POLLRDHUP, 0};
  return ::poll(&watched, 1, 0) > 0 &&
         (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace quorlin
