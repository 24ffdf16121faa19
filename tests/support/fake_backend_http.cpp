// The fake backend's plain HTTP connections.
#include "support/fake_backend_serve.h"

namespace test::fake_backend {

boost::asio::awaitable<void> serve_plain(std::shared_ptr<FakeBackend::State> state,
                                         boost::beast::tcp_stream stream) {
  return serve(std::move(state), std::move(stream));
}

}  // namespace test::fake_backend
