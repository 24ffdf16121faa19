#include "net/loopback.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Makes an await give the error code as the first element of a tuple instead of throwing it.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct TcpConnection::Impl {
  explicit Impl(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
};

TcpConnection::TcpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpConnection::TcpConnection(TcpConnection&&) noexcept = default;
TcpConnection& TcpConnection::operator=(TcpConnection&&) noexcept = default;
TcpConnection::~TcpConnection() {
  if (impl_) close();
}

asio::awaitable<std::expected<std::string, NetError>> TcpConnection::read_some(std::size_t max) {
  // At least one byte is asked for: a read into an empty buffer would end at once with 0 bytes and
  // look like the peer's close.
  std::string data(std::max<std::size_t>(max, 1), '\0');
  auto [error, n] = co_await impl_->socket.async_read_some(asio::buffer(data), kTuple);
  if (error == asio::error::eof) co_return std::string();
  if (error) co_return std::unexpected(detail::from_error_code(error, false));
  data.resize(n);
  co_return data;
}

// Taking bytes by value keeps them in the coroutine frame, where the buffer stays valid until the
// whole write is done.
asio::awaitable<std::expected<void, NetError>> TcpConnection::write_all(std::string bytes) {
  auto [error, n] = co_await asio::async_write(impl_->socket, asio::buffer(bytes), kTuple);
  if (error) co_return std::unexpected(detail::from_error_code(error, false));
  co_return std::expected<void, NetError>();
}

void TcpConnection::close() {
  boost::system::error_code ignored;
  // Makes a second close, such as the destructor's after an explicit one, do nothing.
  if (!impl_->socket.is_open()) return;
  impl_->socket.shutdown(tcp::socket::shutdown_both, ignored);
  impl_->socket.close(ignored);
}

struct LoopbackListener::Impl {
  explicit Impl(asio::any_io_executor executor) : acceptor(std::move(executor)) {}
  tcp::acceptor acceptor;
};

LoopbackListener::LoopbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackListener::LoopbackListener(LoopbackListener&&) noexcept = default;
LoopbackListener& LoopbackListener::operator=(LoopbackListener&&) noexcept = default;
LoopbackListener::~LoopbackListener() {
  if (impl_) close();
}

std::expected<LoopbackListener, NetError> LoopbackListener::open(asio::any_io_executor executor) {
  auto impl = std::make_unique<Impl>(std::move(executor));
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec keeps the first failure.
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(NetError{NetErrorKind::connect_failed, ec.message(), false});
  return LoopbackListener(std::move(impl));
}

std::uint16_t LoopbackListener::port() const {
  boost::system::error_code ec;
  // Once the listener is closed the lookup fails and the port reads as 0.
  return impl_->acceptor.local_endpoint(ec).port();
}

asio::awaitable<std::expected<TcpConnection, NetError>> LoopbackListener::accept() {
  auto [error, socket] = co_await impl_->acceptor.async_accept(kTuple);
  if (error) co_return std::unexpected(detail::from_error_code(error, false));
  co_return TcpConnection(std::make_unique<TcpConnection::Impl>(std::move(socket)));
}

void LoopbackListener::close() {
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

}  // namespace net
