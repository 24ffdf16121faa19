// The HTTP server half of the loopback listener.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <mutex>

#include "core/log.h"
#include "net/loopback.h"
#include "net/streams.h"
#include "rt/runtime.h"

namespace net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// Errors are returned beside the result, so a failed read or write does not throw out of the
// coroutine.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::uint64_t kBodyLimit = 1024 * 1024;
constexpr auto kConnectionTimeout = std::chrono::seconds(30);
}  // namespace

struct LoopbackHttpServer::State {
  // Shared by the server object, the accept loop and every connection, so it lives until the last
  // of them ends, even when the server is destroyed first.
  explicit State(asio::any_io_executor executor, Handler h)
      : acceptor(executor), handler(std::move(h)) {}
  tcp::acceptor acceptor;
  Handler handler;
  std::atomic<bool> stopped{false};
};

namespace {

asio::awaitable<void> respond(beast::tcp_stream& stream, ServerResponse response,
                              unsigned version) {
  http::response<http::string_body> message;
  message.version(version);
  message.result(static_cast<unsigned>(response.status));
  for (const auto& [name, value] : response.headers.fields())
    message.set(name, value);
  message.body() = std::move(response.body);
  // Tells the peer that the connection ends after this reply, as serve_connection closes it.
  // prepare_payload then sets the length from the body, so it has to follow the body's assignment.
  message.keep_alive(false);
  message.prepare_payload();
  co_await http::async_write(stream, message, kTuple);
}

asio::awaitable<void> serve_connection(std::shared_ptr<LoopbackHttpServer::State> state,
                                       tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  // Set once and not renewed: reading, the handler's run and writing the reply share these 30
  // seconds. The deadline does not interrupt the handler, but a reply begun after it fails.
  stream.expires_after(kConnectionTimeout);
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
  auto [error, n] = co_await http::async_read(stream, buffer, parser, kTuple);
  if (error) {
    // Not HTTP, too large or too slow: answer when the peer may still listen, then drop it.
    if (error != beast::error::timeout && error != asio::error::eof &&
        error != http::error::end_of_stream) {
      // Named first: g++ 12 destroys temporaries inside a co_await expression twice.
      ServerResponse bad_request{.status = 400, .body = "Bad Request"};
      // 11 is Beast's form of HTTP/1.1; a request that failed to parse may have no usable version
      // of its own.
      co_await respond(stream, std::move(bad_request), 11);
    }
  } else {
    const auto& message = parser.get();
    ServerRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
      // Uses add, not set, so repeated fields all reach the handler in the order received.
      request.headers.add(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = message.body();
    ServerResponse response;
    try {
      response = co_await state->handler(std::move(request));
    } catch (const std::exception& e) {
      core::log_error("net", "loopback handler failed: {}", e.what());
      // The reply is only stored here and sent after the block, because co_await is not allowed
      // inside a catch handler. The exception's text goes to the log and not to the peer.
      response = ServerResponse{.status = 500, .body = "Internal Server Error"};
    }
    const unsigned version = message.version();
    co_await respond(stream, std::move(response), version);
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
}

// Keeps a reference to runtime across its awaits, so the runtime must outlive the loop.
asio::awaitable<void> accept_loop(std::shared_ptr<LoopbackHttpServer::State> state,
                                  rt::Runtime& runtime) {
  while (!state->stopped) {
    // Each connection gets a strand of its own, so a slow handler that awaits does not hold up the
    // accepting of others. A stop just after the loop's check is still noticed: its close runs on
    // the acceptor's strand and aborts the pending accept.
    auto [error, socket] = co_await state->acceptor.async_accept(runtime.new_strand(), kTuple);
    if (error) {
      if (state->stopped || error == asio::error::operation_aborted) break;
      // Running out of descriptors and similar: the next accept may well work.
      continue;
    }
    // Taken before the socket is moved, since the order in which call arguments are evaluated is
    // not fixed.
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serve_connection(state, std::move(socket)), asio::detached);
  }
}

}  // namespace

std::expected<std::unique_ptr<LoopbackHttpServer>, NetError> LoopbackHttpServer::start(
    rt::Runtime& runtime, Handler handler) {
  auto strand = runtime.new_strand();
  auto state = std::make_shared<State>(strand, std::move(handler));
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  state->acceptor.open(endpoint.protocol(), ec);
  if (!ec) state->acceptor.bind(endpoint, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(NetError{NetErrorKind::connect_failed, ec.message(), false});
  auto port = state->acceptor.local_endpoint().port();
  // The acceptor already listens here, so a client may connect as soon as start returns. From now
  // on the acceptor is touched only on its strand.
  asio::co_spawn(strand, accept_loop(state, runtime), asio::detached);
  return std::unique_ptr<LoopbackHttpServer>(new LoopbackHttpServer(std::move(state), port));
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stop();
}

void LoopbackHttpServer::stop() {
  // The exchange lets only the first call go on, so the destructor may follow an explicit stop.
  if (state_->stopped.exchange(true)) return;
  // Closing is posted to the acceptor's strand because stop may be called from another thread. The
  // captured state keeps the acceptor alive until then. Connections already being served run to
  // their end.
  asio::post(state_->acceptor.get_executor(), [state = state_] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
  });
}

}  // namespace net
