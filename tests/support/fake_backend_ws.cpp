// The fake backend's WebSocket sessions on plain connections.
#include "support/fake_backend_websocket.h"

namespace test::fake_backend {

// The overload serve picks for a plain stream. It is no coroutine itself: it moves its arguments
// into the one it returns, which runs once awaited.
boost::asio::awaitable<void> serve_websocket(std::shared_ptr<FakeBackend::State> state,
                                             boost::beast::tcp_stream stream, Upgrade upgrade,
                                             RecordedRequest recorded, WebSocketRoute route) {
  return serve_websocket_on(std::move(state), std::move(stream), std::move(upgrade),
                            std::move(recorded), std::move(route));
}

}  // namespace test::fake_backend
