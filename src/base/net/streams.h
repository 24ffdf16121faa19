// The Beast TCP stream every connection of the program uses, instantiated once (streams.cpp)
// instead of in every file that reads or writes a socket. The TLS stream over it cannot be
// instantiated whole (its move assignment needs one the TCP stream lacks), so it is not.
// Included by the network layer's own source files and by the test servers; not by headers.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

extern template class boost::beast::basic_stream<boost::asio::ip::tcp, boost::asio::any_io_executor,
                                                 boost::beast::unlimited_rate_policy>;
