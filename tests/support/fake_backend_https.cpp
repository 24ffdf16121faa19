// The fake backend's TLS connections: the handshake, then HTTP as on a plain connection.
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "support/fake_backend_serve.h"

namespace test::fake_backend {

boost::asio::awaitable<void> serve_tls(std::shared_ptr<FakeBackend::State> state,
                                       boost::beast::tcp_stream tcp_stream) {
  TlsStream stream(std::move(tcp_stream), *state->tls);
  auto [error] = co_await stream.async_handshake(boost::asio::ssl::stream_base::server, kTuple);
  if (error) co_return;
  co_await serve(std::move(state), std::move(stream));
}

}  // namespace test::fake_backend
