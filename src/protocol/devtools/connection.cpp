/*
 * Runs a DevTools connection as two coroutines on one strand: a reader that hands each message to
 * a waiting command or to the subscribers, and a writer that drains a queue of outgoing text. A
 * call registers a one-shot sender under a fresh id, queues its message and waits; the reader
 * finds that sender by the reply's id. The tables, the queue's sender and the open flag sit in a
 * Core shared by the handle and both tasks, under one mutex. A failed read, a failed write and
 * close() all lead to Core::end, which empties them.
 */
#include "devtools/connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <map>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "devtools/message.h"
#include "rt/runtime.h"
#include "rt/time.h"

namespace devtools {

namespace asio = boost::asio;
using Reply = std::expected<core::Json, Error>;

namespace {
constexpr std::string_view kClosedText = "DevTools connection closed";
}  // namespace

// Both tasks hold this by shared_ptr, so it outlives the Connection: destroying the handle only
// calls end(), and the tasks then finish on their own.
struct Connection::Core {
  asio::any_io_executor strand;
  std::unique_ptr<Transport> transport;
  ConnectionOptions options;

  struct Subscriber {
    std::optional<std::string> session_id;
    rt::Sender<Event> sender;
  };

  std::mutex mutex;  // guards everything below; never held across an await
  bool open = true;
  // Incremented before use, so the first command gets id 1.
  std::int64_t next_id = 0;
  std::map<std::int64_t, rt::OneshotSender<Reply>> pending;
  std::vector<Subscriber> subscribers;
  // Optional so that end() can drop the sender while the Core itself lives on.
  std::optional<rt::Sender<std::string>> outgoing;

  // Ends the connection once: waiting commands get nothing (their receivers read `closed`),
  // subscriptions end, and the writer, finding its queue closed, closes the transport.
  void end() {
    // Swapped out under the lock but destroyed after it is released, so whatever a sender's
    // destruction wakes does not run with the mutex held. A second call swaps empty containers and
    // changes nothing.
    std::map<std::int64_t, rt::OneshotSender<Reply>> dropped_pending;
    std::vector<Subscriber> dropped_subscribers;
    std::optional<rt::Sender<std::string>> dropped_outgoing;
    {
      std::lock_guard lock(mutex);
      open = false;
      dropped_pending.swap(pending);
      dropped_subscribers.swap(subscribers);
      dropped_outgoing.swap(outgoing);
    }
  }

  void answer(std::int64_t id, Reply reply) {
    std::optional<rt::OneshotSender<Reply>> sender;
    {
      std::lock_guard lock(mutex);
      auto it = pending.find(id);
      if (it == pending.end()) return;  // a command that timed out before its reply came
      // Taken out of the table under the lock but sent after it. With the entry erased, a second
      // reply with the same id is dropped.
      sender.emplace(std::move(it->second));
      pending.erase(it);
    }
    sender->send(std::move(reply));
  }

  void publish(const Event& event) {
    std::lock_guard lock(mutex);
    // The predicate returns true to remove. A subscriber for session "A" is kept but skipped when
    // the event comes from "B"; one without a session id gets both.
    std::erase_if(subscribers, [&](Subscriber& subscriber) {
      if (subscriber.session_id && *subscriber.session_id != event.session_id) return false;
      return !subscriber.sender.send(event);  // a receiver that went away unsubscribes
    });
  }

  void dispatch(const std::string& text) {
    auto incoming = read_message(text);
    if (auto* reply = std::get_if<CommandReply>(&incoming)) {
      answer(reply->id, std::move(reply->result));
    } else if (auto* event = std::get_if<Event>(&incoming)) {
      publish(*event);
    } else if (!std::get<Unreadable>(incoming).json_object) {
      // An object that is neither reply nor event is passed over without a log line.
      core::log_error("devtools", "Dropped a message that is not a JSON object ({} bytes)",
                      text.size());
    }
  }
};

namespace {

// Dispatches in arrival order until the first failed read, then ends the connection so that
// waiting commands need not sit out their time-outs.
asio::awaitable<void> read_loop(std::shared_ptr<Connection::Core> core) {
  for (;;) {
    auto message = co_await core->transport->read();
    if (!message) break;
    core->dispatch(*message);
  }
  core->end();
}

// Being the one place that writes, this keeps messages whole and in the order they were queued.
// The transport is closed here, after the last write has returned, and that makes a read still in
// progress fail, which lets read_loop finish too.
asio::awaitable<void> write_loop(std::shared_ptr<Connection::Core> core,
                                 rt::Receiver<std::string> outgoing) {
  while (auto message = co_await outgoing.receive()) {
    auto written = co_await core->transport->write(std::move(*message));
    if (!written) break;
  }
  core->end();
  co_await core->transport->close();
}

// Nobody awaits these tasks, so an exception that escapes one is logged here.
void spawn_on(asio::any_io_executor strand, asio::awaitable<void> task) {
  asio::co_spawn(strand, std::move(task), [](std::exception_ptr error) {
    if (error) rt::detail::log_task_failure(error);
  });
}

}  // namespace

Connection::Connection(std::shared_ptr<Core> core) : core_(std::move(core)) {}

Connection::~Connection() {
  close();
}

std::shared_ptr<Connection> Connection::start(asio::any_io_executor executor,
                                              std::unique_ptr<Transport> transport,
                                              ConnectionOptions options) {
  auto core = std::make_shared<Core>();
  // The strand keeps the two tasks from running at the same moment, even when the executor has
  // several threads.
  core->strand = asio::make_strand(executor);
  core->transport = std::move(transport);
  core->options = options;
  auto [sender, receiver] = rt::channel<std::string>();
  // The sender must be in place before the handle is given out, since call() treats an empty one
  // as a closed connection.
  core->outgoing.emplace(std::move(sender));
  spawn_on(core->strand, read_loop(core));
  spawn_on(core->strand, write_loop(core, std::move(receiver)));
  return std::make_shared<Connection>(std::move(core));
}

asio::awaitable<std::expected<std::shared_ptr<Connection>, Error>> Connection::connect_websocket(
    std::string url, std::chrono::steady_clock::duration timeout, ConnectionOptions options) {
  auto transport = co_await devtools::connect_websocket(std::move(url), timeout);
  if (!transport) {
    // The network layer's text for a connection that ran out of time.
    const bool timed_out = transport.error() == "request timed out";
    co_return std::unexpected(Error{timed_out ? ErrorKind::timed_out : ErrorKind::transport, 0,
                                    std::move(transport.error())});
  }
  // The tasks will run on the executor of the coroutine that awaits this.
  auto executor = co_await asio::this_coro::executor;
  co_return start(executor, std::move(*transport), options);
}

asio::awaitable<Reply> Connection::call(
    std::string method, core::Json params, std::string session_id,
    std::optional<std::chrono::steady_clock::duration> timeout) {
  // This copy keeps the Core alive across the wait below, even if the Connection is destroyed
  // meanwhile.
  auto core = core_;
  auto [sender, receiver] = rt::oneshot<Reply>();
  std::int64_t id = 0;
  {
    std::lock_guard lock(core->mutex);
    if (!core->open || !core->outgoing) {
      co_return std::unexpected(Error{ErrorKind::closed, 0, std::string(kClosedText)});
    }
    id = ++core->next_id;
    // Registered under the same lock as the open check and before the message is queued: a reply
    // cannot arrive ahead of its entry, and end() cannot slip in between and leave an entry that
    // nothing would drop.
    core->pending.emplace(id, std::move(sender));
    core::Json message = core::Json::object();
    message["id"] = id;
    message["method"] = method;
    message["params"] = std::move(params);
    // An empty session id means the browser itself, which is addressed by leaving the key out.
    if (!session_id.empty()) message["sessionId"] = session_id;
    core->outgoing->send(core::to_json_text(message));
  }
  // The clock starts once the message is queued, so time spent waiting for the writer counts too.
  const auto limit = timeout.value_or(core->options.command_timeout);
  auto waiting = receiver.receive();
  auto reply = co_await rt::with_timeout(limit, std::move(waiting));
  // Two layers: an empty outer value means the time ran out, an empty inner one that end() dropped
  // the sender. After a time-out the entry is erased here, or it would stay until the connection
  // ends.
  if (!reply) {
    {
      std::lock_guard lock(core->mutex);
      core->pending.erase(id);
    }
    co_return std::unexpected(
        Error{ErrorKind::timed_out, 0, fmt::format("DevTools command {} timed out", method)});
  }
  if (!*reply) co_return std::unexpected(Error{ErrorKind::closed, 0, std::string(kClosedText)});
  co_return std::move(**reply);
}

rt::Receiver<Event> Connection::subscribe(std::optional<std::string> session_id) {
  auto [sender, receiver] = rt::channel<Event>();
  std::lock_guard lock(core_->mutex);
  // On an ended connection the sender is not stored and dies on return, so the caller gets a
  // channel that has already ended.
  if (core_->open) core_->subscribers.push_back({std::move(session_id), std::move(sender)});
  return std::move(receiver);
}

bool Connection::is_open() const {
  std::lock_guard lock(core_->mutex);
  return core_->open;
}

void Connection::close() {
  if (core_) core_->end();
}

asio::awaitable<std::expected<Session, Error>> attach_to_target(
    std::shared_ptr<Connection> connection, std::string target_id) {
  core::Json params = core::Json::object();
  params["targetId"] = target_id;
  // Without this the browser would wrap the session's messages in other commands and events
  // instead of tagging them with a session id.
  params["flatten"] = true;
  // Every argument named: g++ 12 may destroy a temporary made in a co_await expression twice.
  std::string method = "Target.attachToTarget";
  std::string no_session;
  auto reply = co_await connection->call(std::move(method), std::move(params),
                                         std::move(no_session), std::nullopt);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto id = reply->find("sessionId");
  // A Session with an empty id would send its commands to the browser itself, so a reply without a
  // string id is refused.
  if (id == reply->end() || !id->is_string()) {
    co_return std::unexpected(
        Error{ErrorKind::transport, 0, "Target.attachToTarget answered no session id"});
  }
  co_return Session(std::move(connection), id->get<std::string>());
}

asio::awaitable<std::expected<Session, Error>> attach_to_browser(
    std::shared_ptr<Connection> connection) {
  std::string method = "Target.attachToBrowserTarget";
  core::Json no_params = core::Json::object();
  std::string no_session;
  auto reply = co_await connection->call(std::move(method), std::move(no_params),
                                         std::move(no_session), std::nullopt);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto id = reply->find("sessionId");
  if (id == reply->end() || !id->is_string()) {
    co_return std::unexpected(
        Error{ErrorKind::transport, 0, "Target.attachToBrowserTarget answered no session id"});
  }
  co_return Session(std::move(connection), id->get<std::string>());
}

asio::awaitable<void> detach(Session session) {
  if (!session.connection()->is_open()) co_return;
  core::Json params = core::Json::object();
  // The session to drop is named in the params; the message itself goes to the browser, with no
  // session id of its own.
  params["sessionId"] = session.id();
  (void)co_await session.connection()->call("Target.detachFromTarget", std::move(params));
}

}  // namespace devtools
