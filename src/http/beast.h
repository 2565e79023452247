// Boost.Asio and Boost.Beast as the server's own files use them, and the short
// names those files write. Beast's text views are std::string_view, as
// everywhere else in the system: the switch changes Beast's types, so every
// file of the server that includes Beast does so through this header.
//
// Only the server's own files include it (the listener, the connection, the
// request parser, the answer head's code); no header the rest of the system
// includes does, so Boost stays inside http/.
#pragma once

#define BOOST_BEAST_USE_STD_STRING_VIEW

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace quorlin {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

}  // namespace quorlin
