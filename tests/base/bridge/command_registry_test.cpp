/*
 * Registers three coroutine handlers in a bridge::CommandRegistry and checks what comes back for
 * known, unknown, repeated and throwing commands. The fixture fills a fresh registry before each
 * test. Most tests then call invoke_blocking and get the reply as its return value, while the last
 * one spawns invoke on an io_context and collects replies in a callback. A reply is either a JSON
 * value or an error string, and reply_text folds both into one string so that a single comparison
 * covers either outcome.
 */
#include "bridge/command_registry.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>

namespace {

namespace asio = boost::asio;
using bridge::CommandMode;
using bridge::CommandReply;

// A command whose reply is a record: its members must stay in declared order.
asio::awaitable<CommandReply> describe(core::Json args) {
  if (!args.contains("name") || !args["name"].is_string()) {
    co_return std::unexpected(std::string("a name is needed"));
  }
  core::OrderedJson reply;
  reply["name"] = args["name"];
  // size() counts UTF-8 bytes, not characters: "zoë" gives 4 because ë takes two bytes.
  reply["length"] = args["name"].get<std::string>().size();
  reply["accepted"] = true;
  co_return reply;
}

// A command that really suspends before answering.
asio::awaitable<CommandReply> delayed(core::Json) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
  co_await timer.async_wait(asio::use_awaitable);
  co_return core::OrderedJson(nullptr);
}

// The co_return after the throw is never reached, but it makes this function a coroutine. Without
// it the exception would leave the plain call itself instead of surfacing when the registry runs
// the handler.
asio::awaitable<CommandReply> throws(core::Json) {
  throw std::runtime_error("broken handler");
  co_return core::OrderedJson();
}

class CommandRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registry.add("describe", CommandMode::main_thread, describe));
    ASSERT_TRUE(registry.add("delayed", CommandMode::task, delayed));
    ASSERT_TRUE(registry.add("throws", CommandMode::task, throws));
  }

  std::string reply_text(const CommandReply& reply) {
    return reply ? core::to_json_text(*reply) : "error: " + reply.error();
  }

  bridge::CommandRegistry registry;
};

TEST_F(CommandRegistryTest, RepliesKeepRecordOrderAndErrorsTravelAsText) {
  EXPECT_EQ(reply_text(registry.invoke_blocking("describe", {{"name", "zoë"}})),
            R"({"name":"zoë","length":4,"accepted":true})");
  EXPECT_EQ(reply_text(registry.invoke_blocking("describe", core::Json::object())),
            "error: a name is needed");
  EXPECT_EQ(reply_text(registry.invoke_blocking("delayed", core::Json::object())), "null");
}

TEST_F(CommandRegistryTest, UnknownNamesAreNotFoundByteForByte) {
  // Near misses by case, trailing space, emptiness and a missing last letter, so folding, trimming
  // or prefix matching in the lookup would show up here.
  for (const char* name : {"Describe", "describe ", "", "describ"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(registry.mode(name));
    EXPECT_EQ(reply_text(registry.invoke_blocking(name, core::Json::object())),
              std::string("error: Command ") + name + " not found");
  }
  EXPECT_EQ(registry.mode("describe"), CommandMode::main_thread);
  EXPECT_EQ(registry.mode("delayed"), CommandMode::task);
}

TEST_F(CommandRegistryTest, NamesRegisterOnce) {
  // The refused add brings a different mode and handler, so reading main_thread afterwards shows
  // that the first entry was not overwritten.
  EXPECT_FALSE(registry.add("describe", CommandMode::task, delayed));
  EXPECT_EQ(registry.mode("describe"), CommandMode::main_thread);
}

TEST_F(CommandRegistryTest, AnExceptionInAHandlerStillAnswers) {
  EXPECT_EQ(reply_text(registry.invoke_blocking("throws", core::Json::object())),
            "error: broken handler");
}

TEST_F(CommandRegistryTest, TasksRunConcurrentlyOnAnExecutor) {
  asio::io_context context;
  std::vector<std::string> replies;
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(context, registry.invoke("delayed", core::Json::object()),
                   [&](std::exception_ptr e, CommandReply r) {
                     // ASSERT_FALSE returns from this callback only, not from the test; the
                     // comparison after run() then notices the missing reply.
                     ASSERT_FALSE(e);
                     replies.push_back(reply_text(r));
                   });
  }
  // run() returns once all three coroutines have finished, and the callbacks run on this thread,
  // so replies needs no lock and the captured references stay valid.
  context.run();
  EXPECT_EQ(replies, (std::vector<std::string>(3, "null")));
}

}  // namespace
