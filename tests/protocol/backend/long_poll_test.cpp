// The run pickup's long poll holds a connection of the session's HTTP client for up to 25 s: a
// model call and a workspace call made meanwhile go out on other connections at once.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "api/anthropic_client.h"
#include "backend/passthrough.h"
#include "backend/session.h"
#include "backend/session_file.h"
#include "marrowlight/backend_rpc.h"
#include "rt/channel.h"
#include "rt/runtime.h"
#include "support/fake_backend.h"
#include "support/fake_backend_routines.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;

std::string sse(std::string_view json) {
  return "data: " + std::string(json) + "\n\n";
}

class LongPoll : public ::testing::Test {
 protected:
  LongPoll() {
    EXPECT_TRUE(backend::write_session_token(home.root() / "session", "tok"));
    session = std::make_shared<backend::Backend>(server.url(), home.root() / "session");
  }

  // Starts the page's poll through the pass-through command; the future gives its reply.
  std::future<std::expected<backend::BackendResponse, std::string>> poll(std::string path) {
    return boost::asio::co_spawn(
        runtime.new_strand(),
        backend::backend_request(*session, events, "GET", std::move(path), std::nullopt),
        boost::asio::use_future);
  }

  test::TempHome home;
  rt::Runtime runtime;
  test::FakeBackend server;
  test::FakeRoutines routines{server};
  test::RecordingEventSink events;
  std::shared_ptr<backend::Backend> session;
};

TEST_F(LongPoll, AHeldPollDelaysNeitherAModelCallNorAWorkspaceCall) {
  server.on("POST", "/api/computer/mcp",
            test::Reply{.body = R"({"jsonrpc":"2.0","id":7,"result":{"tools":[]}})"});
  server.on_stream(
      "POST", "/api/computer/messages",
      {.chunks = {
           sse(R"({"type":"message_start","message":{"usage":{"input_tokens":1,"output_tokens":1}}})"),
           sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
           sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})"),
           sse(R"({"type":"content_block_stop","index":0})"),
           sse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})"),
           sse(R"({"type":"message_stop"})")}});

  auto held = poll("/api/computer/runs/next?wait=25");
  ASSERT_TRUE(server.wait_for_requests(1, 10s));

  auto post = marrowlight::backend_rpc_post(session);
  auto workspace = rt::block_on(
      runtime, post(core::Json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/list"}}, 15s, {}));
  ASSERT_TRUE(workspace);
  EXPECT_EQ((*workspace)["id"], 7);

  api::AnthropicClient model("model-1", session, false);
  auto [sender, receiver] = rt::channel<api::StreamEvent>();
  auto reply = rt::block_on(
      runtime, model.send_message_streaming({{"user", {api::ContentBlock::Text{"hello"}}}},
                                            std::move(sender), api::AgentMode::Browser, false));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->blocks.size(), 1u);

  // Both were answered while the poll still waits on its connection.
  EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);
  auto log = server.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_NE(log[1].connection, log[0].connection);
  EXPECT_NE(log[2].connection, log[0].connection);

  // A run queued now ends the poll with it.
  routines.queue_run({{"id", "run-1"}, {"prompt", "Print the list"}});
  auto answered = held.get();
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->status, 200);
  EXPECT_EQ(answered->body["run"]["id"], "run-1");
  EXPECT_EQ(answered->body["run"]["status"], "claimed");
}

TEST_F(LongPoll, HeldOriginsWaitAndAnEmptyWaitAnswersNull) {
  routines.queue_run({{"id", "first-job"}, {"prompt", "a"}, {"origin", "onboarding_first_job"}});
  routines.queue_run({{"id", "later"}, {"prompt", "b"}});
  auto passed_over = poll("/api/computer/runs/next?wait=5&hold=onboarding_first_job").get();
  ASSERT_TRUE(passed_over);
  EXPECT_EQ(passed_over->body["run"]["id"], "later");
  auto none = poll("/api/computer/runs/next?wait=1&hold=onboarding_first_job").get();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->body, core::Json({{"run", nullptr}}));
  auto first = poll("/api/computer/runs/next?wait=1").get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body["run"]["id"], "first-job");
}

}  // namespace
