#include <signal.h>
#include <unistd.h>

#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "devtools/transport.h"

namespace devtools {
namespace {

namespace asio = boost::asio;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Each message ends with one NUL byte, in both directions.
class PipeTransport final : public Transport {
 public:
  PipeTransport(asio::any_io_executor executor, int read_fd, int write_fd)
      : in_(executor, read_fd), out_(executor, write_fd) {}

  asio::awaitable<std::expected<std::string, std::string>> read() override {
    auto [error, size] =
        co_await asio::async_read_until(in_, asio::dynamic_buffer(buffer_), '\0', kTuple);
    if (error) {
      if (error == asio::error::eof)
        co_return std::unexpected(std::string("the browser closed the pipe"));
      co_return std::unexpected(error.message());
    }
    std::string message = buffer_.substr(0, size - 1);
    buffer_.erase(0, size);
    co_return message;
  }

  asio::awaitable<std::expected<void, std::string>> write(std::string message) override {
    message.push_back('\0');
    auto [error, written] = co_await asio::async_write(out_, asio::buffer(message), kTuple);
    if (error) co_return std::unexpected(error.message());
    co_return std::expected<void, std::string>();
  }

  asio::awaitable<void> close() override {
    // Closing our end of the command pipe tells the browser we are gone; the reply pipe is
    // closed too so that a read waiting on it ends now.
    boost::system::error_code ignored;
    out_.close(ignored);
    in_.close(ignored);
    co_return;
  }

 private:
  asio::posix::stream_descriptor in_;
  asio::posix::stream_descriptor out_;
  std::string buffer_;
};

}  // namespace

std::unique_ptr<Transport> pipe_transport(asio::any_io_executor executor, int read_fd,
                                          int write_fd) {
  // A write to a browser that has gone must fail with EPIPE, not end this program.
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
  return std::make_unique<PipeTransport>(std::move(executor), read_fd, write_fd);
}

}  // namespace devtools
