// The loopback listener of the browser sign-in: it waits for the browser to come back to
// "/callback" with the one-time code, answering every other request with the error page.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <expected>
#include <string>

namespace backend {

namespace asio = boost::asio;

// The browser's connection, still open and unanswered, and the code it brought.
struct Callback {
  asio::ip::tcp::socket connection;
  std::string code;
};

inline constexpr std::string_view kStateMismatch = "Sign-in state mismatch. Please try again.";

// A listener on 127.0.0.1 at a port the system chooses. Fails with
// "Could not start sign-in listener: " + the system's reason.
std::expected<asio::ip::tcp::acceptor, std::string> open_signin_listener(
    const asio::any_io_executor& executor);

// Serves every connection on its own task (each gets 30 s to send its request, then is closed
// unanswered) until a callback with both parameters arrives. Requests that
// are not a GET with a target get the 400 page, other paths or missing parameters the 404 page,
// and the listener waits on. A callback with the wrong state is sent to the return address with
// "connect_error=1" and ends the wait with kStateMismatch. Owns the listener; when the wait ends
// the listener and every connection still being read are closed.
asio::awaitable<std::expected<Callback, std::string>> await_callback(
    asio::ip::tcp::acceptor listener, std::string expected_state, std::string base);

// Writes a whole reply on the browser's connection, then shuts down its sending side and closes
// it. Failures are ignored: the browser may already have gone.
asio::awaitable<void> write_reply(asio::ip::tcp::socket& connection, std::string reply);

}  // namespace backend
