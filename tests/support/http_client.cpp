/*
 * Sends HTTP/1.1 requests to a server on the loopback interface and parses its answers, using
 * blocking sockets with deadlines. Fetch builds the text, opens a connection and calls Request,
 * which sends and then reads. Read gathers bytes through Receive into pending_ until an answer is
 * complete and removes just that answer, so bytes after it serve the next Read on the same
 * connection. The port helpers share the loopback address code, while RunProgram stands apart and
 * collects a child process's output.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace quorlin::testing {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, hence the casts for bytes
           // above 127.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Parses the head in `text` (up to and without the blank line).
THttpReply ParseHead(std::string_view text) {
  THttpReply reply;
  const size_t line_end = text.find("\r\n");
  const std::string_view status_line = text.substr(0, line_end);
  const size_t blank = status_line.find(' ');
  if (blank != std::string_view::npos) {
    // In "HTTP/1.1 404 Not Found" the first space is at 8 and the next three characters give 404.
    // A line without a space leaves the status 0.
    reply.status = std::atoi(std::string(status_line.substr(blank + 1, 3)).c_str());
  }
  size_t pos = line_end == std::string_view::npos ? text.size() : line_end + 2;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    // The last header line has no CRLF of its own, because Read cuts the text before the blank
    // line.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    pos = end + 2;
  }
  return reply;
}

// Decodes a complete chunked body at the front of `data`; returns the bytes
// it used, or 0 when more is needed.
size_t DecodeChunked(std::string_view data, std::string& body) {
  // Each call starts again at the front, and body is assigned only on success, so a failed attempt
  // can be repeated with more data. For "3\r\nabc\r\n0\r\n\r\n" the first chunk moves pos to 8,
  // the zero size line to 11, and the result is 13. Returning 0 for "incomplete" is unambiguous,
  // since even an empty chunked body takes 5 bytes.
  size_t pos = 0;
  std::string out;
  while (true) {
    const size_t line_end = data.find("\r\n", pos);
    if (line_end == std::string_view::npos) return 0;
    // stoul stops at the first character that is not a hex digit, so a chunk extension after the
    // size is ignored; a line without a leading number throws.
    const size_t size = std::stoul(std::string(data.substr(pos, line_end - pos)), nullptr, 16);
    pos = line_end + 2;
    if (size == 0) {
      const size_t trailer_end = data.find("\r\n", pos);
      if (trailer_end == std::string_view::npos) return 0;
      body = std::move(out);
      return trailer_end + 2;
    }
    if (data.size() < pos + size + 2) return 0;
    out.append(data.substr(pos, size));
    pos += size + 2;
  }
}

}  // namespace

std::string THttpReply::Header(std::string_view name) const {
  for (const auto& [header, value] : headers) {
    if (SameName(header, name)) return value;
  }
  return "";
}

std::vector<std::string> THttpReply::Headers(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [header, value] : headers) {
    if (SameName(header, name)) values.push_back(value);
  }
  return values;
}

bool PortAccepts(uint16_t port) {
  try {
    // The constructor throws when it cannot connect, which is the whole test; on success the
    // server sees a connection that closes without sending anything.
    THttpConnection connection(port);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      // The unsigned copy keeps both indexes within 0 to 15 for bytes above 127 too. A slash,
      // 0x2F, becomes "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

uint16_t FindFreePort() {
  // Below the kernel's ephemeral range (32768 and up here): a port taken from
  // that range can be given to another test's outgoing connection between
  // this check and the server's bind, and the server then fails to start.
  constexpr uint16_t kLowest = 20000;
  // Ports run from 20000 to 31999. Mixing the process id into the seed helps tests running in
  // parallel draw different ports.
  constexpr uint16_t kCount = 12000;
  thread_local std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<uint16_t>(kLowest + random() % kCount);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address = Loopback(port);
    // The bind is only a probe: the socket is closed again, so the port is not reserved for the
    // caller.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return port;
  }
  throw std::runtime_error("no free port");
}

std::string BuildRequest(std::string_view method, std::string_view target, const THeaders& headers,
                         std::string_view body) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  // A caller's own Host header, in any letter case, replaces the default one, so tests can choose
  // the host without sending two.
  const bool host_given = std::ranges::any_of(headers, [](const auto& header) {
    return header.first.size() == 4 && ::strncasecmp(header.first.c_str(), "Host", 4) == 0;
  });
  if (!host_given) text += "Host: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

THttpConnection::THttpConnection(uint16_t port, const char* from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  // Port 0 lets the kernel pick the source port; only the address is fixed when `from` is given.
  sockaddr_in source = Loopback(0);
  const bool bound = from == nullptr ||
                     (::inet_pton(AF_INET, from, &source.sin_addr) == 1 &&
                      ::bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0);
  if (fd_ < 0 || !bound ||
      ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The destructor does not run when a constructor throws, so the socket has to be closed here.
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  // Turns off Nagle's algorithm, so a small Send is not held back until earlier bytes are
  // acknowledged.
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

THttpConnection::~THttpConnection() {
  ::close(fd_);
}

bool THttpConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of a SIGPIPE that would end the test program.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool THttpConnection::Receive(std::chrono::steady_clock::time_point deadline) {
  // The deadline is absolute, so callers can loop over Receive without a slow trickle of bytes
  // extending the total wait. Less than a whole millisecond left rounds to 0 and counts as
  // expired.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd waiting{fd_, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[65536];
  const ssize_t received = ::recv(fd_, chunk, sizeof chunk, 0);
  if (received <= 0) return false;
  pending_.append(chunk, static_cast<size_t>(received));
  return true;
}

std::optional<THttpReply> THttpConnection::Read(std::chrono::milliseconds timeout,
                                                bool head_request) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t head_end;
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    // On a timeout the bytes received so far stay in pending_, so a later Read can carry on with
    // them.
    if (!Receive(deadline)) return std::nullopt;
  }
  THttpReply reply = ParseHead(std::string_view(pending_).substr(0, head_end));
  const size_t body_start = head_end + 4;
  const std::string length = reply.Header("Content-Length");
  // These answers end at the blank line whatever their headers say; a reply to HEAD may announce a
  // Content-Length that no bytes follow. A 1xx answer is returned by itself, and the final one
  // takes another Read.
  if (head_request || reply.status == 204 || reply.status == 304 || reply.status / 100 == 1) {
    // Erasing is possible here because ParseHead copied the head into the reply's own strings.
    pending_.erase(0, body_start);
  } else if (SameName(reply.Header("Transfer-Encoding"), "chunked")) {
    size_t used;
    while ((used = DecodeChunked(std::string_view(pending_).substr(body_start), reply.body)) == 0) {
      if (!Receive(deadline)) return std::nullopt;
    }
    pending_.erase(0, body_start + used);
  } else if (!length.empty()) {
    const size_t size = std::stoull(length);
    while (pending_.size() < body_start + size) {
      if (!Receive(deadline)) return std::nullopt;
    }
    reply.body = pending_.substr(body_start, size);
    pending_.erase(0, body_start + size);
  } else {  // the body runs to the close
    // Receive returns false for a close, an error and the deadline alike, so the body is whatever
    // had arrived by then.
    while (Receive(deadline)) {
    }
    reply.body = pending_.substr(body_start);
    pending_.clear();
  }
  return reply;
}

std::optional<THttpReply> THttpConnection::Request(std::string_view raw_request,
                                                   std::chrono::milliseconds timeout) {
  if (!Send(raw_request)) return std::nullopt;
  return Read(timeout);
}

bool THttpConnection::WaitForClose(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{fd_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait forever, so the remainder is clamped to 0 in case
    // the deadline passes after the loop test.
    if (::poll(&waiting, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) continue;
    char chunk[4096];
    // An orderly close gives 0 and a reset gives -1; both count as closed. Data read here does not
    // reach pending_, so a later Read will not see it.
    if (::recv(fd_, chunk, sizeof chunk, 0) <= 0) return true;
  }
  return false;
}

std::optional<THttpReply> Fetch(uint16_t port, std::string_view method, std::string_view target,
                                const THeaders& headers, std::string_view body,
                                std::string_view source) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string from(source);
  THttpConnection connection(port, from.empty() ? nullptr : from.c_str());
  return connection.Request(BuildRequest(method, target, headers, body));
}

std::string RunProgram(const std::vector<std::string>& argv, int* exit_status) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string output;
  char chunk[65536];
  ssize_t received;
  // Reads to the end before waiting for the child; the other way round, a child with more output
  // than the pipe holds would block forever. The end is only seen because the parent closed its
  // own write end first.
  while ((received = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0 ||
         (received < 0 && errno == EINTR)) {
    if (received > 0) output.append(chunk, static_cast<size_t>(received));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives -1; a program that could not be started gives 127 from the
  // child's _exit.
  if (exit_status != nullptr) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

}  // namespace quorlin::testing
