/*
 * Drives a devtools::Connection against a scripted peer, running the same cases over a pipe and
 * over a WebSocket. A case opens a connection through the fixture, sends commands or subscribes,
 * usually inside a coroutine run to its end on the fixture's runtime, and then checks what the
 * caller got and, where it matters, what the script recorded. browser_like chooses the answer by
 * method name, so a case picks the peer's behaviour by the method it sends. The last test stands
 * outside the fixture and pushes raw bytes down the pipe to check how messages are cut apart.
 */
#include "devtools/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include <optional>
#include <set>

#include "rt/channel.h"
#include "rt/runtime.h"
#include "support/devtools_peer.h"
#include "support/fake_backend.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using core::Json;
using devtools::ErrorKind;

enum class Wire { pipe, websocket };

// GoogleTest appends this to the test name, so it has to be alphanumeric and different for each
// parameter.
std::string wire_name(const ::testing::TestParamInfo<Wire>& info) {
  return info.param == Wire::pipe ? "Pipe" : "WebSocket";
}

// Answers most commands at once with {"echo": method}; a few are scripted for the cases below.
test::PeerAnswer browser_like(const Json& command) {
  const std::string method = command.value("method", "");
  // With neither a message nor a close, the call can end only by its time-out or by the connection
  // closing.
  if (method == "Silent.never") return {};
  // The session id is built from the target id, so T7 gives S-T7 and a case can tell that its own
  // target was attached.
  if (method == "Target.attachToTarget") {
    return {
        {test::reply_to(command, {{"sessionId", "S-" + command["params"].value("targetId", "")}})}};
  }
  if (method == "Target.attachToBrowserTarget") {
    return {{test::reply_to(command, {{"sessionId", "B1"}})}};
  }
  if (method == "Fail.please")
    return {{test::error_to(command, -32000, "No target with given id found")}};
  if (method == "Page.enable") {
    // The reply, then two events of that session and one of the browser.
    const std::string session = command.value("sessionId", "");
    // FlatSessionsTagCommandsAndFilterEvents depends on this order and on n: a subscriber to the
    // session sees 1 and 3, a subscriber to the whole connection sees 1, 2 and 3.
    return {{test::reply_to(command), test::event("Page.frameNavigated", {{"n", 1}}, session),
             test::event("Target.targetCreated", {{"n", 2}}),
             test::event("Page.loadEventFired", {{"n", 3}}, session)}};
  }
  if (method == "Fail.oddly") {
    // An error whose members have other types than the protocol's.
    const Json reply = {{"id", command.at("id")}, {"error", {{"code", "-32000"}, {"message", 5}}}};
    return {{reply.dump()}};
  }
  // No messages, and the flag makes the peer close the connection instead.
  if (method == "Bye.now") return {{}, true};
  return {{test::reply_to(command, {{"echo", method}})}};
}

class ConnectionTest : public ::testing::TestWithParam<Wire> {
 protected:
  ConnectionTest() : script_(browser_like) {}

  // Blocks the test thread until the coroutine has finished, so the checks after it can be plain
  // sequential code.
  template <class T>
  T run(asio::awaitable<T> task) {
    return rt::block_on(runtime_, std::move(task));
  }

  // Gives null if the WebSocket could not be connected, after recording the failure, which is why
  // each case asserts the pointer before using it.
  std::shared_ptr<devtools::Connection> open(devtools::ConnectionOptions options = {}) {
    if (GetParam() == Wire::pipe) {
      pipe_.emplace(script_);
      return devtools::Connection::start(
          runtime_.io_executor(), pipe_->take_client_transport(runtime_.io_executor()), options);
    }
    backend_.emplace();
    // The path has to be served before the client connects to it below.
    test::serve_devtools_websocket(*backend_, "/devtools/browser/x", script_);
    const std::string url = backend_->ws_url("/devtools/browser/x");
    auto connected = run(devtools::Connection::connect_websocket(url, 5s, options));
    EXPECT_TRUE(connected) << connected.error().display();
    return connected ? *connected : nullptr;
  }

  // Members are destroyed in reverse order, so both peers go before the script they were given,
  // and the runtime goes last.
  rt::Runtime runtime_{{.io_threads = 2, .blocking_threads = 1}};
  test::DevToolsScript script_;
  // open() fills either this or pipe_, depending on the parameter; the other stays empty.
  std::optional<test::FakeBackend> backend_;
  std::optional<test::PipePeer> pipe_;
};

TEST_P(ConnectionTest, ConcurrentCommandsEachGetTheirOwnReply) {
  auto connection = open();
  ASSERT_TRUE(connection);
  // Forty commands in flight at once from separate tasks: every reply must find its caller.
  std::vector<std::string> methods;
  for (int i = 0; i < 40; ++i)
    methods.push_back(fmt::format("Domain.method{}", i));
  // The closure is named because the coroutine reads its captures through it, so it must live
  // until run() returns.
  auto many = [&]() -> asio::awaitable<std::vector<std::string>> {
    // One slot per task, sized beforehand: tasks on different threads write different elements and
    // the vector never reallocates under them.
    std::vector<std::optional<std::string>> answers(methods.size());
    auto [done_tx, done_rx] = rt::channel<int>();
    auto ex = co_await asio::this_coro::executor;
    for (std::size_t i = 0; i < methods.size(); ++i) {
      // Each task has its own i and its own copy of the sender, but refers to methods, answers and
      // connection by reference.
      asio::co_spawn(
          ex,
          [&, i, done = done_tx]() -> asio::awaitable<void> {
            std::string method = methods[i];
            core::Json no_params = core::Json::object();
            std::string no_session;
            auto reply = co_await connection->call(std::move(method), std::move(no_params),
                                                   std::move(no_session), std::nullopt);
            if (reply) answers[i] = reply->value("echo", "");
            done.send(0);
          },
          asio::detached);
    }
    // One receive for each task. Only after all forty may answers be read and this frame end,
    // because the tasks hold references into it.
    for (std::size_t i = 0; i < methods.size(); ++i)
      co_await done_rx.receive();
    std::vector<std::string> out;
    for (auto& a : answers)
      out.push_back(a.value_or("<none>"));
    co_return out;
  };
  // Slot 7 must hold "Domain.method7"; two replies handed to each other's callers would show as a
  // mismatch here.
  EXPECT_EQ(run(many()), methods);

  // Ids are distinct; every command carries empty params unless given.
  std::set<std::int64_t> ids;
  for (const auto& command : script_.commands()) {
    ids.insert(command.at("id").get<std::int64_t>());
    EXPECT_EQ(command.at("params"), Json::object());
    EXPECT_FALSE(command.contains("sessionId"));
  }
  // The set drops duplicates, so the sizes agree only if no id was used twice.
  EXPECT_EQ(ids.size(), methods.size());
}

TEST_P(ConnectionTest, BrowserErrorsAndTimeOutsAreErrorValuesAndTheConnectionGoesOn) {
  auto connection = open({.command_timeout = 10s});
  ASSERT_TRUE(connection);
  auto failed = run(connection->call("Fail.please"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            (devtools::Error{ErrorKind::remote, -32000, "No target with given id found"}));

  // Read as well as it can be, without taking the connection down.
  auto odd = run(connection->call("Fail.oddly"));
  ASSERT_FALSE(odd);
  // The code "-32000" is text and the message 5 is a number, so neither is used: the code becomes
  // 0 and the message a fixed text.
  EXPECT_EQ(odd.error(), (devtools::Error{ErrorKind::remote, 0, "unknown DevTools error"}));

  // The 50 ms given with the call takes precedence over the connection's 10 s.
  auto silent = run(connection->call("Silent.never", Json::object(), {}, 50ms));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().kind, ErrorKind::timed_out);
  EXPECT_EQ(silent.error().display(), "DevTools command Silent.never timed out");

  // Sent after a remote error, a malformed error and a time-out, to show that none of them spoiled
  // the connection for the next command.
  auto after = run(connection->call("Browser.getVersion"));
  ASSERT_TRUE(after) << after.error().display();
  EXPECT_EQ(after->value("echo", ""), "Browser.getVersion");
  EXPECT_TRUE(connection->is_open());
}

TEST_P(ConnectionTest, FlatSessionsTagCommandsAndFilterEvents) {
  auto connection = open();
  ASSERT_TRUE(connection);
  auto flow = [&]() -> asio::awaitable<std::vector<std::string>> {
    std::string target = "T7";
    auto session = co_await devtools::attach_to_target(connection, std::move(target));
    EXPECT_TRUE(session);
    EXPECT_EQ(session->id(), "S-T7");
    // Both subscriptions are made before Page.enable is sent, since the peer sends the events
    // right behind the reply.
    auto everything = connection->subscribe();
    auto mine = session->subscribe();
    std::string method = "Page.enable";
    core::Json no_params = core::Json::object();
    auto enabled = co_await session->call(std::move(method), std::move(no_params), std::nullopt);
    EXPECT_TRUE(enabled);
    std::vector<std::string> seen;
    // Exactly two events belong to this session. Target.targetCreated carries no session id and
    // must be left out, so a third receive would have nothing to return.
    for (int i = 0; i < 2; ++i) {
      auto e = co_await mine.receive();
      seen.push_back(fmt::format("mine {} {}", e->method, e->session_id));
    }
    // The connection's own subscription gets the events with and without a session, in the order
    // they were sent.
    for (int i = 0; i < 3; ++i) {
      auto e = co_await everything.receive();
      seen.push_back(fmt::format("all {} {}", e->method, e->params.value("n", 0)));
    }
    co_return seen;
  };
  EXPECT_THAT(run(flow()),
              ::testing::ElementsAre("mine Page.frameNavigated S-T7",
                                     "mine Page.loadEventFired S-T7", "all Page.frameNavigated 1",
                                     "all Target.targetCreated 2", "all Page.loadEventFired 3"));
  const auto commands = script_.commands();
  // Just the attach and the enable: subscribing sends no command to the peer.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].at("method"), "Target.attachToTarget");
  EXPECT_EQ(commands[0].at("params"), (Json{{"flatten", true}, {"targetId", "T7"}}));
  EXPECT_EQ(commands[1].at("method"), "Page.enable");
  EXPECT_EQ(commands[1].at("sessionId"), "S-T7");
}

TEST_P(ConnectionTest, ThePeerGoingAwayEndsWaitingCommandsAndSubscriptions) {
  auto connection = open({.command_timeout = 10s});
  ASSERT_TRUE(connection);
  auto flow = [&]() -> asio::awaitable<void> {
    // Subscribed while the connection is still open, so that the close has a live subscription to
    // end.
    auto events = connection->subscribe();
    // Bye.now gets no reply: the peer closes instead, well before the 10 s time-out.
    std::string method = "Bye.now";
    core::Json no_params = core::Json::object();
    std::string no_session;
    auto bye = co_await connection->call(std::move(method), std::move(no_params),
                                         std::move(no_session), std::nullopt);
    EXPECT_FALSE(bye);
    if (!bye) {
      EXPECT_EQ(bye.error(), (devtools::Error{ErrorKind::closed, 0, "DevTools connection closed"}));
    }
    // An empty optional marks the end of the subscription.
    EXPECT_EQ(co_await events.receive(), std::nullopt);
    EXPECT_FALSE(connection->is_open());
    // These were moved from by the first call, so they are given known values again before being
    // reused.
    method = "Browser.getVersion";
    no_params = core::Json::object();
    no_session.clear();
    auto later = co_await connection->call(std::move(method), std::move(no_params),
                                           std::move(no_session), std::nullopt);
    EXPECT_TRUE(!later && later.error().kind == ErrorKind::closed);
    // Subscribing after the close is allowed, and the subscription ends instead of waiting for
    // events that cannot come.
    auto late_subscription = connection->subscribe();
    EXPECT_EQ(co_await late_subscription.receive(), std::nullopt);
  };
  run(flow());
}

TEST_P(ConnectionTest, DroppingTheOwnerClosesTheConnectionAndEndsItsCalls) {
  auto connection = open({.command_timeout = 10s});
  ASSERT_TRUE(connection);
  // A command left waiting when the owner goes ends as closed, not at its time-out.
  auto [result_tx, result_rx] = rt::oneshot<std::expected<Json, devtools::Error>>();
  // The task holds its own shared pointer, so the reset below does not destroy the connection
  // while the call waits; it is close() that has to end the call.
  asio::co_spawn(
      runtime_.io_executor(),
      [c = connection, tx = std::move(result_tx)]() mutable -> asio::awaitable<void> {
        std::string method = "Silent.never";
        core::Json no_params = core::Json::object();
        std::string no_session;
        tx.send(co_await c->call(std::move(method), std::move(no_params), std::move(no_session),
                                 std::nullopt));
      },
      asio::detached);
  // Waits until the peer has the command. Otherwise close() could come first, and the case would
  // test a call on a closed connection instead of one in flight.
  ASSERT_TRUE(script_.wait_for_commands(1));
  connection->close();
  connection.reset();
  EXPECT_TRUE(script_.wait_for_client_close());
  auto waited = run(result_rx.receive());
  // The optional tells whether the task sent a result at all; the expected inside it is the
  // outcome of the call.
  ASSERT_TRUE(waited.has_value());
  ASSERT_FALSE(*waited);
  EXPECT_EQ(waited->error().kind, ErrorKind::closed);
}

TEST_P(ConnectionTest, BrowserSessionsAreDetachedFromTheRoot) {
  auto connection = open();
  ASSERT_TRUE(connection);
  auto flow = [&]() -> asio::awaitable<void> {
    auto session = co_await devtools::attach_to_browser(connection);
    EXPECT_TRUE(session);
    if (session) co_await devtools::detach(*session);
  };
  run(flow());
  const auto commands = script_.commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1].at("method"), "Target.detachFromTarget");
  EXPECT_EQ(commands[1].at("params"), (Json{{"sessionId", "B1"}}));
  // The session to detach is named in the params only. The command itself is not tagged with a
  // session, so it goes to the browser's root.
  EXPECT_FALSE(commands[1].contains("sessionId"));
}

// Every TEST_P runs once per value, under names such as
// Wires/ConnectionTest.FlatSessionsTagCommandsAndFilterEvents/Pipe.
INSTANTIATE_TEST_SUITE_P(Wires, ConnectionTest, ::testing::Values(Wire::pipe, Wire::websocket),
                         wire_name);

TEST(PipeWire, MessagesSplitAcrossWritesAndJoinedInOneWriteAreFramedByNul) {
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  test::DevToolsScript script([](const Json&) { return test::PeerAnswer{}; });
  test::PipePeer peer(script);
  auto connection = devtools::Connection::start(runtime.io_executor(),
                                                peer.take_client_transport(runtime.io_executor()));
  auto events = connection->subscribe();
  // The line break is written as an escape in the JSON text, so the message holds no raw control
  // character that could be taken for its end.
  const std::string a = test::event("A.one", {{"text", "x\ny"}});
  const std::string b = test::event("B.two", Json::object());
  // One raw write holding a whole message and half of the next, then the rest.
  std::string bytes = a + std::string(1, '\0') + b + std::string(1, '\0');
  // The cut falls after a, its NUL and the first four bytes of b. The reader has to deliver A.one
  // and keep those four bytes until the next write completes B.two.
  peer.push_raw(bytes.substr(0, a.size() + 5));
  peer.push_raw(bytes.substr(a.size() + 5));
  // The closure is a temporary, but it lives to the end of this full expression, by which time
  // block_on has the result.
  auto seen = rt::block_on(runtime, [&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    for (int i = 0; i < 2; ++i) {
      auto e = co_await events.receive();
      out.push_back(e ? e->method + " " + e->params.dump() : "<end>");
    }
    co_return out;
  }());
  EXPECT_THAT(seen, ::testing::ElementsAre(R"(A.one {"text":"x\ny"})", "B.two {}"));
}

}  // namespace
