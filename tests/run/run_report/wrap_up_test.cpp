/*
 * Runs agent::wrap_up against a scripted model and checks what is sent, what is returned and what
 * is left in two message lists, the run's own and the stored conversation's. A reply with text is
 * returned and recorded in both lists; a reply without text, an error or a timeout gives no value
 * and leaves both as they were. The fixture starts the lists equal, and each test sets the model's
 * reply before calling run.
 */
#include "agent/wrap_up.h"

#include <gtest/gtest.h>

#include "rt/runtime.h"
#include "rt/stop.h"
#include "rt/time.h"
#include "run_report/summary.h"
#include "support/fake_clock.h"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using api::ContentBlock;
using api::Message;
using run_report::RunOutcome;

// Spelled out in full instead of built with wrap_up_prompt, so the request is compared with fixed
// text and not with the function that produces it.
const std::string kLoopPrompt =
    "[System] I stopped because I kept repeating the same step without progress. Do not call any "
    "tools. Reply to the user now with a short checklist: lines starting with ✓ for what is done "
    "(with names or IDs), then \"Not done:\" with what is left and why. End with the one thing "
    "they can do next (for example, say \"continue\").";

// Answers with a scripted reply (or error) after an optional delay and records what it was sent.
class ScriptedModel final : public agent::WrapUpModel {
 public:
  // Starts as a success holding no blocks, since a default std::expected holds a value.
  std::expected<std::vector<ContentBlock>, std::string> reply;
  std::chrono::milliseconds delay{0};
  std::vector<std::vector<Message>> requests;
  std::vector<bool> browser_flags;

  asio::awaitable<std::expected<std::vector<ContentBlock>, std::string>> send(
      std::vector<Message> messages, bool browser_mode) override {
    // Recorded before the delay, so a call that is later given up still shows in requests.
    requests.push_back(messages);
    browser_flags.push_back(browser_mode);
    if (delay > 0ms) co_await rt::sleep_real(delay);
    // The reply is a member, so this returns a copy and the script can answer further calls.
    co_return reply;
  }
};

Message text_message(std::string role, std::string text) {
  return Message{std::move(role), {ContentBlock::Text{std::move(text)}}};
}

// Each test gets a new fixture, so changes to the lists don't carry over between tests.
class WrapUp : public ::testing::Test {
 protected:
  rt::Runtime runtime{{.io_threads = 2, .blocking_threads = 1}};
  test::FakeClock clock;
  ScriptedModel model;
  // Ends with a user message, the case where the prompt joins that message as an extra block. A
  // test that needs the other case removes it and copies the list into conversation again.
  std::vector<Message> messages{text_message("user", "Fax the referral"),
                                text_message("assistant", "Working"),
                                text_message("user", "tool results")};
  storage::Conversation conversation;

  WrapUp() { conversation.messages = messages; }

  // Blocks until wrap_up has finished, so the lists can be compared right after it returns.
  // Browser mode is always on here, which is why the recorded flag is expected to be true.
  std::optional<std::string> run(RunOutcome outcome, std::optional<std::string> reason,
                                 std::chrono::milliseconds limit = 60'000ms) {
    return rt::block_on(runtime, agent::wrap_up(model, messages, conversation, outcome, reason,
                                                true, clock, limit));
  }
};

TEST_F(WrapUp, JoinsTheReplyTextsAndRecordsPromptAndReply) {
  // The tool call between the two texts must leave no trace in the result: the texts are joined by
  // one blank line, and the trailing spaces stay.
  model.reply = std::vector<ContentBlock>{
      ContentBlock::Text{"✓ Patient found"},
      ContentBlock::ToolUse{"t1", "computer", core::Json::object()},
      ContentBlock::Text{"Not done: fax  "},
  };
  // Taken before the call, because wrap_up changes messages in place.
  auto original = messages;
  auto text = run(RunOutcome::Blocked, "loop");
  // Fatal on failure, because *text is read further down and needs a value.
  ASSERT_EQ(text, "✓ Patient found\n\nNot done: fax  ");  // untrimmed

  // The request: the last user message gained the prompt block.
  ASSERT_EQ(model.requests.size(), 1u);
  auto expected_request = original;
  expected_request.back().content.push_back(ContentBlock::Text{kLoopPrompt});
  EXPECT_EQ(model.requests[0], expected_request);
  EXPECT_EQ(model.browser_flags, std::vector<bool>{true});

  // The run's messages: the request and then the reply.
  auto expected_messages = expected_request;
  expected_messages.push_back(text_message("assistant", *text));
  EXPECT_EQ(messages, expected_messages);
  EXPECT_EQ(conversation.messages, expected_messages);
  // updated_at is in whole seconds and follows the fake clock, not the system's.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch())
                 .count();
  EXPECT_EQ(conversation.updated_at, now);
}

TEST_F(WrapUp, AfterAnAssistantMessageThePromptIsANewUserMessage) {
  // Leaves user and assistant. The run's list then grows by prompt and reply to 4 messages, the
  // conversation only by the reply to 3.
  messages.pop_back();
  conversation.messages = messages;
  model.reply = std::vector<ContentBlock>{ContentBlock::Text{"Summary"}};
  ASSERT_EQ(run(RunOutcome::StepLimit, std::nullopt), "Summary");
  ASSERT_EQ(model.requests.size(), 1u);
  EXPECT_EQ(model.requests[0].back(),
            text_message("user", run_report::wrap_up_prompt(RunOutcome::StepLimit, std::nullopt)));
  // The conversation's last message is the assistant's: the prompt is not recorded there.
  ASSERT_EQ(conversation.messages.size(), 3u);
  EXPECT_EQ(conversation.messages.back(), text_message("assistant", "Summary"));
  EXPECT_EQ(messages.size(), 4u);
}

TEST_F(WrapUp, NoTextChangesNothing) {
  const auto original = messages;
  // A copy of the whole conversation, so a changed updated_at would be noticed as well as a
  // changed message.
  const auto original_conversation = conversation;
  struct Case {
    const char* name;
    std::expected<std::vector<ContentBlock>, std::string> reply;
    std::chrono::milliseconds delay;
  };
  // The blank text includes a no-break space, so it must count as empty under Unicode rules too.
  // The last row waits an hour against a limit of 50 ms, so only the timeout can end it.
  const Case cases[] = {
      {"only a tool call",
       std::vector<ContentBlock>{ContentBlock::ToolUse{"t", "bash", core::Json::object()}}, 0ms},
      {"only blanks", std::vector<ContentBlock>{ContentBlock::Text{" \n\u00a0"}}, 0ms},
      {"model error", std::unexpected(std::string("Network error: reset")), 0ms},
      {"slower than the limit", std::vector<ContentBlock>{ContentBlock::Text{"late"}}, 3600'000ms},
  };
  // The rows can share one fixture because each must leave it unchanged; a row that altered the
  // lists would make the later ones fail too.
  for (const auto& c : cases) {
    model.reply = c.reply;
    model.delay = c.delay;
    EXPECT_EQ(run(RunOutcome::Blocked, "loop", 50ms), std::nullopt) << c.name;
    EXPECT_EQ(messages, original) << c.name;
    EXPECT_EQ(conversation, original_conversation) << c.name;
  }
}

TEST_F(WrapUp, AStopDuringTheCallLeavesTheListsAlone) {
  model.reply = std::vector<ContentBlock>{ContentBlock::Text{"late"}};
  model.delay = 3600'000ms;
  const auto original = messages;
  rt::StopSource stop;
  auto raced = [&]() -> asio::awaitable<std::expected<std::optional<std::string>, rt::Stopped>> {
    // An awaitable runs nothing until it is awaited, so the stop is already requested when
    // unless_stopped gets both the step and the token.
    auto step =
        agent::wrap_up(model, messages, conversation, RunOutcome::Blocked, "loop", false, clock);
    stop.request_stop();
    auto token = stop.token();
    co_return co_await rt::unless_stopped(std::move(step), std::move(token));
  };
  // The coroutine uses the lambda's captures, so raced must outlive it; block_on returns only once
  // it is done.
  auto result = rt::block_on(runtime, raced());
  // Tests the outer expected: a wrap_up that merely found no text would give an empty optional
  // inside a success, which counts as true here.
  EXPECT_FALSE(result);
  EXPECT_EQ(messages, original);
}

}  // namespace
