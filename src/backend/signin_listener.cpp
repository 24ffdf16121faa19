/*
 * Receives the browser's sign-in callback on a local port. The caller opens the listener and hands
 * it to await_callback(), which serves one connection at a time until a request carries valid
 * callback parameters. Unusable requests get an error page and the wait goes on; a wrong state
 * ends it. On success the connection is passed on still open, so the reply can be sent through
 * write_reply() later.
 */
#include "backend/signin_listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "backend/signin_callback.h"

namespace backend {
namespace {

using asio::ip::tcp;
// Makes each operation return its error code beside its result instead of throwing out of the
// coroutine.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Reads until the request head is complete, the peer stops sending or the size limit is reached;
// nothing when reading fails.
asio::awaitable<std::optional<std::string>> read_request(tcp::socket& connection) {
  std::string received;
  char chunk[kCallbackReadChunk];
  while (!callback_request_complete(received)) {
    // The room left shrinks as data arrives, so `received` never grows past the limit. Leaving the
    // loop there depends on callback_request_complete().
    std::size_t room = std::min(sizeof chunk, kMaxCallbackRequestBytes - received.size());
    auto [ec, n] = co_await connection.async_read_some(asio::buffer(chunk, room), kNoThrow);
    // A peer that stops sending is no failure: what came so far is still judged.
    if (ec == asio::error::eof) break;
    if (ec) co_return std::nullopt;
    received.append(chunk, n);
  }
  co_return received;
}

}  // namespace

std::expected<tcp::acceptor, std::string> open_signin_listener(
    const asio::any_io_executor& executor) {
  tcp::acceptor listener(executor);
  boost::system::error_code ec;
  // Binds to loopback, out of reach of other machines; port 0 lets the system pick a free one,
  // which the caller can read from the listener.
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  listener.open(endpoint.protocol(), ec);
  if (!ec) listener.bind(endpoint, ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("Could not start sign-in listener: " + ec.message());
  return listener;
}

// `reply` is taken by value so its bytes outlive the asynchronous write. The connection is a
// reference and must stay alive until this finishes. A failed write is ignored and the socket is
// closed all the same.
asio::awaitable<void> write_reply(tcp::socket& connection, std::string reply) {
  co_await asio::async_write(connection, asio::buffer(reply), kNoThrow);
  boost::system::error_code ignored;
  connection.shutdown(tcp::socket::shutdown_send, ignored);
  connection.close(ignored);
}

asio::awaitable<std::expected<Callback, std::string>> await_callback(tcp::acceptor listener,
                                                                     std::string expected_state,
                                                                     std::string base) {
  for (;;) {
    auto [accept_error, connection] = co_await listener.async_accept(kNoThrow);
    if (accept_error) co_return std::unexpected(accept_error.message());

    auto received = co_await read_request(connection);
    if (!received) {
      co_await write_reply(connection, error_page_reply(kBadRequest));
      continue;
    }
    auto verdict = judge_callback_request(*received);
    if (auto* status = std::get_if<std::string_view>(&verdict)) {
      co_await write_reply(connection, error_page_reply(*status));
      continue;
    }
    auto& params = std::get<CallbackParams>(verdict);
    // The state ties the callback to the sign-in that was started. A mismatch redirects the
    // browser to the error page and ends the wait.
    if (params.state != expected_state) {
      co_await write_reply(connection, redirect_reply(base, kConnectErrorQuery));
      co_return std::unexpected(std::string(kStateMismatch));
    }
    co_return Callback{std::move(connection), std::move(params.code)};
  }
}

}  // namespace backend
