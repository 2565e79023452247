// TNet: the outbound HTTP client with which controllers and services call other
// HTTP services (GET, POST of a text body, POST of one file as multipart form
// data) and carry a session with a peer through its "__guid_session" cookie.
//
// One TNet keeps one connection per peer alive across its calls, so a series
// of requests to the same service pays for one TCP (and TLS) set-up. Every
// request:
//  - goes to http:// or https:// URLs only (any other scheme fails);
//  - gives up when connecting takes more than 1000 ms, or when the peer then
//    sends nothing for 5000 ms (a slow but steady answer is not cut off);
//  - sends the User-Agent value "User-Agent:Mozilla/4.0(compatible;MSIE7.0;
//    WindowsNT5.1;360SE)" (that whole text is the value) and every entry of
//    `heads`; an entry whose name or value could split the header block (CR,
//    LF or NUL, or a name that is not a header token) is not sent;
//  - verifies an HTTPS peer's certificate and host name against the system's
//    certificate store, or against CAFile when it is set; verification cannot
//    be switched off;
//  - follows up to 5 redirects, to http:// and https:// only; a 301, 302 or 303
//    turns a POST into a GET, as browsers do. Authorization and Cookie entries
//    of `heads` are not sent on to a different host or port. The body returned
//    is the last response's.
// Proxies come from the usual environment variables (http_proxy, https_proxy,
// no_proxy), as for any libcurl program.
//
// Thread safety: a TNet belongs to one thread at a time; separate TNet objects
// may be used from several threads at once.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quorlin {

// The cookie through which a TNet carries a session with its peer.
inline constexpr std::string_view kNetSessionCookie = "__guid_session";

class TNet {
 public:
  TNet();
  ~TNet();
  TNet(const TNet&) = delete;
  TNet& operator=(const TNet&) = delete;

  // Each call returns the body of the response as received (UTF-8 expected),
  // whatever its status code. A blank URL returns "" at once without a
  // request. Any failure (connection, time-out, certificate, unreadable file)
  // returns "" and never throws; the reason is in LastError. Nothing is logged.

  // POST with `params` as the body, sent as it is, without a Content-Type of
  // its own (an entry of `heads` may give one).
  std::string Post(std::string_view URL, std::string_view params);
  // POST of the file at `filepath` as multipart/form-data: one part named
  // "fileName" carrying the file's bytes and its base name. A file that cannot
  // be read fails before anything is sent.
  std::string PostMedia(std::string_view URL, std::string_view filepath);
  std::string Get(std::string_view URL);

  // Extra request headers, name -> value, sent with every request.
  std::map<std::string, std::string> heads;
  // After each response: the value of its first "__guid_session" cookie, ""
  // when it set none (redirected requests: the last response that set one).
  // A request that fails before any response leaves it as it was.
  std::string SessionID;
  // A PEM file of the certificate authorities an HTTPS peer must chain to, in
  // place of the system's store (a private CA); "" for the system's store.
  std::string CAFile;

  // The status code of the last response; 0 when the last call got none.
  int StatusCode() const { return status_code_; }
  // Why the last call returned "" without a response; "" after a response.
  const std::string& LastError() const { return last_error_; }

 private:
  struct TTransfer;
  enum class TMethod { kGet, kPost, kPostFile };
  std::string Perform(std::string_view url, TMethod method, std::string_view argument);

  std::unique_ptr<TTransfer> transfer_;  // the libcurl handle and its connections
  int status_code_ = 0;
  std::string last_error_;
};

using INet = std::shared_ptr<TNet>;

INet NewNet();

// Sets up the HTTP library (libcurl and OpenSSL) for the process, once; every
// TNet does so itself. The library registers exit handlers of its own when it
// is set up, so an object that must be destroyed while the library still works
// (one that waits for transfers at exit) calls this before it is constructed.
// Throws std::runtime_error when the library cannot be set up.
void InitNetLibrary();

// Makes every transfer in progress fail at once, and every later one before it
// starts; for the end of the process, when no thread may wait for a peer any
// longer. Safe from any thread.
void StopAllNetTransfers();

}  // namespace quorlin
