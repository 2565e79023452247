/*
 * Sends one datagram to the Unix socket named by the environment and tells the caller whether it
 * went out. The name is checked and turned into a socket address first, so an unusable one is
 * refused before a socket is opened. From then on the handle class owns the descriptor and closes
 * it on every return. An unset variable gives false without a log line, while the other failures
 * are logged.
 */
#include "app/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log.h"

namespace quorlin {

namespace {

// Closes the descriptor it holds.
class TSocketHandle {
 public:
  explicit TSocketHandle(int fd) : fd_(fd) {}
  ~TSocketHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor number a second time.
  TSocketHandle(const TSocketHandle&) = delete;
  TSocketHandle& operator=(const TSocketHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool NotifyServiceManager(std::string_view state) {
  const char* socket_name = std::getenv("NOTIFY_SOCKET");
  if (socket_name == nullptr) return false;
  const std::string_view name = socket_name;
  // Zero filled, so a path stays terminated although memcpy copies only the name's own bytes.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path must be absolute; "@" stands for the leading zero byte of an
  // abstract name, which is not terminated, so its length is the name's.
  if (name.size() < 2 || (name[0] != '/' && name[0] != '@') ||
      name.size() >= sizeof(address.sun_path)) {
    QueueLog("NOTIFY_SOCKET: not a socket address: " + std::string(name));
    return false;
  }
  std::memcpy(address.sun_path, name.data(), name.size());
  if (name[0] == '@') address.sun_path[0] = '\0';
  // For "/run/n" this is the offset plus 6 plus 1 for the terminator, for "@abc" the offset plus
  // 4.
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                                  (name[0] == '/' ? 1 : 0));

  const TSocketHandle fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    QueueLog("NOTIFY_SOCKET: socket failed: " + std::string(std::strerror(errno)));
    return false;
  }
  ssize_t sent;
  do {
    sent = ::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address), length);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(state.size())) {
    QueueLog("NOTIFY_SOCKET: send to " + std::string(name) +
             " failed: " + std::string(std::strerror(errno)));
    return false;
  }
  return true;
}

}  // namespace quorlin
