// A DevTools protocol client: one connection to a browser, commands matched to their replies by
// request id, flat sessions (every message of an attached target travels on the one connection,
// tagged with its session id), events handed to subscribers, a time-out on every command, and a
// clean close when the last owner lets go.
//
// It knows the protocol, not the browser: which commands to send is the caller's business.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "devtools/error.h"
#include "devtools/message.h"
#include "devtools/transport.h"
#include "rt/channel.h"

namespace devtools {

struct ConnectionOptions {
  // How long a command waits for its reply unless the caller says otherwise.
  std::chrono::steady_clock::duration command_timeout = std::chrono::seconds(15);
};

class Connection {
 public:
  struct Core;

  // Starts serving `transport` on `executor`: one task reads, one writes.
  static std::shared_ptr<Connection> start(boost::asio::any_io_executor executor,
                                           std::unique_ptr<Transport> transport,
                                           ConnectionOptions options = {});
  // connect_websocket, then start.
  static boost::asio::awaitable<std::expected<std::shared_ptr<Connection>, Error>>
  connect_websocket(std::string url, std::chrono::steady_clock::duration timeout,
                    ConnectionOptions options);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closes the connection: commands still waiting end with a `closed` error, subscriptions end.
  ~Connection();

  // Sends one command (to the browser, or to the target of `session_id`) and gives the reply's
  // "result" object, or the error. `timeout` none means the connection's default.
  boost::asio::awaitable<std::expected<core::Json, Error>> call(
      std::string method, core::Json params = core::Json::object(), std::string session_id = {},
      std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt);

  // Every event from now on (only those of `session_id` when given), in arrival order. The
  // channel ends when the connection does; dropping the receiver unsubscribes.
  rt::Receiver<Event> subscribe(std::optional<std::string> session_id = std::nullopt);

  // False once the connection has ended, for whatever reason.
  bool is_open() const;
  // Ends the connection now (also done by the destructor).
  void close();

  explicit Connection(std::shared_ptr<Core> core);

 private:
  std::shared_ptr<Core> core_;
};

// One flat session: commands to one attached target over a shared connection. Holding a session
// keeps its connection open.
class Session {
 public:
  Session(std::shared_ptr<Connection> connection, std::string id)
      : connection_(std::move(connection)), id_(std::move(id)) {}

  const std::string& id() const { return id_; }
  const std::shared_ptr<Connection>& connection() const { return connection_; }

  boost::asio::awaitable<std::expected<core::Json, Error>> call(
      std::string method, core::Json params = core::Json::object(),
      std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt) {
    return connection_->call(std::move(method), std::move(params), id_, timeout);
  }
  rt::Receiver<Event> subscribe() { return connection_->subscribe(id_); }

 private:
  std::shared_ptr<Connection> connection_;
  std::string id_;
};

// Target.attachToTarget with flatten: a session on one target (a tab).
boost::asio::awaitable<std::expected<Session, Error>> attach_to_target(
    std::shared_ptr<Connection> connection, std::string target_id);
// Target.attachToBrowserTarget: a session of our own on the browser, so that several clients
// sharing one connection each get their own target discovery and their own detach.
boost::asio::awaitable<std::expected<Session, Error>> attach_to_browser(
    std::shared_ptr<Connection> connection);
// Target.detachFromTarget on the root of the session's connection; errors are dropped.
boost::asio::awaitable<void> detach(Session session);

}  // namespace devtools
