// The socket probe of the drivers that reach their server over a socket of
// their library: whether the server has gone from the other end.
//
// Thread safety: keeps no state; may be called from any thread.
#pragma once

namespace quorlin {

// Whether the server has closed its end of a link's socket (a restart, an
// idle timeout, an administrator ending the session), so that a statement
// sent on it would be lost. Does not block. True for a socket below 0 (the
// library has none open).
bool PeerClosedSocket(int socket);

}  // namespace quorlin
