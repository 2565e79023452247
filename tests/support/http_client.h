// Test helpers that speak HTTP/1.1 over plain sockets to a server on this
// machine: a free-port finder, a blocking connection that sends raw bytes and
// reads answers (Content-Length, chunked, or up to the close), and a one-shot
// request. The raw form lets tests send what a well-behaved client never would
// (oversized heads, broken request lines, slow or idle connections).
//
// Each object belongs to one thread; separate objects may be used at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlin::testing {

using THeaders = std::vector<std::pair<std::string, std::string>>;

// A TCP port on 127.0.0.1 that was free a moment ago, chosen below the
// ephemeral range so that no outgoing connection takes it before the server binds.
uint16_t FindFreePort();
// Whether something on 127.0.0.1 accepts connections on `port`.
bool PortAccepts(uint16_t port);

struct THttpReply {
  int status = 0;
  THeaders headers;  // in the order received
  std::string body;  // chunked bodies joined

  // The first header named `name` (letter case ignored); "" when absent.
  std::string Header(std::string_view name) const;
  // Every header named `name`, in order.
  std::vector<std::string> Headers(std::string_view name) const;
};

// "METHOD target HTTP/1.1", a Host header, `headers`, a Content-Length when the
// body is not empty, the blank line and the body.
std::string BuildRequest(std::string_view method, std::string_view target,
                         const THeaders& headers = {}, std::string_view body = {});

// One blocking connection to 127.0.0.1:port, from the loopback address `from`
// when given (Linux routes all of 127.0.0.0/8 to lo, so "127.0.0.2" stands for
// a second client). Throws std::runtime_error when it cannot connect.
class THttpConnection {
 public:
  explicit THttpConnection(uint16_t port, const char* from = nullptr);
  ~THttpConnection();
  THttpConnection(const THttpConnection&) = delete;
  THttpConnection& operator=(const THttpConnection&) = delete;

  // Sends every byte; false when the connection failed.
  bool Send(std::string_view bytes);
  // Reads one answer; nullopt when none was complete within `timeout` or the
  // connection closed first. `head_request` says the answer has no body.
  std::optional<THttpReply> Read(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                 bool head_request = false);
  // Send, then Read.
  std::optional<THttpReply> Request(std::string_view raw_request,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the server closes the connection within `timeout` (bytes that
  // arrive meanwhile are dropped).
  bool WaitForClose(std::chrono::milliseconds timeout);

 private:
  // Appends received bytes to pending_; false on close, error or timeout.
  bool Receive(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string pending_;
};

// Every byte but the unreserved ones (letters, digits, "-_.~") as %XX, for a
// query parameter or a form field.
std::string UrlEncode(std::string_view text);

// Runs a program (looked up in PATH) with an argument vector, no shell; returns
// its standard output, and its exit status through `exit_status` when given.
std::string RunProgram(const std::vector<std::string>& argv, int* exit_status = nullptr);

// One request on a new connection (from the local address `source` when not empty).
std::optional<THttpReply> Fetch(uint16_t port, std::string_view method, std::string_view target,
                                const THeaders& headers = {}, std::string_view body = {},
                                std::string_view source = {});

}  // namespace quorlin::testing
