#include "api/anthropic_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "backend/session_file.h"
#include "core/log.h"
#include "rt/channel.h"
#include "rt/runtime.h"
#include "rt/stop.h"
#include "support/fake_backend.h"
#include "support/temp_home.h"

namespace {

using api::AgentMode;
using api::ContentBlock;
using api::StreamEvent;
using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr const char* kToken = "tok-9f2c";

// __FILE__ is relative to the build folder (where the test executable lives) or absolute.
std::filesystem::path golden_dir() {
  const auto exe_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  return exe_dir / std::filesystem::path(__FILE__).parent_path() / "golden";
}

std::string golden(const std::string& name) {
  std::ifstream in(golden_dir() / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string sse(std::string_view json) {
  return "data: " + std::string(json) + "\n\n";
}

const std::string kTextStart =
    sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
const std::string kFirstDelta =
    sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})");
const std::string kTextStop = sse(R"({"type":"content_block_stop","index":0})");
const std::string kMessageStop = sse(R"({"type":"message_stop"})");

class ModelCall : public ::testing::Test {
 protected:
  ModelCall() {
    EXPECT_TRUE(backend::write_session_token(session_file(), kToken));
    session = std::make_shared<backend::Backend>(server.url(), session_file());
  }
  std::filesystem::path session_file() const { return home.root() / "session"; }

  // A desktop with every tool the prompt names, whose default app for plain text is gedit.
  api::AnthropicClient client(bool auto_mode = false) const {
    return api::AnthropicClient("claude-test-model", session, auto_mode)
        .with_desktop_tools({.launcher = "gtk-launch",
                             .opener = "xdg-open",
                             .clipboard = "xclip",
                             .file_search = "locate",
                             .text_editor = "gedit"});
  }

  static std::vector<api::Message> history() {
    return {{"user", {ContentBlock::Text{"Open the chart for \"Jane\" — today\n\\ thanks"}}}};
  }

  // Runs one call to its end and gives its result and the events it sent.
  std::pair<std::expected<api::ApiResult, api::ApiError>, std::vector<StreamEvent>> call(
      const api::AnthropicClient& c, AgentMode mode = AgentMode::Computer, bool voice = false) {
    auto [sender, receiver] = rt::channel<StreamEvent>();
    auto result =
        rt::block_on(runtime, c.send_message_streaming(history(), std::move(sender), mode, voice));
    std::vector<StreamEvent> events;
    while (auto e = receiver.try_receive())
      events.push_back(std::move(*e));
    return {std::move(result), std::move(events)};
  }

  test::TempHome home;
  test::FakeBackend server;
  std::shared_ptr<backend::Backend> session;
  rt::Runtime runtime;
};

TEST_F(ModelCall, PostsTheExactBodyForEveryModeAndSwitch) {
  const std::vector<core::Json> workspace = {
      core::Json::parse(
          R"({"name":"marrowlight_get_today","description":"Today's date and schedule.","input_schema":{"type":"object","properties":{}}})"),
      core::Json::parse(
          R"({"name":"marrowlight_create_task","description":"Create a task.","input_schema":{"type":"object","properties":{"title":{"type":"string"}},"required":["title"]}})"),
  };
  server.on_stream("POST", "/api/computer/messages",
                   {.chunks = {kTextStart, kFirstDelta, kTextStop, kMessageStop}});
  std::size_t expected_requests = 0;
  for (auto mode : {AgentMode::Computer, AgentMode::Browser})
    for (bool auto_mode : {false, true})
      for (bool voice : {false, true})
        for (bool with_workspace : {false, true}) {
          const std::string name = std::string("request_") +
                                   (mode == AgentMode::Browser ? "browser" : "computer") +
                                   (auto_mode ? "_auto" : "") + (voice ? "_voice" : "") +
                                   (with_workspace ? "_workspace" : "") + ".json";
          auto c = client(auto_mode).with_marrowlight_tools(
              with_workspace ? workspace : std::vector<core::Json>{});
          std::vector<std::string> log;
          core::set_log_sink([&](core::LogStream, const std::string& l) { log.push_back(l); });
          auto [result, events] = call(c, mode, voice);
          core::set_log_sink({});
          ASSERT_TRUE(result) << name << ": " << result.error().display();

          const auto requests = server.requests();
          ASSERT_EQ(requests.size(), ++expected_requests);
          const auto& request = requests.back();
          EXPECT_EQ(request.method, "POST");
          EXPECT_EQ(request.target, "/api/computer/messages");
          EXPECT_EQ(request.headers.get("Authorization"), std::string("Bearer ") + kToken);
          EXPECT_EQ(request.headers.get("Content-Type"), "application/json");
          const std::string expected = golden(name);
          ASSERT_FALSE(expected.empty()) << name;
          EXPECT_EQ(request.body, expected) << name;
          EXPECT_EQ(result->body_bytes, expected.size());

          // The prompt names only tools the request carries: without the workspace's tools,
          // no marrowlight_* name at all.
          const auto body = core::Json::parse(request.body);
          std::set<std::string> carried;
          for (const auto& tool : body["tools"])
            carried.insert(tool.value("name", ""));
          const std::string prompt = body["system"][0]["text"].get<std::string>();
          const std::regex tool_name(
              R"(\b(?:marrowlight_[a-z_]+|browser_navigate|request_screen|ask_user|view_image|ui_snapshot|ui_act|fill_fields|ui_batch)\b)");
          for (std::sregex_iterator it(prompt.begin(), prompt.end(), tool_name), end; it != end;
               ++it) {
            if (with_workspace && it->str().starts_with("marrowlight_")) continue;
            EXPECT_TRUE(carried.contains(it->str())) << name << " names " << it->str();
          }

          const auto tool_count = core::Json::parse(expected)["tools"].size();
          EXPECT_EQ(log, std::vector<std::string>{fmt::format(
                             "[api] Sending {} tools, voice_mode={}", tool_count, voice)})
              << name;
        }
}

TEST_F(ModelCall, ReturnsTheCompletedBlocksUsageAndTimings) {
  server.on_stream(
      "POST", "/api/computer/messages",
      {.status = 201,
       .chunks = {
           sse(R"({"type":"message_start","message":{"usage":{"input_tokens":50,"cache_read_input_tokens":7}}})"),
           kTextStart, kFirstDelta, kTextStop,
           sse(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"computer"}})"),
           sse(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"action\":"}})"),
           sse(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"\"screenshot\"}"}})"),
           sse(R"({"type":"content_block_stop","index":1})"),
           sse(R"({"type":"message_delta","usage":{"output_tokens":9}})"),
           // A block started and never stopped is not part of the reply.
           sse(R"({"type":"content_block_start","index":2,"content_block":{"type":"text"}})"),
           kMessageStop,
           // A final line without its line feed is never read.
           "data: {\"type\":\"content_block_stop\",\"index\":2}"}});
  auto [result, events] = call(client());
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->blocks,
            (std::vector<ContentBlock>{
                ContentBlock::Text{"Hi"},
                ContentBlock::ToolUse{"t1", "computer", core::Json{{"action", "screenshot"}}}}));
  EXPECT_EQ(result->token_usage, (api::Usage{.input_tokens = 50,
                                             .output_tokens = 9,
                                             .cache_creation_input_tokens = 0,
                                             .cache_read_input_tokens = 7}));
  EXPECT_EQ(events, (std::vector<StreamEvent>{StreamEvent::TextDelta{"Hi"},
                                              StreamEvent::ToolStart{"computer"},
                                              StreamEvent::MessageStop{}}));
  ASSERT_TRUE(result->first_event_at && result->first_tool_at);
  EXPECT_LE(result->headers_at, *result->first_event_at);
  EXPECT_LE(*result->first_event_at, *result->first_tool_at);
  EXPECT_LE(*result->first_tool_at, result->stream_end_at);
}

TEST_F(ModelCall, ErrorReplies) {
  struct Case {
    int status;
    std::string body;
    net::Headers headers;
    api::ApiError expected;
  };
  const Case cases[] = {
      {401,
       R"({"message":"expired"})",
       {},
       api::ApiError::NotSignedIn{std::string(api::kNotSignedInText)}},
      {429,
       R"({"type":"error","error":{"type":"rate_limit_error","message":"Slow down"}})",
       {},
       api::ApiError::Api{"Slow down"}},
      {502,
       R"({"message":"upstream failed"})",
       {},
       api::ApiError::Api{"HTTP 502 Bad Gateway: upstream failed"}},
      {199, "", {}, api::ApiError::Api{"HTTP 199 <unknown status code>: "}},
      {300, "moved", {}, api::ApiError::Api{"HTTP 300 Multiple Choices: moved"}},
      // The charset of the reply decides how its bytes read; invalid bytes become U+FFFD.
      {500,
       "caf\xE9",
       {{"Content-Type", "text/plain; charset=ISO-8859-1"}},
       api::ApiError::Api{"HTTP 500 Internal Server Error: café"}},
      {500,
       "caf\xE9",
       {{"Content-Type", "text/plain"}},
       api::ApiError::Api{"HTTP 500 Internal Server Error: caf\uFFFD"}},
  };
  for (const auto& c : cases) {
    server.on("POST", "/api/computer/messages",
              test::Reply{.status = c.status, .headers = c.headers, .body = c.body});
    auto [result, events] = call(client());
    ASSERT_FALSE(result) << c.status;
    EXPECT_EQ(result.error(), c.expected) << c.status << " " << result.error().display();
  }
}

TEST_F(ModelCall, WithoutASessionNothingIsSent) {
  backend::Backend signed_out(server.url(), home.root() / "no-session");
  auto [result, events] = call(
      api::AnthropicClient("m", std::shared_ptr<backend::Backend>(session, &signed_out), false));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), api::ApiError::NotSignedIn{std::string(api::kNotSignedInText)});
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModelCall, ABodyThatBreaksIsARequestError) {
  server.on_stream(
      "POST", "/api/computer/messages",
      {.chunks = {
           sse(R"({"type":"content_block_start","index":99999,"content_block":{"type":"text"}})"),
           kTextStart}});
  auto [result, events] = call(client());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), api::ApiError::Api{"stream block index 99999 is out of range"});
}

// A reply that fails part-way is a failed call, not an answer made of what arrived: an error
// event is the model's error, a body that ends before "message_stop" a lost connection. What
// was shown live stays shown.
TEST_F(ModelCall, AReplyThatFailsPartWayIsAnError) {
  struct Case {
    std::string name;
    std::vector<std::string> tail;
    api::ApiError expected;
  };
  const Case cases[] = {
      {"error event",
       {sse(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
        kMessageStop},
       api::ApiError::Api{"Overloaded"}},
      {"error event without a message",
       {sse(R"({"type":"error","error":{"type":"overloaded_error"}})")},
       api::ApiError::Api{"overloaded_error"}},
      {"closed early", {}, api::ApiError::Request{std::string(api::kCutOffText), "ReplyCutOff"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> chunks = {kTextStart, kFirstDelta, kTextStop};
    chunks.insert(chunks.end(), c.tail.begin(), c.tail.end());
    server.on_stream("POST", "/api/computer/messages", {.chunks = chunks});
    auto [result, events] = call(client());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name << ": " << result.error().display();
    EXPECT_EQ(events, std::vector<StreamEvent>{StreamEvent::TextDelta{"Hi"}}) << c.name;
  }
}

// Events reach the channel while the reply is still streaming, and a stop ends the call and
// closes the connection without waiting for the reply to end.
TEST_F(ModelCall, StreamsLiveAndStopsMidStream) {
  server.on_stream("POST", "/api/computer/messages",
                   {.chunks = {kTextStart, kFirstDelta}, .keep_open = true});
  auto c = client();
  rt::StopSource stop;
  auto [sender, receiver] = rt::channel<StreamEvent>();
  auto done = asio::co_spawn(
      runtime.new_strand(),
      [&]() -> asio::awaitable<
                std::expected<std::expected<api::ApiResult, api::ApiError>, rt::Stopped>> {
        auto sending =
            c.send_message_streaming(history(), std::move(sender), AgentMode::Computer, false);
        auto token = stop.token();
        co_return co_await rt::unless_stopped(std::move(sending), std::move(token));
      },
      asio::use_future);

  auto first = rt::block_on(runtime, [&]() -> asio::awaitable<std::optional<StreamEvent>> {
    co_return co_await receiver.receive();
  }());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, StreamEvent(StreamEvent::TextDelta{"Hi"}));
  EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout);  // still streaming

  stop.request_stop();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  auto outcome = done.get();
  EXPECT_FALSE(outcome.has_value());
  EXPECT_TRUE(server.wait_for_client_close(10s));
  // The abandoned call released its sender: the receiver sees the end.
  auto end = rt::block_on(runtime, [&]() -> asio::awaitable<std::optional<StreamEvent>> {
    co_return co_await receiver.receive();
  }());
  EXPECT_FALSE(end);
}

}  // namespace

namespace {

const std::string kMessageStart = sse(R"({"type":"message_start","message":{"usage":{}}})");

// The peak resident size of this process since the last reset_peak_memory(), in bytes.
std::size_t peak_memory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
// False where the peak cannot be measured. AddressSanitizer keeps freed blocks in a quarantine
// of 256 MiB before it reuses them, so there the resident peak counts memory the client let go.
bool reset_peak_memory() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#endif
#endif
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// A peer that goes silent, after the reply's first events or before its headers, ends the call
// with a network error once the session's idle bound passed (shortened here); the connection is
// closed. The bound is between two arrivals, not the whole reply's: a reply that keeps sending
// slower than it goes on.
TEST_F(ModelCall, APeerThatGoesSilentEndsTheCallAfterTheIdleBound) {
  backend::Backend short_bound(server.url(), session_file(), {}, 300ms);
  auto bounded = std::shared_ptr<backend::Backend>(session, &short_bound);
  const api::ApiError silent =
      api::ApiError::Request{"the model's reply sent nothing for 300 ms", "ReplyIdle"};

  server.on_stream("POST", "/api/computer/messages",
                   {.chunks = {kMessageStart, kTextStart}, .keep_open = true});
  auto [result, events] = call(api::AnthropicClient("m", bounded, false));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), silent);
  EXPECT_EQ(result.error().display(),
            "HTTP request failed: the model's reply sent nothing for 300 ms");
  EXPECT_TRUE(server.wait_for_client_close(10s));

  auto held = server.on_held("POST", "/api/computer/messages");
  auto [unanswered, none] = call(api::AnthropicClient("m", bounded, false));
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error(), silent);

  // Ten pieces 100 ms apart take a second in all, three times the bound.
  server.on_stream("POST", "/api/computer/messages",
                   {.chunks = {kMessageStart, kTextStart, kFirstDelta, kFirstDelta, kFirstDelta,
                               kFirstDelta, kFirstDelta, kFirstDelta, kTextStop, kMessageStop},
                    .delay = 100ms});
  auto [slow, slow_events] = call(api::AnthropicClient("m", bounded, false));
  ASSERT_TRUE(slow) << slow.error().display();
  EXPECT_EQ(slow->blocks, std::vector<ContentBlock>{ContentBlock::Text{"HiHiHiHiHiHi"}});
}

// A line that never ends and a reply whose text has no end are cut off at their bounds: the call
// ends with the error soon after the bound, long before the body would, the connection is closed,
// and the process never held more than a small part of the body.
TEST_F(ModelCall, ALineOrAReplyPastItsBoundEndsTheCallAtTheBound) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::function<std::optional<std::string>(std::size_t)> more;  // given the piece's number
    std::size_t pieces;                                           // the whole body's
    std::size_t piece_bytes;
    api::ApiError expected;
  };
  // One text delta of 64 KiB of text.
  const std::string delta =
      sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
          std::string(64 * 1024, 'a') + R"("}})");
  const Case cases[] = {
      {"a 512 MiB line",
       {kMessageStart, "data: {\"type\":\"ping\",\"pad\":\""},
       [](std::size_t) { return std::string(kMiB, 'x'); },
       512,
       kMiB,
       api::ApiError::Api{"a line of the model's reply is longer than 16 MiB"}},
      {"a 64 MiB text",
       {kMessageStart, kTextStart},
       [&delta](std::size_t) { return delta; },
       1024,
       delta.size(),
       api::ApiError::Api{"the model's reply holds more than 4 MiB of text"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = std::make_shared<std::atomic<std::size_t>>(0);
    server.on_stream("POST", "/api/computer/messages",
                     {.chunks = c.chunks,
                      .more = [sent, more = c.more,
                               pieces = c.pieces](std::size_t i) -> std::optional<std::string> {
                        if (i >= pieces) return std::nullopt;
                        ++*sent;
                        return more(i);
                      }});
    const bool measured = reset_peak_memory();
    const std::size_t before = peak_memory();
    auto [result, events] = call(client());
    const std::size_t peak = peak_memory();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected) << result.error().display();
    EXPECT_TRUE(server.wait_for_client_close(10s));
    // The server got a few pieces past the bound onto the wire before it saw the close.
    EXPECT_LT(*sent * c.piece_bytes, 48 * kMiB) << *sent << " pieces sent";
    if (measured) {
      EXPECT_LT(peak - before, 256 * kMiB) << "peak " << (peak >> 20) << " MiB";
    }
  }
}

}  // namespace
