// The fake backend's WebSocket sessions on TLS connections.
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "support/fake_backend_websocket.h"

namespace test::fake_backend {

// The overload serve picks for a TLS stream. The Beast header websocket/ssl.hpp included above
// supplies the teardown that closing a WebSocket over TLS needs, so it has to stay.
boost::asio::awaitable<void> serve_websocket(std::shared_ptr<FakeBackend::State> state,
                                             TlsStream stream, Upgrade upgrade,
                                             RecordedRequest recorded, WebSocketRoute route) {
  return serve_websocket_on(std::move(state), std::move(stream), std::move(upgrade),
                            std::move(recorded), std::move(route));
}

}  // namespace test::fake_backend
