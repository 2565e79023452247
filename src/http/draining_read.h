// TDrainingBuffer: a receive buffer whose short read tells Asio's reactor
// that the socket has been drained. Only the server's
// connections (http/http_connection.h) use it.
//
// The epoll reactor tries a posted read at once, before it waits for the
// socket. On a kept-alive connection that has just answered, that attempt
// nearly always finds nothing: one failed system call per request, about a
// tenth of the server's time for small answers. The reactor skips the attempt
// while the last read reported the socket exhausted, until epoll reports it
// readable again; Boost 1.74 reports exhaustion only at the end of input. A
// read into a TDrainingBuffer also reports it when it returns fewer bytes than
// the buffer holds: the socket's queue held no more, and edge-triggered epoll
// reports the next bytes that arrive. Later Asio versions offer the same
// behaviour as an option; on any other version than the one this is written
// for, a TDrainingBuffer reads like a plain buffer.
//
// Thread safety: a plain value, like the buffer it derives from.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/detail/reactive_socket_recv_op.hpp>
#include <boost/version.hpp>

namespace quorlin {

struct TDrainingBuffer : boost::asio::mutable_buffer {
  using boost::asio::mutable_buffer::mutable_buffer;
};

}  // namespace quorlin

#if BOOST_VERSION / 100 == 1074 && defined(BOOST_ASIO_HAS_EPOLL)

namespace boost::asio::detail {

// The reactor's receive operation for a TDrainingBuffer: the generic one with
// the exhaustion rule above.
template <>
class reactive_socket_recv_op_base<quorlin::TDrainingBuffer> : public reactor_op {
 public:
  reactive_socket_recv_op_base(const boost::system::error_code& success_ec, socket_type socket,
                               socket_ops::state_type state, const quorlin::TDrainingBuffer& buffer,
                               socket_base::message_flags flags, func_type complete_func)
      : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func),
        socket_(socket),
        state_(state),
        buffer_(buffer),
        flags_(flags) {}

  static status do_perform(reactor_op* base) {
    auto* op = static_cast<reactive_socket_recv_op_base*>(base);
    const bool stream = (op->state_ & socket_ops::stream_oriented) != 0;
    if (!socket_ops::non_blocking_recv1(op->socket_, op->buffer_.data(), op->buffer_.size(),
                                        op->flags_, stream, op->ec_, op->bytes_transferred_)) {
      return not_done;
    }
    return stream && op->bytes_transferred_ < op->buffer_.size() ? done_and_exhausted : done;
  }

 private:
  socket_type socket_;
  socket_ops::state_type state_;
  quorlin::TDrainingBuffer buffer_;
  socket_base::message_flags flags_;
};

}  // namespace boost::asio::detail

#endif
