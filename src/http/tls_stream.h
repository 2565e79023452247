// TTlsStream: the server side of TLS over a connected, non-blocking TCP
// socket, for the server's HTTPS connections (http/http_connection.h only; it includes
// Boost.Asio).
//
// OpenSSL reads and writes the socket itself (SSL_set_fd), as an event loop
// drives it: an operation is tried at once, and one that would block waits
// until the socket is readable or writable and is tried again. So bytes are
// deciphered straight from the socket into the caller's buffer and enciphered
// straight into the socket, and an idle connection holds no buffers (the
// library frees its record buffers between records): a TLS connection costs
// little more than its SSL object.
//
// Asynchronous operations have Asio's stream form (async_read_some,
// async_write_some, so that net::async_write works on it): their handlers are
// called through the socket's executor, never from inside the call that
// started them. Cancelling or closing the socket (next_layer()) ends a pending
// operation with operation_aborted; an operation started once the socket is
// closed ends with bad_descriptor. The end of the client's input, with or
// without a closing alert, reads as net::error::eof.
//
// Thread safety: like the socket, one operation of each direction at a time,
// all on the socket's executor (the connection's strand).
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <utility>

namespace quorlin {

template <class Socket>
class TTlsStream {
 public:
  using executor_type = typename Socket::executor_type;

  // The SSL object holds a reference to `context` for its life. Throws
  // std::bad_alloc when the library cannot make it.
  TTlsStream(Socket socket, SSL_CTX* context) : socket_(std::move(socket)), ssl_(SSL_new(context)) {
    if (ssl_ == nullptr || SSL_set_fd(ssl_, static_cast<int>(socket_.native_handle())) != 1) {
      if (ssl_ != nullptr) SSL_free(ssl_);
      throw std::bad_alloc();
    }
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_accept_state(ssl_);
  }
  ~TTlsStream() { SSL_free(ssl_); }  // the socket closes on its own
  TTlsStream(const TTlsStream&) = delete;
  TTlsStream& operator=(const TTlsStream&) = delete;

  // Sends the closing alert when the handshake is done and nothing failed,
  // without waiting: a socket that cannot take it at once goes without.
  void SendCloseNotify() {
    if (failed_ || !socket_.is_open() || SSL_is_init_finished(ssl_) != 1) return;
    SSL_shutdown(ssl_);
    ERR_clear_error();
  }

  Socket& next_layer() { return socket_; }
  executor_type get_executor() { return socket_.get_executor(); }
  SSL* native_handle() { return ssl_; }

  // Completes the server's handshake: handler(error_code).
  template <class Handler>
  void async_handshake(Handler&& handler) {
    Drive([this] { return SSL_do_handshake(ssl_); },
          [handler = std::forward<Handler>(handler)](boost::system::error_code ec, size_t) mutable {
            handler(ec);
          });
  }

  // Reads what has arrived (at least one byte) into the first buffer:
  // handler(error_code, bytes).
  template <class MutableBuffers, class Handler>
  void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    const boost::asio::mutable_buffer into = *boost::asio::buffer_sequence_begin(buffers);
    const int size = static_cast<int>(std::min<size_t>(into.size(), kMaxRecord));
    Drive([this, data = into.data(), size] { return SSL_read(ssl_, data, size); },
          std::forward<Handler>(handler));
  }

  // Writes part of `buffers` (at least one byte), gathered into one record
  // when the first few together fit in one: handler(error_code, bytes).
  template <class ConstBuffers, class Handler>
  void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    const char* data = nullptr;
    size_t size = 0;
    Gather(buffers, data, size);
    if (size == 0) {  // nothing to write: the library would take it for an error
      boost::asio::post(socket_.get_executor(),
                        [handler = std::forward<Handler>(handler)]() mutable {
                          handler(boost::system::error_code(), size_t{0});
                        });
      return;
    }
    Drive([this, data, size] { return SSL_write(ssl_, data, static_cast<int>(size)); },
          [this, handler = std::forward<Handler>(handler)](boost::system::error_code ec,
                                                           size_t bytes) mutable {
            if (gathered_.capacity() > kKeptGatherRoom) std::string().swap(gathered_);
            handler(ec, bytes);
          });
  }

 private:
  static constexpr size_t kMaxRecord = 16384;
  static constexpr size_t kKeptGatherRoom = 4096;

  // The bytes of the next write: the buffers up to one record, copied into
  // one piece when there are several, else the first non-empty one as it is.
  template <class ConstBuffers>
  void Gather(const ConstBuffers& buffers, const char*& data, size_t& size) {
    auto it = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    while (it != end && boost::asio::const_buffer(*it).size() == 0) ++it;
    if (it == end) return;
    const boost::asio::const_buffer first(*it);
    data = static_cast<const char*>(first.data());
    size = std::min(first.size(), kMaxRecord);
    if (first.size() >= kMaxRecord) return;
    gathered_.assign(data, size);
    for (++it; it != end && gathered_.size() < kMaxRecord; ++it) {
      const boost::asio::const_buffer part(*it);
      gathered_.append(static_cast<const char*>(part.data()),
                       std::min(part.size(), kMaxRecord - gathered_.size()));
    }
    data = gathered_.data();
    size = gathered_.size();
  }

  // Tries `attempt` (an SSL call) until it succeeds or fails, waiting for
  // the socket between tries; then calls handler(error_code, bytes).
  template <class Attempt, class Handler>
  void Drive(Attempt attempt, Handler&& handler, bool started_here = true) {
    boost::system::error_code ec;
    size_t bytes = 0;
    if (!socket_.is_open()) {
      ec = boost::asio::error::bad_descriptor;
    } else {
      ERR_clear_error();
      const int result = attempt();
      if (result > 0) {
        bytes = static_cast<size_t>(result);
      } else {
        const int error = SSL_get_error(ssl_, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
          socket_.async_wait(error == SSL_ERROR_WANT_READ ? Socket::wait_read : Socket::wait_write,
                             [this, attempt, handler = std::forward<Handler>(handler)](
                                 boost::system::error_code wait_error) mutable {
                               if (wait_error) return handler(wait_error, size_t{0});
                               Drive(attempt, std::move(handler), false);
                             });
          return;
        }
        // After a failure the library must not be asked for a closing alert.
        failed_ = error == SSL_ERROR_SSL || error == SSL_ERROR_SYSCALL;
        ec = ErrorOf(error);
      }
    }
    if (!started_here) return handler(ec, bytes);
    boost::asio::post(socket_.get_executor(), [handler = std::forward<Handler>(handler), ec,
                                               bytes]() mutable { handler(ec, bytes); });
  }

  static boost::system::error_code ErrorOf(int ssl_error) {
    if (ssl_error == SSL_ERROR_ZERO_RETURN) return boost::asio::error::eof;
    if (ssl_error == SSL_ERROR_SYSCALL) {
      const int system_error = errno;
      if (system_error == 0) return boost::asio::error::eof;
      return {system_error, boost::system::system_category()};
    }
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return boost::asio::error::eof;
    return {static_cast<int>(code), boost::asio::error::get_ssl_category()};
  }

  Socket socket_;
  SSL* ssl_;
  bool failed_ = false;
  std::string gathered_;  // the bytes of the write in progress, when gathered
};

}  // namespace quorlin
