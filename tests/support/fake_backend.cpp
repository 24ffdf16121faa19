#include "support/fake_backend.h"

#include <fmt/core.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "net/streams.h"
#include "rt/channel.h"
#include "support/tls_test_certs.h"

namespace test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct HeldReply::State {
  std::mutex mutex;
  std::condition_variable requested_cv;
  bool requested = false;
  rt::Sender<Reply> sender;
  rt::Receiver<Reply> receiver;

  explicit State(std::pair<rt::Sender<Reply>, rt::Receiver<Reply>> channel)
      : sender(std::move(channel.first)), receiver(std::move(channel.second)) {}
};

bool HeldReply::wait_for_request(std::chrono::milliseconds limit) {
  std::unique_lock lock(state->mutex);
  return state->requested_cv.wait_for(lock, limit, [&] { return state->requested; });
}

void HeldReply::release(Reply reply) {
  state->sender.send(std::move(reply));
}

using Handler = std::function<Reply(const RecordedRequest&)>;
using Route = std::variant<Reply, Handler, StreamedReply, std::shared_ptr<HeldReply::State>>;

struct FakeBackend::Runner {
  asio::io_context io{1};
  std::thread thread;
};

struct FakeBackend::State {
  explicit State(asio::any_io_executor executor) : acceptor(executor) {}
  tcp::acceptor acceptor;
  std::optional<ssl::context> tls;
  std::string ca_pem;
  std::string address;  // empty: 127.0.0.1
  std::atomic<std::size_t> connections{0};

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::pair<std::string, std::string>, Route> routes;
  std::map<std::string, WebSocketRoute> websocket_routes;
  std::vector<RecordedRequest> log;
  std::size_t client_closes = 0;

  void record(RecordedRequest request) {
    {
      std::lock_guard lock(mutex);
      log.push_back(std::move(request));
    }
    changed.notify_all();
  }
  void count_client_close() {
    {
      std::lock_guard lock(mutex);
      ++client_closes;
    }
    changed.notify_all();
  }
};

struct WsSession::Impl {
  RecordedRequest upgrade;
  std::function<asio::awaitable<std::expected<net::WebSocketEvent, std::string>>()> receive;
  std::function<asio::awaitable<void>(bool binary, std::string data)> send;
  std::function<asio::awaitable<void>(std::uint16_t, std::string)> close;
};

const RecordedRequest& WsSession::upgrade_request() const {
  return impl_.upgrade;
}
asio::awaitable<std::expected<net::WebSocketEvent, std::string>> WsSession::receive() {
  return impl_.receive();
}
asio::awaitable<void> WsSession::send_text(std::string text) {
  return impl_.send(false, std::move(text));
}
asio::awaitable<void> WsSession::send_binary(std::string bytes) {
  return impl_.send(true, std::move(bytes));
}
asio::awaitable<void> WsSession::close(std::uint16_t code, std::string reason) {
  return impl_.close(code, std::move(reason));
}

namespace {

std::string path_of(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

// The reply to HEAD is the head the same GET would get, its Content-Length included, and no
// body, as real servers send it.
template <class Stream>
asio::awaitable<bool> write_reply(Stream& stream, const Reply& reply, unsigned version,
                                  bool keep_alive, bool head = false) {
  http::response<http::string_body> message;
  message.version(version);
  message.result(static_cast<unsigned>(reply.status));
  for (const auto& [name, value] : reply.headers.fields())
    message.insert(name, value);
  message.body() = reply.body;
  message.keep_alive(keep_alive);
  message.prepare_payload();
  if (head) {
    http::response_serializer<http::string_body> serializer(message);
    auto [error, n] = co_await http::async_write_header(stream, serializer, kTuple);
    co_return !error;
  }
  auto [error, n] = co_await http::async_write(stream, message, kTuple);
  co_return !error;
}

// Completes when the client closes its side (or the read fails).
template <class Stream>
asio::awaitable<void> watch_for_close(Stream& stream) {
  char scratch[512];
  for (;;) {
    auto [error, n] = co_await stream.async_read_some(asio::buffer(scratch), kTuple);
    if (error) co_return;
  }
}

template <class Stream>
asio::awaitable<bool> write_chunks(Stream& stream, const StreamedReply& reply, unsigned version) {
  http::response<http::empty_body> head;
  head.version(version);
  head.result(static_cast<unsigned>(reply.status));
  if (!reply.headers.contains("content-type"))
    head.set(http::field::content_type, "text/event-stream");
  for (const auto& [name, value] : reply.headers.fields())
    head.insert(name, value);
  head.chunked(true);
  head.keep_alive(false);
  http::response_serializer<http::empty_body> serializer(head);
  auto [head_error, n] = co_await http::async_write_header(stream, serializer, kTuple);
  if (head_error) co_return false;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (const auto& chunk : reply.chunks) {
    if (reply.delay.count() > 0) {
      timer.expires_after(reply.delay);
      auto [timer_error] = co_await timer.async_wait(kTuple);
      if (timer_error) co_return false;
    }
    auto [error, written] =
        co_await asio::async_write(stream, http::make_chunk(asio::buffer(chunk)), kTuple);
    if (error) co_return false;
  }
  if (reply.keep_open) {
    // Never ends by itself: only the client's close (seen by the watcher) ends the race.
    timer.expires_at(asio::steady_timer::time_point::max());
    co_await timer.async_wait(kTuple);
    co_return false;
  }
  auto [error, written] = co_await asio::async_write(stream, http::make_chunk_last(), kTuple);
  co_return !error;
}

template <class Stream>
asio::awaitable<void> serve_websocket(std::shared_ptr<FakeBackend::State> state, Stream stream,
                                      http::request<http::string_body> upgrade,
                                      RecordedRequest recorded, WebSocketRoute route) {
  auto socket = std::make_shared<websocket::stream<Stream>>(std::move(stream));
  if (!route.subprotocol.empty()) {
    socket->set_option(websocket::stream_base::decorator(
        [protocol = route.subprotocol](websocket::response_type& response) {
          response.set(http::field::sec_websocket_protocol, protocol);
        }));
  }
  auto [accept_error] = co_await socket->async_accept(upgrade, kTuple);
  if (accept_error) co_return;
  WsSession::Impl impl;
  impl.upgrade = std::move(recorded);
  auto buffer = std::make_shared<beast::flat_buffer>();
  impl.receive = [socket,
                  buffer]() -> asio::awaitable<std::expected<net::WebSocketEvent, std::string>> {
    auto [error, n] = co_await socket->async_read(*buffer, kTuple);
    if (error == websocket::error::closed) {
      auto reason = socket->reason();
      co_return net::WebSocketEvent(
          net::WebSocketClosed{static_cast<std::uint16_t>(reason.code),
                               std::string(reason.reason.data(), reason.reason.size())});
    }
    if (error) co_return std::unexpected(error.message());
    net::WebSocketMessage message{socket->got_binary(), beast::buffers_to_string(buffer->data())};
    buffer->consume(buffer->size());
    co_return net::WebSocketEvent(std::move(message));
  };
  impl.send = [socket](bool binary, std::string data) -> asio::awaitable<void> {
    socket->binary(binary);
    co_await socket->async_write(asio::buffer(data), kTuple);
  };
  impl.close = [socket](std::uint16_t code, std::string reason) -> asio::awaitable<void> {
    websocket::close_reason close_reason(static_cast<websocket::close_code>(code), reason);
    co_await socket->async_close(close_reason, kTuple);
  };
  WsSession session(impl);
  co_await route.handler(session);
}

template <class Stream>
asio::awaitable<void> serve(std::shared_ptr<FakeBackend::State> state, Stream stream) {
  const std::size_t connection = ++state->connections;
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(256u << 20);
    auto [read_error, n] = co_await http::async_read(stream, buffer, parser, kTuple);
    if (read_error) co_return;
    auto request = parser.release();
    RecordedRequest recorded;
    recorded.method = std::string(request.method_string());
    recorded.target = std::string(request.target());
    for (const auto& field : request) {
      recorded.headers.add(std::string(field.name_string()), std::string(field.value()));
    }
    recorded.body = request.body();
    recorded.connection = connection;
    state->record(recorded);
    auto path = path_of(recorded.target);

    if (websocket::is_upgrade(request)) {
      std::optional<WebSocketRoute> route;
      {
        std::lock_guard lock(state->mutex);
        if (auto it = state->websocket_routes.find(path); it != state->websocket_routes.end()) {
          route = it->second;
        }
      }
      if (route) {
        co_await serve_websocket(state, std::move(stream), std::move(request), std::move(recorded),
                                 std::move(*route));
        co_return;
      }
    }

    std::optional<Route> route;
    {
      std::lock_guard lock(state->mutex);
      if (auto it = state->routes.find({recorded.method, path}); it != state->routes.end()) {
        route = it->second;
      }
    }
    unsigned version = request.version();
    bool keep_alive = request.keep_alive();
    // Replies are named before being awaited on: g++ 12 destroys temporaries inside a
    // co_await expression twice.
    if (!route) {
      Reply missing{.status = 404, .body = "no route"};
      if (!co_await write_reply(stream, missing, version, keep_alive)) co_return;
    } else if (auto* reply = std::get_if<Reply>(&*route)) {
      const bool head = recorded.method == "HEAD";
      if (!co_await write_reply(stream, *reply, version, keep_alive, head)) co_return;
      if (reply->close_after) co_return;
    } else if (auto* handler = std::get_if<Handler>(&*route)) {
      Reply made = (*handler)(recorded);
      if (!co_await write_reply(stream, made, version, keep_alive)) co_return;
    } else if (auto* held = std::get_if<std::shared_ptr<HeldReply::State>>(&*route)) {
      {
        std::lock_guard lock((*held)->mutex);
        (*held)->requested = true;
      }
      (*held)->requested_cv.notify_all();
      auto released = co_await ((*held)->receiver.receive() || watch_for_close(stream));
      if (released.index() == 1) {
        state->count_client_close();
        co_return;
      }
      auto reply = std::get<0>(released);
      if (!reply || !co_await write_reply(stream, *reply, version, keep_alive)) co_return;
    } else {
      const auto& streamed = std::get<StreamedReply>(*route);
      auto outcome = co_await (write_chunks(stream, streamed, version) || watch_for_close(stream));
      if (outcome.index() == 1 || !std::get<0>(outcome)) state->count_client_close();
      co_return;
    }
    if (!keep_alive) co_return;
  }
}

asio::awaitable<void> accept_loop(std::shared_ptr<FakeBackend::State> state) {
  for (;;) {
    auto [error, socket] = co_await state->acceptor.async_accept(kTuple);
    if (error == asio::error::operation_aborted || !state->acceptor.is_open()) co_return;
    if (error) continue;
    beast::tcp_stream tcp_stream(std::move(socket));
    if (!state->tls) {
      asio::co_spawn(state->acceptor.get_executor(), serve(state, std::move(tcp_stream)),
                     asio::detached);
      continue;
    }
    auto handshake_and_serve = [](std::shared_ptr<FakeBackend::State> state,
                                  beast::tcp_stream tcp_stream) -> asio::awaitable<void> {
      ssl::stream<beast::tcp_stream> stream(std::move(tcp_stream), *state->tls);
      auto [error] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
      if (error) co_return;
      co_await serve(state, std::move(stream));
    };
    asio::co_spawn(state->acceptor.get_executor(),
                   handshake_and_serve(state, std::move(tcp_stream)), asio::detached);
  }
}

}  // namespace

FakeBackend::FakeBackend(Tls tls) : FakeBackend(tls, "") {}

FakeBackend::FakeBackend(Tls tls, std::string address)
    : runner_(std::make_unique<Runner>()),
      state_(std::make_shared<State>(runner_->io.get_executor())) {
  if (tls == Tls::on) {
    auto certificates = make_test_certificates();
    state_->ca_pem = certificates.ca_pem;
    state_->tls.emplace(ssl::context::tls_server);
    state_->tls->use_certificate_chain(asio::buffer(certificates.server_cert_pem));
    state_->tls->use_private_key(asio::buffer(certificates.server_key_pem), ssl::context::pem);
  }
  state_->address = std::move(address);
  tcp::endpoint endpoint(state_->address.empty() ? asio::ip::address_v4::loopback()
                                                 : asio::ip::make_address_v4(state_->address),
                         0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(asio::socket_base::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  asio::co_spawn(runner_->io, accept_loop(state_), asio::detached);
  runner_->thread = std::thread([io = &runner_->io] { io->run(); });
}

FakeBackend::~FakeBackend() {
  runner_->io.stop();
  runner_->thread.join();
  state_->acceptor.close();
  state_.reset();
  // Destroying the io context destroys the suspended connection tasks, which closes their
  // sockets: clients still reading see the connection end.
  runner_.reset();
}

std::uint16_t FakeBackend::port() const {
  return state_->acceptor.local_endpoint().port();
}

std::string FakeBackend::url(std::string_view path) const {
  if (!state_->address.empty()) {
    return fmt::format("{}://{}:{}{}", state_->tls ? "https" : "http", state_->address, port(),
                       path);
  }
  return state_->tls ? fmt::format("https://localhost:{}{}", port(), path)
                     : fmt::format("http://127.0.0.1:{}{}", port(), path);
}

std::string FakeBackend::ws_url(std::string_view path) const {
  if (!state_->address.empty()) {
    return fmt::format("{}://{}:{}{}", state_->tls ? "wss" : "ws", state_->address, port(), path);
  }
  return state_->tls ? fmt::format("wss://localhost:{}{}", port(), path)
                     : fmt::format("ws://127.0.0.1:{}{}", port(), path);
}

net::TlsOptions FakeBackend::tls_options() const {
  return net::TlsOptions{state_->ca_pem};
}
const std::string& FakeBackend::ca_pem() const {
  return state_->ca_pem;
}

void FakeBackend::on(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->routes.insert_or_assign({std::move(method), std::move(path)}, Route(std::move(reply)));
}

void FakeBackend::on(std::string method, std::string path,
                     std::function<Reply(const RecordedRequest&)> fn) {
  std::lock_guard lock(state_->mutex);
  state_->routes.insert_or_assign({std::move(method), std::move(path)}, Route(std::move(fn)));
}

void FakeBackend::on_stream(std::string method, std::string path, StreamedReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->routes.insert_or_assign({std::move(method), std::move(path)}, Route(std::move(reply)));
}

HeldReply FakeBackend::on_held(std::string method, std::string path) {
  HeldReply held{std::make_shared<HeldReply::State>(rt::channel<Reply>())};
  std::lock_guard lock(state_->mutex);
  state_->routes.insert_or_assign({std::move(method), std::move(path)}, Route(held.state));
  return held;
}

void FakeBackend::on_websocket(std::string path, WebSocketRoute route) {
  std::lock_guard lock(state_->mutex);
  state_->websocket_routes.insert_or_assign(std::move(path), std::move(route));
}

std::vector<RecordedRequest> FakeBackend::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

bool FakeBackend::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->log.size() >= count; });
}

std::size_t FakeBackend::client_closes() const {
  std::lock_guard lock(state_->mutex);
  return state_->client_closes;
}

bool FakeBackend::wait_for_client_close(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->client_closes > 0; });
}

}  // namespace test
