/*
 * Plays the browser's end of a DevTools connection from a script, over pipes or a WebSocket. Both
 * serving loops pass each received text to DevToolsScript::handle(), which logs it, wakes waiting
 * tests and returns the script's answer; the loop sends its messages in order, then closes if
 * asked. When a loop ends it calls mark_client_closed(). The log and the closed flag are shared
 * with the test's thread under mutex_. Both loops hold the script by reference, so it must outlive
 * them.
 */
#include "support/devtools_peer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/fake_backend.h"

namespace test {

namespace asio = boost::asio;

std::string reply_to(const core::Json& command, core::Json result) {
  core::Json message = core::Json::object();
  message["id"] = command.at("id");
  message["result"] = std::move(result);
  if (command.contains("sessionId")) message["sessionId"] = command["sessionId"];
  return core::to_json_text(message);
}

std::string error_to(const core::Json& command, int code, std::string text) {
  core::Json message = core::Json::object();
  message["id"] = command.at("id");
  message["error"] = {{"code", code}, {"message", std::move(text)}};
  if (command.contains("sessionId")) message["sessionId"] = command["sessionId"];
  return core::to_json_text(message);
}

std::string event(std::string method, core::Json params, std::string session_id) {
  core::Json message = core::Json::object();
  message["method"] = std::move(method);
  message["params"] = std::move(params);
  if (!session_id.empty()) message["sessionId"] = std::move(session_id);
  return core::to_json_text(message);
}

PeerAnswer DevToolsScript::handle(const std::string& text) {
  auto parsed = core::parse_json(text);
  // Text that is not JSON is logged as a JSON string, so it still counts in wait_for_commands().
  core::Json command = parsed ? std::move(*parsed) : core::Json(text);
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(command);
  }
  changed_.notify_all();
  // Runs after the command is logged and the lock released: a client that has its reply can rely
  // on the log, and the script may call commands() without a deadlock. Without a script function
  // the answer is empty.
  return respond_ ? respond_(command) : PeerAnswer{};
}

std::vector<core::Json> DevToolsScript::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

bool DevToolsScript::wait_for_commands(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The count is the total since the start, not the number of new commands: after two commands,
  // waiting for the next one takes a count of 3. Returns false when the time runs out first.
  return changed_.wait_for(lock, limit, [&] { return commands_.size() >= count; });
}

void DevToolsScript::mark_client_closed() {
  {
    std::lock_guard lock(mutex_);
    client_closed_ = true;
  }
  changed_.notify_all();
}

bool DevToolsScript::wait_for_client_close(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The flag is never cleared, so a wait that begins after the close returns true at once.
  return changed_.wait_for(lock, limit, [&] { return client_closed_; });
}

namespace {

// One write may take only part of the bytes: if 6 of 10 go out, the next starts at byte 6 with 4
// left. An interrupted write is tried again; any other failure drops the rest without a report.
void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

PipePeer::PipePeer(DevToolsScript& script) : script_(script) {
  int to_peer[2], to_client[2];
  // Close-on-exec keeps these ends out of programs the test starts; an inherited copy of the
  // client's write end would hold back the end of file that serve() waits for.
  if (::pipe2(to_peer, O_CLOEXEC) != 0 || ::pipe2(to_client, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  peer_read_ = to_peer[0];
  client_write_ = to_peer[1];
  client_read_ = to_client[0];
  peer_write_ = to_client[1];
  // Started last, once the descriptors it reads and writes are set.
  thread_ = std::thread([this] { serve(); });
}

PipePeer::~PipePeer() {
  close();
  // The serving thread ends when the client's side of the command pipe is closed; a client
  // that was never handed out is closed here.
  if (client_write_ >= 0) ::close(std::exchange(client_write_, -1));
  if (client_read_ >= 0) ::close(std::exchange(client_read_, -1));
  // Waits until the client's write end is closed, so a transport that was handed out has to be
  // closed before the peer is destroyed. peer_read_ stays open until the thread that reads it has
  // ended.
  thread_.join();
  ::close(peer_read_);
}

std::unique_ptr<devtools::Transport> PipePeer::take_client_transport(
    asio::any_io_executor executor) {
  // Ownership of both descriptors passes to the transport; the -1 left behind keeps the destructor
  // from closing them again.
  return devtools::pipe_transport(std::move(executor), std::exchange(client_read_, -1),
                                  std::exchange(client_write_, -1));
}

void PipePeer::push(const std::string& message) {
  // The NUL ends the message. It is built with a length because a "\0" literal would count as an
  // empty string and add nothing.
  push_raw(message + std::string(1, '\0'));
}

void PipePeer::push_raw(const std::string& bytes) {
  // Held for the whole write, so that messages pushed by the test and answers from the serving
  // thread do not mix. After close() the bytes are dropped.
  std::lock_guard lock(write_mutex_);
  if (peer_write_ >= 0) write_all(peer_write_, bytes);
}

void PipePeer::close() {
  std::lock_guard lock(write_mutex_);
  // Closes only the peer's sending side, so serve() keeps logging commands until the client closes
  // its own. A second call finds -1 and does nothing.
  if (peer_write_ >= 0) ::close(std::exchange(peer_write_, -1));
}

void PipePeer::serve() {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(peer_read_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    // One read can bring several messages or part of one: with "a", NUL, "b", NUL, "c" in the
    // buffer, a and b are handled and c waits for more bytes.
    for (auto end = buffer.find('\0'); end != std::string::npos; end = buffer.find('\0')) {
      const std::string text = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      PeerAnswer answer = script_.handle(text);
      for (const auto& message : answer.messages)
        push(message);
      if (answer.close_after) close();
    }
  }
  script_.mark_client_closed();
}

void serve_devtools_websocket(FakeBackend& backend, std::string path, DevToolsScript& script) {
  backend.on_websocket(std::move(path),
                       {.handler = [&script](WsSession& session) -> asio::awaitable<void> {
                         for (;;) {
                           auto received = co_await session.receive();
                           if (!received) break;
                           auto* message = std::get_if<net::WebSocketMessage>(&*received);
                           if (message == nullptr) break;  // the client's close frame
                           PeerAnswer answer = script.handle(message->data);
                           for (auto& text : answer.messages)
                             co_await session.send_text(std::move(text));
                           if (answer.close_after) {
                             std::string reason = "bye";
                             co_await session.close(1000, std::move(reason));
                             break;
                           }
                         }
                         // Reached from each break above: the connection ended, the client sent
                         // its close frame, or the script asked for the close.
                         script.mark_client_closed();
                       }});
}

}  // namespace test
