// Readiness messages to the service manager: the datagram protocol behind
// $NOTIFY_SOCKET ("READY=1", "STOPPING=1", "STATUS=..."; one message per
// datagram, assignments separated by new lines). The socket is a file path or,
// when it begins with "@", a name in the abstract namespace.
//
// Without $NOTIFY_SOCKET (not started by the service manager, or a unit type
// that does not wait for readiness) nothing is sent.
//
// Thread safety: may be called from any thread; each call opens, uses and
// closes its own socket.
#pragma once

#include <string_view>

namespace quorlin {

// Sends `state` to the service manager. Returns true when it was sent; false
// when $NOTIFY_SOCKET is unset (or names no usable address) or the send failed.
bool NotifyServiceManager(std::string_view state);

}  // namespace quorlin
