#include "backend/signin_listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <memory>
#include <vector>

#include "backend/signin_callback.h"
#include "rt/channel.h"
#include "rt/time.h"

namespace backend {
namespace {

using asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Reads until the request head is complete, the peer stops sending or the size limit is reached;
// nothing when reading fails.
asio::awaitable<std::optional<std::string>> read_request(tcp::socket& connection) {
  std::string received;
  char chunk[kCallbackReadChunk];
  while (!callback_request_complete(received)) {
    std::size_t room = std::min(sizeof chunk, kMaxCallbackRequestBytes - received.size());
    auto [ec, n] = co_await connection.async_read_some(asio::buffer(chunk, room), kNoThrow);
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
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  listener.open(endpoint.protocol(), ec);
  if (!ec) listener.bind(endpoint, ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("Could not start sign-in listener: " + ec.message());
  return listener;
}

asio::awaitable<void> write_reply(tcp::socket& connection, std::string reply) {
  co_await asio::async_write(connection, asio::buffer(reply), kNoThrow);
  boost::system::error_code ignored;
  connection.shutdown(tcp::socket::shutdown_send, ignored);
  connection.close(ignored);
}

namespace {

// How long one connection may take to send its request. Each connection is read on its own task,
// so one that sends nothing (a browser's speculative pre-connect) holds up no other.
constexpr auto kConnectionLimit = std::chrono::seconds(30);

// What a connection brought once judged: the callback, or the end of the wait with an error.
using Arrival = std::expected<Callback, std::string>;

// The listener and every connection still being read, closed together when the wait ends: the
// browser then sees its connection close without an answer. Touched on one strand only.
struct Served {
  explicit Served(tcp::acceptor acceptor) : listener(std::move(acceptor)) {}
  tcp::acceptor listener;
  std::vector<std::weak_ptr<tcp::socket>> connections;

  void close_all() {
    boost::system::error_code ignored;
    listener.close(ignored);
    for (const auto& weak : connections) {
      if (auto connection = weak.lock(); connection && connection->is_open()) {
        connection->shutdown(tcp::socket::shutdown_both, ignored);
        connection->close(ignored);
      }
    }
    connections.clear();
  }
};

asio::awaitable<void> serve_connection(std::shared_ptr<tcp::socket> connection,
                                       std::string expected_state, std::string base,
                                       rt::Sender<Arrival> arrivals) {
  auto reading = read_request(*connection);
  auto received = co_await rt::with_timeout(kConnectionLimit, std::move(reading));
  if (!received) {
    boost::system::error_code ignored;
    connection->close(ignored);
    co_return;
  }
  if (!*received) {
    auto reply = error_page_reply(kBadRequest);
    co_await write_reply(*connection, std::move(reply));
    co_return;
  }
  auto verdict = judge_callback_request(**received);
  if (auto* status = std::get_if<std::string_view>(&verdict)) {
    auto reply = error_page_reply(*status);
    co_await write_reply(*connection, std::move(reply));
    co_return;
  }
  auto& params = std::get<CallbackParams>(verdict);
  if (params.state != expected_state) {
    auto reply = redirect_reply(base, kConnectErrorQuery);
    co_await write_reply(*connection, std::move(reply));
    arrivals.send(std::unexpected(std::string(kStateMismatch)));
    co_return;
  }
  arrivals.send(Callback{std::move(*connection), std::move(params.code)});
}

asio::awaitable<void> accept_connections(std::shared_ptr<Served> served, std::string expected_state,
                                         std::string base, rt::Sender<Arrival> arrivals) {
  auto strand = co_await asio::this_coro::executor;
  for (;;) {
    auto [error, socket] = co_await served->listener.async_accept(kNoThrow);
    if (error) {
      arrivals.send(std::unexpected(error.message()));
      co_return;
    }
    auto connection = std::make_shared<tcp::socket>(std::move(socket));
    std::erase_if(served->connections, [](const auto& weak) { return weak.expired(); });
    served->connections.push_back(connection);
    auto serving = serve_connection(std::move(connection), expected_state, base, arrivals);
    asio::co_spawn(strand, std::move(serving), asio::detached);
  }
}

}  // namespace

asio::awaitable<std::expected<Callback, std::string>> await_callback(tcp::acceptor listener,
                                                                     std::string expected_state,
                                                                     std::string base) {
  auto strand = asio::make_strand(listener.get_executor());
  auto served = std::make_shared<Served>(std::move(listener));
  // However this wait ends (an arrival, or a cancellation by the sign-in's time limit), nothing
  // is listened to or read any more.
  struct CloseAtEnd {
    asio::strand<asio::any_io_executor> strand;
    std::shared_ptr<Served> served;
    ~CloseAtEnd() {
      asio::dispatch(strand, [served = served] { served->close_all(); });
    }
  } close_at_end{strand, served};

  auto [arrivals, arrived] = rt::channel<Arrival>();
  auto accepting =
      accept_connections(served, std::move(expected_state), std::move(base), std::move(arrivals));
  asio::co_spawn(strand, std::move(accepting), asio::detached);
  auto arrival = co_await arrived.receive();
  if (!arrival) co_return std::unexpected(std::string("the sign-in listener stopped"));
  co_return std::move(*arrival);
}

}  // namespace backend
