// The TLS side of the server: the context every HTTPS connection is made
// with, the keys of its session tickets, and the slot that holds the context
// in use. Seen by the server's listener (http/server.cpp) only.
//
// A context serves TLS 1.2 and 1.3 only. TLS 1.2 offers the ECDHE key
// exchanges with AES-GCM and ChaCha20-Poly1305 (the client's order is
// followed); TLS 1.3 keeps the library's default suites. Compression and
// renegotiation are off. ALPN answers "http/1.1" when the client offers it
// and nothing otherwise. Sessions resume through tickets sealed with the
// process's rotating ticket keys (TTicketKeys), which every context shares,
// so that tickets stay good across a certificate reload; the server keeps no
// session cache of its own.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <stdexcept>

#include <openssl/ssl.h>

namespace quorlin {

// Thrown when a certificate chain or key cannot be used; what() names the file
// and the reason, e.g. "Server.Https: the key in 'a.key' does not match the
// certificate in 'a.pem'".
class TTlsFilesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the PEM certificate chain and private key and makes a server context
// (see above). Throws TTlsFilesError when a file is missing or unreadable,
// holds no certificate or key, the key needs a passphrase, or the key does
// not belong to the certificate.
std::shared_ptr<SSL_CTX> MakeServerTlsContext(const std::string& chain_file,
                                              const std::string& key_file);

// The keys that seal session tickets: a current one for new tickets and the
// one before it, which still opens tickets (they are then sealed anew). A
// key is current for `rotation` from its making and opens tickets until twice
// that; the contexts also let a session live one rotation at most. Keys are
// random, in memory only, and wiped when replaced.
//
// Thread safety: all members may be called from any thread (one lock).
class TTicketKeys {
 public:
  struct TKey {
    std::array<unsigned char, 16> name{};
    std::array<unsigned char, 32> cipher_key{};
    std::array<unsigned char, 32> mac_key{};
  };
  using TClock = std::chrono::steady_clock;

  explicit TTicketKeys(std::chrono::seconds rotation) : rotation_(rotation) {}
  ~TTicketKeys();
  TTicketKeys(const TTicketKeys&) = delete;
  TTicketKeys& operator=(const TTicketKeys&) = delete;

  // The key that seals a new ticket at `now` (rotating first when due).
  TKey Sealing(TClock::time_point now);
  // The key named `name` (16 bytes) that still opens tickets at `now`, and
  // whether it is the current one; `found` is false when none is.
  struct TOpening {
    bool found = false;
    bool current = false;
    TKey key;
  };
  TOpening Opening(const unsigned char* name, TClock::time_point now);

  std::chrono::seconds Rotation() const { return rotation_; }

 private:
  void RotateIfDue(TClock::time_point now);  // with lock_ held

  const std::chrono::seconds rotation_;
  std::mutex lock_;
  bool has_current_ = false;
  bool has_previous_ = false;
  TKey current_;
  TKey previous_;
  TClock::time_point current_since_;
  TClock::time_point previous_since_;
};

// The process's ticket keys (rotated every 12 hours).
TTicketKeys& ServerTicketKeys();

// The context new connections are made with. A reload replaces it; each
// connection keeps the context it was made with for its whole life.
// Thread safety: Current and Replace may be called from any thread.
class TTlsContextSlot {
 public:
  std::shared_ptr<SSL_CTX> Current() const {
    std::lock_guard<std::mutex> hold(lock_);
    return context_;
  }
  void Replace(std::shared_ptr<SSL_CTX> context) {
    std::lock_guard<std::mutex> hold(lock_);
    context_.swap(context);
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<SSL_CTX> context_;
};

}  // namespace quorlin
