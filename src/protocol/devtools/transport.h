// One DevTools connection's byte channel: whole JSON messages in and out. Two kinds: a WebSocket
// to a browser's endpoint, and the pipe pair of a browser started with --remote-debugging-pipe
// (messages separated by NUL bytes).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace devtools {

class Transport {
 public:
  virtual ~Transport() = default;
  // The next whole message; an error text once the connection has ended or broken.
  virtual boost::asio::awaitable<std::expected<std::string, std::string>> read() = 0;
  // One message. Never cancelled by the connection, so a message is never cut in half.
  virtual boost::asio::awaitable<std::expected<void, std::string>> write(std::string message) = 0;
  // Ends the connection cleanly; a read in progress ends with an error soon after.
  virtual boost::asio::awaitable<void> close() = 0;
};

// Connects to a browser's DevTools WebSocket endpoint within `timeout`. The address is used as
// given: only loopback addresses are expected, and the network layer uses no proxy.
boost::asio::awaitable<std::expected<std::unique_ptr<Transport>, std::string>> connect_websocket(
    std::string url, std::chrono::steady_clock::duration timeout);

// Takes ownership of the two descriptors: `read_fd` carries the browser's messages to us,
// `write_fd` ours to it.
std::unique_ptr<Transport> pipe_transport(boost::asio::any_io_executor executor, int read_fd,
                                          int write_fd);

}  // namespace devtools
