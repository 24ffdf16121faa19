/*
 * Instantiates the stream; the arguments must match the header's extern declaration.
 */
#include "net/streams.h"

template class boost::beast::basic_stream<boost::asio::ip::tcp, boost::asio::any_io_executor,
                                          boost::beast::unlimited_rate_policy>;
