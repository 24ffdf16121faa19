// A scripted DevTools peer for tests of the protocol client: it plays the browser's side of one
// connection, over a pipe pair (as a browser started with --remote-debugging-pipe) or over a
// WebSocket route of FakeBackend. Each command the client sends is logged and handed to the
// script, which answers with any messages (a reply, events, nothing at all).
//
//   test::DevToolsScript script([](const core::Json& command) {
//     return test::PeerAnswer{{test::reply_to(command, {{"ok", true}})}};
//   });
//   test::PipePeer peer(script);
//   auto connection = devtools::Connection::start(executor, peer.take_client_transport(executor));
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "devtools/transport.h"

namespace test {

class FakeBackend;

struct PeerAnswer {
  std::vector<std::string> messages;  // sent in order
  bool close_after = false;           // then the peer ends the connection
};

// {"id": <the command's id>, "result": result} (with its sessionId when the command had one).
std::string reply_to(const core::Json& command, core::Json result = core::Json::object());
// {"id": ..., "error": {"code": code, "message": message}}.
std::string error_to(const core::Json& command, int code, std::string message);
// {"method": method, "params": params} (with "sessionId" when given).
std::string event(std::string method, core::Json params, std::string session_id = {});

// The script and the log of what the client sent; shared by both kinds of peer.
class DevToolsScript {
 public:
  using Respond = std::function<PeerAnswer(const core::Json& command)>;
  explicit DevToolsScript(Respond respond) : respond_(std::move(respond)) {}

  PeerAnswer handle(const std::string& text);
  // Every command received so far, parsed.
  std::vector<core::Json> commands() const;
  // Blocks until `count` commands arrived or `limit` passed.
  bool wait_for_commands(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  void mark_client_closed();
  // Blocks until the client ended the connection or `limit` passed.
  bool wait_for_client_close(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  Respond respond_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<core::Json> commands_;
  bool client_closed_ = false;
};

// The peer over two pipes, served by its own thread.
class PipePeer {
 public:
  explicit PipePeer(DevToolsScript& script);
  ~PipePeer();
  PipePeer(const PipePeer&) = delete;
  PipePeer& operator=(const PipePeer&) = delete;

  // The client's side (once).
  std::unique_ptr<devtools::Transport> take_client_transport(boost::asio::any_io_executor executor);
  // Sends a message unasked (an event).
  void push(const std::string& message);
  // Writes bytes as they are (NUL separators included by the caller).
  void push_raw(const std::string& bytes);
  // Ends the connection from the browser's side.
  void close();

 private:
  void serve();
  DevToolsScript& script_;
  int client_read_ = -1, client_write_ = -1;  // handed to the client
  int peer_read_ = -1, peer_write_ = -1;
  std::mutex write_mutex_;
  std::thread thread_;
};

// Serves the script on `backend` at `path` (a WebSocket route); the client connects to
// backend.ws_url(path).
void serve_devtools_websocket(FakeBackend& backend, std::string path, DevToolsScript& script);

}  // namespace test
