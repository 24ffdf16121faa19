/*
 * Runs a tunnelling proxy as Asio coroutines on one io_context with one thread. accept_loop()
 * counts each connection and starts serve() for it; serve() reads the request head, records the
 * target, looks the host up in the routes and connects, after which two pump() coroutines copy
 * bytes, one in each direction. The test's thread reads the records and adds routes while the
 * proxy runs, so State's mutex guards them. A route affects only tunnels asked for after it was
 * added.
 */
#include "support/connect_proxy.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <mutex>
#include <sstream>
#include <thread>

namespace test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Operations awaited with this return their error code in a tuple and do not throw, so a closed
// connection is an ordinary way out of a loop.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct ConnectProxy::State {
  explicit State(asio::io_context& context) : io(context), acceptor(context) {}
  asio::io_context& io;
  tcp::acceptor acceptor;
  mutable std::mutex mutex;
  std::vector<Tunnel> tunnels;
  std::size_t connections = 0;
  std::map<std::string, std::string> routes;
};

// Kept apart from State: suspended coroutines belong to the io context and hold State by
// shared_ptr, so a State that owned the context would keep itself alive.
struct ConnectProxy::Runner {
  asio::io_context io;
  std::thread thread;
};

namespace {

asio::awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
  char buffer[16 * 1024];
  for (;;) {
    auto [read_error, n] = co_await from->async_read_some(asio::buffer(buffer), kTuple);
    if (read_error) break;
    auto [write_error, written] = co_await asio::async_write(*to, asio::buffer(buffer, n), kTuple);
    if (write_error) break;
  }
  boost::system::error_code ignored;
  // Passes the end of the stream on by shutting down only the sending side. The other direction
  // can go on, as when a client has finished sending but still reads the answer.
  to->shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> serve(std::shared_ptr<ConnectProxy::State> state,
                            std::shared_ptr<tcp::socket> client) {
  std::string head;
  char buffer[1024];
  // The head can arrive in pieces, so reading goes on until the blank line. The size limit stops a
  // head that never ends.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16 * 1024) {
    auto [error, n] = co_await client->async_read_some(asio::buffer(buffer), kTuple);
    if (error) co_return;
    head.append(buffer, n);
  }
  std::istringstream lines(head);
  std::string method, target, line, authorization;
  lines >> method >> target;
  // Drops the rest of the request line, so that the loop below starts at the first field.
  std::getline(lines, line);
  while (std::getline(lines, line) && line != "\r") {
    const std::string field = "Proxy-Authorization: ";
    if (line.rfind(field, 0) == 0) {
      // getline removes only the line feed, so the carriage return is cut off here.
      // "Proxy-Authorization: Basic abc" with its carriage return has 31 characters; 31 - 21 - 1
      // leaves the 9 of "Basic abc".
      authorization = line.substr(field.size(), line.size() - field.size() - 1);
    }
  }
  if (method != "CONNECT") {
    const std::string_view refused = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
    co_await asio::async_write(*client, asio::buffer(refused), kTuple);
    co_return;
  }
  {
    // Recorded before the connection is tried, so a tunnel that ends in 502 is listed too, under
    // the name asked for and not the routed address.
    std::lock_guard lock(state->mutex);
    state->tunnels.push_back({target, authorization});
  }
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:443" gives
  // "[::1]", then "::1" without the brackets.
  const auto colon = target.rfind(':');
  std::string host = target.substr(0, colon);
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  {
    std::lock_guard lock(state->mutex);
    if (auto routed = state->routes.find(host); routed != state->routes.end())
      host = routed->second;
  }
  tcp::resolver resolver(state->io);
  auto [resolve_error, addresses] =
      co_await resolver.async_resolve(host, target.substr(colon + 1), kTuple);
  auto upstream = std::make_shared<tcp::socket>(state->io);
  // A failed lookup skips the connection and takes the same 502 path as a failed connect.
  boost::system::error_code connect_error = resolve_error;
  if (!connect_error) {
    auto [error, endpoint] = co_await asio::async_connect(*upstream, addresses, kTuple);
    connect_error = error;
  }
  if (connect_error) {
    const std::string_view failed = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    co_await asio::async_write(*client, asio::buffer(failed), kTuple);
    co_return;
  }
  const std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";
  co_await asio::async_write(*client, asio::buffer(established), kTuple);
  asio::co_spawn(state->io, pump(upstream, client), asio::detached);
  co_await pump(client, upstream);
}

asio::awaitable<void> accept_loop(std::shared_ptr<ConnectProxy::State> state) {
  for (;;) {
    auto client = std::make_shared<tcp::socket>(state->io);
    auto [error] = co_await state->acceptor.async_accept(*client, kTuple);
    if (error) co_return;
    {
      std::lock_guard lock(state->mutex);
      ++state->connections;
    }
    asio::co_spawn(state->io, serve(state, std::move(client)), asio::detached);
  }
}

}  // namespace

ConnectProxy::ConnectProxy()
    : runner_(std::make_unique<Runner>()), state_(std::make_shared<State>(runner_->io)) {
  // Port 0 lets the system choose a free port, which port() reads back. The socket listens before
  // the constructor returns, so a client can connect at once.
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  asio::co_spawn(runner_->io, accept_loop(state_), asio::detached);
  runner_->thread = std::thread([io = &runner_->io] { io->run(); });
}

ConnectProxy::~ConnectProxy() {
  // The thread is stopped and joined first, so that nothing else uses the acceptor when it is
  // closed.
  runner_->io.stop();
  runner_->thread.join();
  state_->acceptor.close();
  state_.reset();
  // Destroying the io context destroys the suspended tunnels, which closes their sockets.
  runner_.reset();
}

std::uint16_t ConnectProxy::port() const {
  return state_->acceptor.local_endpoint().port();
}

std::string ConnectProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

std::vector<ConnectProxy::Tunnel> ConnectProxy::tunnels() const {
  std::lock_guard lock(state_->mutex);
  return state_->tunnels;
}

std::size_t ConnectProxy::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

void ConnectProxy::route(std::string name, std::string address) {
  std::lock_guard lock(state_->mutex);
  state_->routes.insert_or_assign(std::move(name), std::move(address));
}

}  // namespace test
