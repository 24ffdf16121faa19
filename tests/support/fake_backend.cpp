/*
 * Runs a scripted server on a single io thread while the test drives it from its own thread. The
 * constructor binds, listens and queues `accept_loop` before that thread starts, and the loop
 * hands accepted connections to the plain or TLS serve coroutine. The route setters and the
 * request readers meet the connections in the shared `State`, under its mutex. Teardown depends on
 * order: the io thread is joined first, then the state is let go, then the io context is
 * destroyed.
 */
#include "support/fake_backend.h"

#include <fmt/core.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <thread>

#include "rt/waiter.h"
#include "support/fake_backend_state.h"
#include "support/tls_test_certs.h"

// The connections are served in fake_backend_http.cpp, fake_backend_https.cpp,
// fake_backend_ws.cpp and fake_backend_wss.cpp.

namespace test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using fake_backend::kTuple;
using fake_backend::Route;

// The predicate is tested before the first wait, so a request that came before this call returns
// true at once.
bool HeldReply::wait_for_request(std::chrono::milliseconds limit) {
  std::unique_lock lock(state->mutex);
  return state->requested_cv.wait_for(lock, limit, [&] { return state->requested; });
}

// Copies of a `HeldReply` share one `State`, so any copy can send the reply into the channel made
// by `on_held`.
void HeldReply::release(Reply reply) {
  state->sender.send(std::move(reply));
}

// The hint of 1 tells Asio that one thread runs the context, which holds because the constructor
// starts a single thread. Calling `run()` from a second thread would break that promise.
struct FakeBackend::Runner {
  asio::io_context io{1};
  std::thread thread;
};

const RecordedRequest& WsSession::upgrade_request() const {
  return impl_.upgrade;
}
// These wrappers pass on the awaitable of the `Impl` without being coroutines themselves. `impl_`
// is a reference, so the `Impl` must outlive both the session and any operation still pending.
asio::awaitable<std::expected<net::WebSocketEvent, std::string>> WsSession::receive() {
  return impl_.receive();
}
asio::awaitable<void> WsSession::send_text(std::string text) {
  // The flag selects the message type: false sends text, true sends binary.
  return impl_.send(false, std::move(text));
}
asio::awaitable<void> WsSession::send_binary(std::string bytes) {
  return impl_.send(true, std::move(bytes));
}
asio::awaitable<void> WsSession::close(std::uint16_t code, std::string reason) {
  return impl_.close(code, std::move(reason));
}

namespace {

// Takes the pointer by value so that the coroutine's frame keeps the state alive while an accept
// is pending.
asio::awaitable<void> accept_loop(std::shared_ptr<FakeBackend::State> state) {
  for (;;) {
    auto [error, socket] = co_await state->acceptor.async_accept(kTuple);
    if (error == asio::error::operation_aborted || !state->acceptor.is_open()) co_return;
    // A failed accept, such as a client that reset before it was taken, costs that connection and
    // not the server.
    if (error) continue;
    beast::tcp_stream tcp_stream(std::move(socket));
    if (!state->tls) {
      // Detached, so the loop accepts the next client without waiting for this one to finish. The
      // state is copied, not moved, because the next round needs it.
      asio::co_spawn(state->acceptor.get_executor(),
                     fake_backend::serve_plain(state, std::move(tcp_stream)), asio::detached);
    } else {
      asio::co_spawn(state->acceptor.get_executor(),
                     fake_backend::serve_tls(state, std::move(tcp_stream)), asio::detached);
    }
  }
}

}  // namespace

FakeBackend::FakeBackend(Tls tls) : FakeBackend(tls, "") {}

// `runner_` is declared before `state_` in the class, and must stay so: the state is built on the
// runner's executor.
FakeBackend::FakeBackend(Tls tls, std::string address)
    : runner_(std::make_unique<Runner>()),
      state_(std::make_shared<State>(runner_->io.get_executor())) {
  // The TLS context has to be complete before connections are accepted, because `serve_tls`
  // dereferences it.
  if (tls == Tls::on) {
    auto certificates = make_test_certificates();
    state_->ca_pem = certificates.ca_pem;
    state_->tls.emplace(ssl::context::tls_server);
    state_->tls->use_certificate_chain(asio::buffer(certificates.server_cert_pem));
    state_->tls->use_private_key(asio::buffer(certificates.server_key_pem), ssl::context::pem);
  }
  state_->address = std::move(address);
  // Port 0 lets the system choose a free port, which `port()` reads back from the acceptor. The
  // address must be an IPv4 literal: a host name makes `make_address_v4` throw, at a point where
  // no thread is running yet.
  tcp::endpoint endpoint(state_->address.empty() ? asio::ip::address_v4::loopback()
                                                 : asio::ip::make_address_v4(state_->address),
                         0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(asio::socket_base::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  // Spawned before the thread starts, since `run()` returns at once when the context has no work.
  asio::co_spawn(runner_->io, accept_loop(state_), asio::detached);
  runner_->thread = std::thread([io = &runner_->io] { io->run(); });
}

FakeBackend::~FakeBackend() {
  // `stop()` does not interrupt a handler that is already running, so the join waits for it. After
  // the join the io thread no longer touches the state, and the rest can run here without the
  // mutex.
  runner_->io.stop();
  runner_->thread.join();
  // A held request's task may still wait on its reply's channel, which it holds itself: resumed
  // into the stopped context, it is destroyed with it, as the runtime does with its own.
  asio::use_service<rt::detail::ParkedWaiters>(runner_->io).abort_all();
  state_->acceptor.close();
  // Drops this object's reference only; suspended coroutines keep theirs until the context goes.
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

// Routes can be set while the server runs, hence the lock. `insert_or_assign` replaces an existing
// route, where a plain insert would keep the old one.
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

// The route and the returned handle share one state, which is how the test sees the request and
// how its reply reaches the connection.
HeldReply FakeBackend::on_held(std::string method, std::string path) {
  HeldReply held{std::make_shared<HeldReply::State>(rt::channel<Reply>())};
  std::lock_guard lock(state_->mutex);
  state_->routes.insert_or_assign({std::move(method), std::move(path)}, Route(held.state));
  return held;
}

void FakeBackend::on_async(std::string method, std::string path,
                           std::function<boost::asio::awaitable<Reply>(RecordedRequest)> fn) {
  std::lock_guard lock(state_->mutex);
  state_->routes.insert_or_assign({std::move(method), std::move(path)},
                                  Route(fake_backend::AsyncHandler(std::move(fn))));
}

// Kept apart from the HTTP routes and keyed by path alone, so one path can have both kinds.
void FakeBackend::on_websocket(std::string path, WebSocketRoute route) {
  std::lock_guard lock(state_->mutex);
  state_->websocket_routes.insert_or_assign(std::move(path), std::move(route));
}

// Returns a copy taken under the lock, so the result does not change as more requests arrive.
std::vector<RecordedRequest> FakeBackend::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

// `count` is a total since the server started, not since this call: after two requests, pass 3 to
// wait for the next one.
bool FakeBackend::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->log.size() >= count; });
}

std::size_t FakeBackend::client_closes() const {
  std::lock_guard lock(state_->mutex);
  return state_->client_closes;
}

// Also cumulative, so a close seen earlier satisfies it at once.
bool FakeBackend::wait_for_client_close(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->client_closes > 0; });
}

}  // namespace test
