// Whole runs of the agent against a scripted model, a recording event sink and a real
// conversations database: the events of each ending in order, the saved conversation, and what
// every tool call is answered.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/agent.h"
#include "agent/run_driver.h"
#include "agent_fakes.h"
#include "backend/session.h"
#include "computer_step/screen_step.h"
#include "core/log.h"
#include "data_dirs/account.h"
#include "data_dirs/paths.h"
#include "pause/blocked_sites.h"
#include "rt/mutex.h"
#include "rt/runtime.h"
#include "rt/stop.h"
#include "storage/database.h"
#include "support/fake_clock.h"
#include "support/fake_screen.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

namespace {

using agent::RunRequest;
using api::AgentMode;
using test::text_block;
using test::tool_use;

// Runs the agent end to end on one thread that blocks in run(). Tests fill the script and the
// fakes first, call run(task(...)), then read back the sink's events, the saved conversation and
// the fakes' own records. Sink, script, workspace and stop source live as long as the test, so
// what they hold adds up over several runs in one test.
class AgentRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The current account is state of the whole process, so a test that set one must not leave it
    // to the next.
    data_dirs::testing::forget_current_account();
    auto db = storage::Database::open(home_.root() / "conversations.db",
                                      [] { return std::optional<std::string>(); });
    ASSERT_TRUE(db) << db.error().display();
    db_ = *db;
    // The stored token is what lets a run get past its sign-in check;
    // NotSignedInEndsBeforeAnythingElse clears it again to reach the other branch.
    backend_ = std::make_shared<backend::Backend>("http://127.0.0.1:9", home_.root() / "session");
    ASSERT_TRUE(backend_->store_token("token"));
    // The sink is process-wide and may be called from runtime threads, hence the lock around
    // logs_. It captures this, so it must be taken out before the fixture goes away.
    core::set_log_sink([this](core::LogStream, const std::string& line) {
      std::lock_guard lock(log_mutex_);
      logs_.push_back(line);
    });
  }
  void TearDown() override {
    // The agent goes first, while the sink is still in place, so lines it logs on its way out land
    // in logs_. After that the sink is cleared because it points into this fixture.
    agent_.reset();
    core::set_log_sink({});
  }

  // Builds the agent on first use and hands back the same one afterwards. The parts are copied at
  // that moment, so a test that replaces db_, computer_step_ or browser_connector_ must do so
  // before its first run() or agent() call; a later assignment would not reach the agent. Changes
  // made inside a shared fake are seen at any time.
  agent::Agent& agent() {
    if (!agent_) {
      agent::AgentParts parts;
      parts.backend = backend_;
      parts.database = db_;
      parts.gate = gate_;
      parts.shell = shell_;
      parts.desktop = desktop_;
      parts.element_tools = elements_;
      parts.computer_step = computer_step_;
      parts.browser = browser_slot_;
      // Left at its default unless a test supplies a connector. The browser_unavailable ending is
      // tested through that default.
      if (browser_connector_) parts.browser_connector = browser_connector_;
      // Models made here share one script_, so a second run of the same test takes up the replies
      // where the first stopped and its requests follow in script_->requests. The arguments are
      // noted for the first test to check.
      parts.model_factory = [this](std::string model, bool, std::vector<core::Json> tools) {
        workspace_tool_count_ = tools.size();
        model_id_ = model;
        return std::make_unique<test::ScriptedModel>(script_);
      };
      parts.workspace_factory = [this] {
        return marrowlight::MarrowlightTools(
            workspace_.post(), [](std::string_view) { return true; }, clock_, std::nullopt);
      };
      // Shots are posted by tasks of their own that can still be going when run() has returned, so
      // access is locked and the tests poll shots_ instead of reading it once.
      parts.failure_shot_poster = [this](std::string path, std::string body) {
        std::lock_guard lock(shots_mutex_);
        shots_.emplace_back(std::move(path), std::move(body));
      };
      // AHangingSessionContextIsLeftOutAfterItsBound has to sit through this bound, so it is kept
      // short.
      parts.limits.session_context_timeout = std::chrono::milliseconds(200);
      parts.limits.observation_timeout = std::chrono::milliseconds(200);
      agent_ = std::make_unique<agent::Agent>(std::move(parts), runtime_, clock_);
      // The gate is shared with the agent, so a hook set after the agent was built still takes
      // effect. It lets the fake gate request the stop while an approval is pending.
      gate_->press_stop = [this] { stop_.request_stop(); };
    }
    return *agent_;
  }

  // Drives the run's coroutine to its end on the calling thread. The tests show two kinds of
  // failure: a missing sign-in comes back as an error value, while a model error, a stop or a step
  // limit returns success and is told through the events. All runs of a test share the token of
  // stop_, so a run after a requested stop would start out already stopped.
  std::expected<void, agent::AgentError> run(RunRequest request) {
    return rt::block_on(runtime_, agent().run(sink_, std::move(request), stop_.token()));
  }
  static RunRequest task(std::string instructions = "Check the schedule",
                         AgentMode mode = AgentMode::Computer) {
    RunRequest request;
    request.instructions = std::move(instructions);
    request.model = "model-1";
    request.mode = mode;
    return request;
  }

  // Event names, with "agent-update" named by its update type; stream events left out.
  std::vector<std::string> labels() {
    // Stream events are dropped because a reply can be split into many pieces, which would make
    // exact lists brittle. An "agent-update" whose update_type is "tool" becomes "update:tool".
    std::vector<std::string> out;
    for (const auto& event : sink_.events()) {
      if (event.name == "agent-stream") continue;
      if (event.name == "agent-update") {
        out.push_back("update:" +
                      core::parse_json(event.payload)->at("update_type").get<std::string>());
      } else {
        out.push_back(event.name);
      }
    }
    return out;
  }
  core::Json last_payload(std::string_view name) {
    // After several runs the last payload belongs to the newest one. With no such event the test
    // is marked failed and a null value is returned, so back() is not called on an empty list.
    auto payloads = sink_.payloads(name);
    EXPECT_FALSE(payloads.empty()) << name;
    return payloads.empty() ? core::Json() : *core::parse_json(payloads.back());
  }
  // Collects matching updates from all runs so far, in the order they were sent; index 0 is the
  // oldest and not the newest.
  std::vector<core::Json> updates(std::string_view type) {
    std::vector<core::Json> out;
    for (const auto& payload : sink_.payloads("agent-update")) {
      auto json = *core::parse_json(payload);
      if (json["update_type"] == type) out.push_back(json);
    }
    return out;
  }
  // The id most recently announced. A run that ends before it announces one, such as one without
  // sign-in, leaves the id of an earlier run here or none at all.
  std::string conversation_id() { return last_payload("agent:conversation_id").get<std::string>(); }
  storage::Conversation saved() {
    // The load result has two layers: the outer one fails on a database error, the inner one is
    // empty when the current account has no such conversation. Both mark the test failed and give
    // an empty conversation.
    auto loaded = db_->load(conversation_id());
    EXPECT_TRUE(loaded && *loaded);
    return (loaded && *loaded) ? **loaded : storage::Conversation{};
  }
  // The text items of the tool result answering `id` in the saved conversation.
  std::vector<std::string> result_texts(const storage::Conversation& c, std::string_view id) {
    // Texts keep their order within the answer, so the tool's own text comes first and notes added
    // by the run follow. Items that are not text are passed over. An unanswered id gives an empty
    // list, so a caller that takes front() relies on the answer being there.
    std::vector<std::string> texts;
    for (const auto& message : c.messages) {
      for (const auto& block : message.content) {
        auto* result = block.get_if<api::ContentBlock::ToolResult>();
        if (!result || result->tool_use_id != id) continue;
        for (const auto& item : result->content) {
          if (auto* t = item.get_if<api::ToolResultContent::Text>()) texts.push_back(t->text);
        }
      }
    }
    return texts;
  }
  // Every tool_use of the conversation has exactly one tool_result in the next message.
  void expect_every_call_answered(const storage::Conversation& c) {
    // Pairs each call with the message right after it, as the model's API wants it; an answer
    // further on does not count, and neither does a doubled one. A call in the last message fails
    // at once. The ASSERT leaves this helper only, and the calling test goes on.
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      for (const auto& block : c.messages[i].content) {
        auto* use = block.get_if<api::ContentBlock::ToolUse>();
        if (!use) continue;
        ASSERT_LT(i + 1, c.messages.size()) << "no answer for " << use->id;
        int answers = 0;
        for (const auto& next : c.messages[i + 1].content) {
          auto* r = next.get_if<api::ContentBlock::ToolResult>();
          if (r && r->tool_use_id == use->id) ++answers;
        }
        EXPECT_EQ(answers, 1) << use->id;
      }
    }
  }
  // Returns a copy made under the lock, so the caller can walk it while other threads go on
  // logging.
  std::vector<std::string> logs() {
    std::lock_guard lock(log_mutex_);
    return logs_;
  }

  // Members are destroyed in reverse order, so the temporary home declared first outlives the
  // database and the session file inside it.
  test::TempHome home_;
  rt::Runtime runtime_;
  test::FakeClock clock_;
  test::RecordingEventSink sink_;
  std::shared_ptr<storage::Database> db_;
  std::shared_ptr<backend::Backend> backend_;
  std::shared_ptr<test::ModelScript> script_ = std::make_shared<test::ModelScript>();
  // The stop of the runs of a test; a test presses it at most once.
  rt::StopSource stop_;
  std::shared_ptr<test::FakeGate> gate_ = std::make_shared<test::FakeGate>();
  std::shared_ptr<test::FakeShell> shell_ = std::make_shared<test::FakeShell>();
  std::shared_ptr<test::FakeDesktop> desktop_ = std::make_shared<test::FakeDesktop>();
  std::shared_ptr<test::FakeElementTools> elements_ = std::make_shared<test::FakeElementTools>();
  // The computer tool's step; none: the stand-in of a program without computer control.
  std::shared_ptr<computer_step::ComputerStep> computer_step_;
  // One call log shared by the connector and the sessions it hands out, so the order of calls
  // across them can be compared.
  std::shared_ptr<test::BrowserCalls> browser_calls_ = std::make_shared<test::BrowserCalls>();
  // Null unless a test sets it, which it must do before the agent is built.
  std::shared_ptr<test::FakeBrowserConnector> browser_connector_;
  // Keeps the browser client from one run to the next. The fixture holds it too, so a test can
  // lock it and change the kept client between runs.
  std::shared_ptr<browser::BrowserSlot> browser_slot_ = std::make_shared<browser::BrowserSlot>();
  test::FakeWorkspace workspace_;
  std::mutex shots_mutex_;
  std::vector<std::pair<std::string, std::string>> shots_;
  std::size_t workspace_tool_count_ = 0;
  std::string model_id_;
  std::mutex log_mutex_;
  std::vector<std::string> logs_;
  std::unique_ptr<agent::Agent> agent_;
};

// --- endings -----------------------------------------------------------------------------------

TEST_F(AgentRunTest, ReplyWithoutToolCallsCompletesWithEventsInOrderAndSavesTheConversation) {
  // The marker can only be seen from inside the run, so it is sampled in on_call, when the model
  // is called, and checked again after the run for having been removed.
  bool marker_during_run = false;
  auto marker = home_.data_home() / data_dirs::kAppIdentifier / "running_run.json";
  // Made up front so that writing the marker does not depend on the run creating the directory.
  std::filesystem::create_directories(marker.parent_path());
  script_->add({.blocks = {text_block("All done.")},
                .on_call = [&] { marker_during_run = std::filesystem::exists(marker); }});

  ASSERT_TRUE(run(task()));

  // Comparing the whole list catches extra and missing events as well as a wrong order. The
  // outcome is announced before the conversation is saved, and hiding the border comes last.
  EXPECT_EQ(labels(), (std::vector<std::string>{
                          "agent:conversation_id", "agent:voice_mode", "update:started",
                          "agent:started", "border:show", "update:user_message", "update:response",
                          "agent:message", "agent:run-ended", "update:finished",
                          "agent:conversation_saved", "agent:stopped", "border:hide"}));
  // Checked apart from the list above because labels() leaves stream events out.
  EXPECT_EQ(sink_.payloads("agent-stream"),
            (std::vector<std::string>{R"({"text":"All done.","type":"text_delta"})"}));
  // A plain completion still carries all the fields: reason is null and writes is an empty array,
  // neither of them left out.
  EXPECT_EQ(last_payload("agent:run-ended"), core::Json({{"conversationId", conversation_id()},
                                                         {"outcome", "completed"},
                                                         {"reason", nullptr},
                                                         {"summary", "All done."},
                                                         {"writes", core::Json::array()}}));
  EXPECT_EQ(updates("finished").at(0)["message"], "Task completed");
  EXPECT_TRUE(marker_during_run);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(agent().running()->load());

  storage::Conversation c = saved();
  // One message from the user and one reply. A turn with tool calls would add two more, the calls
  // and their results.
  ASSERT_EQ(c.messages.size(), 2u);
  EXPECT_EQ(c.messages[1], (api::Message{"assistant", {text_block("All done.")}}));
  ASSERT_TRUE(c.run_outcome);
  EXPECT_EQ(c.run_outcome->outcome, "completed");
  EXPECT_EQ(c.total_input_tokens, 100u);
  EXPECT_EQ(model_id_, "model-1");
  EXPECT_EQ(workspace_tool_count_, 3u);
}

// The first user text titles the conversation however the run ends, also when no tool was
// ever called.
TEST_F(AgentRunTest, EveryEndingTitlesTheConversation) {
  struct Case {
    std::string instructions;
    test::ScriptedReply reply;
    std::string outcome;
  };
  // The cases run one after another through one agent. None gives a conversation id, so each run
  // opens a conversation of its own and has to title it itself.
  Case cases[] = {
      {"Check the schedule", {.blocks = {text_block("All done.")}}, "completed"},
      {"Call the lab", {.error = api::ApiError::Api{"Overloaded"}}, "error"},
      // Last: the stop stays requested.
      {"Fax the referral", {.on_call = [this] { stop_.request_stop(); }, .hang = true}, "stopped"},
  };
  // The reference is not const because the reply is moved into the script; only the instructions
  // and the outcome are used after that.
  for (auto& c : cases) {
    script_->add(std::move(c.reply));
    (void)run(task(c.instructions));
    // last_payload() and saved() follow the newest run, so earlier cases do not get in the way.
    EXPECT_EQ(last_payload("agent:run-ended")["outcome"], c.outcome) << c.instructions;
    EXPECT_EQ(saved().title, c.instructions);
  }
}

// A run must keep to the account that was current when it began. The scripted model switches
// accounts in the middle of its first call, before anything is saved, and the conversation is then
// looked up under both.
TEST_F(AgentRunTest, SavesStayWithTheAccountTheRunStartedUnder) {
  // The database follows the current account, as the program's does.
  auto db = storage::Database::open(home_.root() / "accounts.db",
                                    [] { return data_dirs::current_account(); });
  ASSERT_TRUE(db) << db.error().display();
  // Replaces the database of SetUp, whose account callback returns nothing. It has to happen
  // before run() builds the agent, which takes its own pointer to the database.
  db_ = *db;
  data_dirs::set_current_account("acct-a");
  // The user switches accounts while the model works; the first save comes after that.
  script_->add({.blocks = {tool_use("t1", "bash", {{"command", "ls"}})},
                .on_call = [] { data_dirs::set_current_account("acct-b"); }});
  script_->add({.blocks = {text_block("Listed.")}});

  ASSERT_TRUE(run(task()));

  // Loading succeeds with nothing found, which is different from a failed load; both are checked
  // so that a database error cannot pass for a missing conversation.
  auto as_b = db_->load(conversation_id());
  ASSERT_TRUE(as_b);
  EXPECT_FALSE(*as_b) << "the run's conversation reached the account switched to";
  // Loading follows the current account too, so the test has to switch back before it can see the
  // conversation.
  data_dirs::set_current_account("acct-a");
  auto as_a = db_->load(conversation_id());
  ASSERT_TRUE(as_a && *as_a);
  // The user message, the reply with the bash call, its result and the final reply: saves made
  // after the switch went to the first account as well, up to the final outcome.
  EXPECT_EQ((*as_a)->messages.size(), 4u);
  ASSERT_TRUE((*as_a)->run_outcome);
  EXPECT_EQ((*as_a)->run_outcome->outcome, "completed");
  // Clears the process-wide account again. Should an ASSERT above leave the test early, SetUp of
  // the next test does the same.
  data_dirs::testing::forget_current_account();
}

TEST_F(AgentRunTest, NotSignedInEndsBeforeAnythingElse) {
  // Takes back the token SetUp stored. The sign-in check comes before the conversation is
  // announced, so the run leaves a single event, which still carries the id the request came with.
  backend_->clear_token();
  RunRequest request = task();
  request.conversation_id = "c-1";
  auto result = run(request);
  // This ending is returned as an error, in contrast to the endings that come after the run has
  // started.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(), "NotSignedIn");
  EXPECT_EQ(labels(), std::vector<std::string>{"agent:run-ended"});
  EXPECT_EQ(last_payload("agent:run-ended")["reason"], "not_signed_in");
  EXPECT_EQ(last_payload("agent:run-ended")["conversationId"], "c-1");
  EXPECT_EQ(script_->calls(), 0u);
  EXPECT_FALSE(agent().running()->load());
}

TEST_F(AgentRunTest, UnfinishedWorkInTheFinalTextIsPartial) {
  // The ending is read from the final text: a "Not done:" part turns completed into partial. Two
  // text blocks of one reply are joined by a blank line, so the summary is "Booked.", an empty
  // line, then "Not done: the fax.".
  script_->add({.blocks = {text_block("Booked."), text_block("Not done: the fax.")}});
  ASSERT_TRUE(run(task()));
  EXPECT_EQ(last_payload("agent:run-ended")["outcome"], "partial");
  EXPECT_EQ(last_payload("agent:run-ended")["summary"], "Booked.\n\nNot done: the fax.");
}

TEST_F(AgentRunTest, AskUserThenAReplyWithoutToolsNeedsTheUser) {
  // The call does not end the run by itself. Its answer tells the model to finish with one
  // sentence, and the next reply without tool calls then ends as needs_user, with the call's kind
  // as the reason.
  script_->add({.blocks = {tool_use("t1", "ask_user",
                                    {{"kind", "question"}, {"question", "Which clinic?"}})}});
  script_->add({.blocks = {text_block("I'll book it once you answer.")}});
  ASSERT_TRUE(run(task()));

  EXPECT_EQ(last_payload("agent:run-ended")["outcome"], "needs_user");
  EXPECT_EQ(last_payload("agent:run-ended")["reason"], "question");
  EXPECT_EQ(last_payload("agent:needs-user")["prompt"], "Which clinic?");
  // The user is shown the question, while the model gets the instruction checked below as its
  // result.
  EXPECT_EQ(updates("tool_result").at(0)["message"], "Which clinic?");
  storage::Conversation c = saved();
  EXPECT_EQ(result_texts(c, "t1"),
            std::vector<std::string>{"The user has been asked. Do not call any more tools. Reply "
                                     "with one short sentence saying what you will do once they "
                                     "answer."});
  expect_every_call_answered(c);
  // Saved after the turn with tool calls and once at the end.
  EXPECT_EQ(c.messages.size(), 4u);
}

TEST_F(AgentRunTest, StopDuringTheModelStreamEndsStoppedWithoutTheReply) {
  // The model requests the stop and then never replies, so the run ends only if it gives up on the
  // stream. Without that, run() would block for good.
  script_->add({.on_call = [this] { stop_.request_stop(); }, .hang = true});
  ASSERT_TRUE(run(task()));
  EXPECT_EQ(last_payload("agent:run-ended")["outcome"], "stopped");
  EXPECT_EQ(updates("finished").at(0)["message"], "Stopped");
  EXPECT_TRUE(updates("response").empty());
  auto names = labels();
  // Stopping takes the same way out as completing: the border is hidden last, after the stop was
  // announced.
  EXPECT_EQ(names.back(), "border:hide");
  EXPECT_EQ(names[names.size() - 2], "agent:stopped");
  EXPECT_EQ(saved().messages.size(), 1u);  // the first user message only
}

// Pieces of a reply that were still queued when the stop won are not shown after the run said
// it stopped.
TEST_F(AgentRunTest, NoStreamEventFollowsTheStop) {
  // So many pieces make it likely that some are still waiting to be forwarded when the stop is
  // noticed; with a few, the test could pass by luck.
  script_->add({.deltas = std::vector<std::string>(3000, "word "),
                .on_call = [this] { stop_.request_stop(); },
                .hang = true});
  ASSERT_TRUE(run(task()));
  const auto names = sink_.names();
  const auto stopped = std::find(names.begin(), names.end(), "agent:stopped");
  ASSERT_NE(stopped, names.end());
  // Give a forwarder that was left running the time to show what it still holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A second snapshot of the same growing list. An iterator of the first cannot be used in the
  // second, so the position of "agent:stopped" is carried over as an offset and stream events are
  // counted from there.
  const auto later = sink_.names();
  EXPECT_EQ(std::count(later.begin() + (stopped - names.begin()), later.end(), "agent-stream"), 0);
}

TEST_F(AgentRunTest, StopDuringAnApprovalWithdrawsItAndAnswersEveryCall) {
  // The gate asks for bash and is given no answer at all, neither yes nor no, so the stop has to
  // end the wait. The second call needs no approval, which shows that the stop holds back calls
  // that could have run at once.
  gate_->asks = {"bash"};
  gate_->answers = {std::nullopt};
  script_->add({.blocks = {tool_use("t1", "bash", {{"command", "ls"}}),
                           tool_use("t2", "marrowlight_list_tasks", core::Json::object())}});
  ASSERT_TRUE(run(task()));

  EXPECT_EQ(last_payload("agent:run-ended")["outcome"], "stopped");
  // A pending request must be taken back, or the user would be left with a question nobody waits
  // for.
  EXPECT_EQ(gate_->withdrawn.load(), 1);
  EXPECT_TRUE(shell_->commands.empty());
  // The run fetches the session context itself at the start of a new conversation; list_tasks
  // missing here proves that the second call was not made.
  EXPECT_EQ(workspace_.called_names(), std::vector<std::string>{"get_session_context"});
  storage::Conversation c = saved();
  expect_every_call_answered(c);
  // The calls that did not run are answered too, because the saved conversation is sent to the
  // model again when it is continued and a call without a result would make it invalid.
  EXPECT_EQ(result_texts(c, "t1"),
            std::vector<std::string>{"The user stopped the task before this action ran."});
  EXPECT_EQ(result_texts(c, "t2"),
            std::vector<std::string>{"The user stopped the task before this action ran."});
  // A stopped run asks for no wrap-up, unlike one that hits the step limit or a loop.
  EXPECT_EQ(script_->calls(), 1u);
}

TEST_F(AgentRunTest, StopBetweenBlocksKeepsTheFinishedResultAndAnswersTheRest) {
  // The stop arrives while the first command is executing. That command is let finish and keeps
  // its real result; the stop takes effect before the next block.
  shell_->on_execute = [this] { stop_.request_stop(); };
  script_->add({.blocks = {tool_use("t1", "bash", {{"command", "ls"}}),
                           tool_use("t2", "bash", {{"command", "pwd"}})}});
  ASSERT_TRUE(run(task()));

  EXPECT_EQ(last_payload("agent:run-ended")["outcome"], "stopped");
  EXPECT_EQ(shell_->commands, std::vector<std::string>{"ls"});
  storage::Conversation c = saved();
  expect_every_call_answered(c);
  ASSERT_FALSE(result_texts(c, "t1").empty());
  EXPECT_EQ(result_texts(c, "t1").front(), "ran ls");
  EXPECT_EQ(result_texts(c, "t2"),
            std::vector<std::string>{"The user stopped the task before this action ran."});
}

TEST_F(AgentRunTest, FiftyModelCallsThenOneWrapUpEndAtTheStepLimit) {
  // i counts calls from zero: calls 0 to 49 ask for a tool, which uses up the fifty, and call 50
  // is the wrap-up, so 51 in all. The page differs each time; with the same input the run would
  // end as a loop after five calls.
  script_->fallback = [](std::size_t i) {
    if (i == 50) return test::ScriptedReply{.blocks = {text_block("Done: 50 checks.")}};
    return test::ScriptedReply{
        .blocks = {tool_use("t" + std::to_string(i), "marrowlight_list_tasks", {{"page", i}})}};
  };
  workspace_.results["list_tasks"] = "no tasks";
  ASSERT_TRUE(run(task()));

  EXPECT_EQ(script_->calls(), 51u);
  EXPECT_EQ(last_payload("agent:run-ended")["outcome"], "step_limit");
  EXPECT_EQ(last_payload("agent:run-ended")["summary"], "Done: 50 checks.");
  // The wrap-up text is shown to the user as an ordinary response and is also the last message
  // saved.
  EXPECT_EQ(updates("response").back()["message"], "Done: 50 checks.");
  storage::Conversation c = saved();
  expect_every_call_answered(c);
  EXPECT_EQ(c.messages.back(), (api::Message{"assistant", {text_block("Done: 50 checks.")}}));
}

TEST_F(AgentRunTest, StepLimitWithAFailedWrapUpUsesTheFallbackSummary) {
  script_->fallback = [](std::size_t i) {
    // Only the wrap-up call fails. The outcome stays step_limit and does not become error, because
    // the limit was what ended the run; a fixed text takes the place of the missing summary.
    if (i == 50) return test::ScriptedReply{.error = api::ApiError(api::ApiError::Api{"boom"})};
    return test::ScriptedReply{
        .blocks = {tool_use("t" + std::to_string(i), "marrowlight_list_tasks", {{"page", i}})}};
  };
  ASSERT_TRUE(run(task()));
  auto ended = last_payload("agent:run-ended");
  EXPECT_EQ(ended["outcome"], "step_limit");
  EXPECT_TRUE(ended["summary"].get<std::string>().starts_with(
      "I reached the step limit for one run before finishing."));
  // The replacement is shown as a response too, so the user and the run-ended event get the same
  // text.
  EXPECT_EQ(updates("response").back()["message"], ended["summary"]);
}

TEST_F(AgentRunTest, AnActionRepeatedFiveTimesBlocksTheRunWithNotesAlongTheWay) {
  // The same tool with the same input each time, which is what counts as a repeat. Calls 0 to 4
  // make five, and call 5 is the wrap-up.
  script_->fallback = [](std::size_t i) {
    if (i == 5) return test::ScriptedReply{.blocks = {text_block("- Not done: list")}};
    return test::ScriptedReply{
        .blocks = {tool_use("t" + std::to_string(i), "marrowlight_list_tasks", {{"page", 1}})}};
  };
  ASSERT_TRUE(run(task()));

  EXPECT_EQ(script_->calls(), 6u);  // five calls and the wrap-up
  // The wrap-up text has a "Not done:" line, yet the outcome is blocked and not partial: the loop
  // takes precedence over what the text says.
  EXPECT_EQ(last_payload("agent:run-ended")["outcome"], "blocked");
  EXPECT_EQ(last_payload("agent:run-ended")["reason"], "loop");
  storage::Conversation c = saved();
  expect_every_call_answered(c);
  // The third identical result gains the ledger's repeat note after the tool's own text.
  auto third = result_texts(c, "t2");
  // Ids count from zero, so "t2" is the third call. It has the tool's "ok" and one note, while the
  // first call has its own text alone.
  ASSERT_EQ(third.size(), 2u);
  EXPECT_EQ(third[0], "ok");
  EXPECT_EQ(result_texts(c, "t0").size(), 1u);
}

// One way for the model call to fail. The name becomes the test's suffix, so it must be made of
// letters, digits or underscores; reason is the word expected in the run-ended event and in the
// saved outcome.
struct ErrorCase {
  const char* name;
  api::ApiError error;
  const char* reason;
};

// Joins the run fixture with a parameter, so each error gets a fresh agent, home and script.
class ModelErrorTest : public AgentRunTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ModelErrorTest, EndsWithAnErrorUpdateAndNoFinished) {
  // The very first model call fails. The error is reported through events and run() still returns
  // success; an error update takes the place of the finished one, so the user sees one closing
  // message.
  script_->add({.error = GetParam().error});
  ASSERT_TRUE(run(task()));
  auto ended = last_payload("agent:run-ended");
  EXPECT_EQ(ended["outcome"], "error");
  EXPECT_EQ(ended["reason"], GetParam().reason);
  EXPECT_TRUE(updates("finished").empty());
  ASSERT_EQ(updates("error").size(), 1u);
  EXPECT_EQ(updates("error")[0]["message"], GetParam().error.display());
  EXPECT_EQ(saved().run_outcome->reason, std::optional<std::string>(GetParam().reason));
}

// The last case gives the same reason as a run started without a token, but by another path: here
// the service refuses during the run, after the conversation was opened, so there is a saved
// outcome to check.
INSTANTIATE_TEST_SUITE_P(
    Reasons, ModelErrorTest,
    ::testing::Values(
        ErrorCase{"network", api::ApiError::Request{"connection refused", "Io"}, "network"},
        ErrorCase{"api", api::ApiError::Api{"overloaded"}, "api"},
        ErrorCase{"unauthorized", api::ApiError::NotSignedIn{"Not signed in."}, "not_signed_in"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentRunTest, A401SignsOut) {
  // A refusal by the model service counts for the whole program: the stored token is dropped and
  // the change is announced once, so that the front end can show it.
  script_->add({.error = api::ApiError::NotSignedIn{"Not signed in."}});
  ASSERT_TRUE(run(task()));
  EXPECT_FALSE(backend_->is_signed_in());
  EXPECT_EQ(sink_.payloads("auth:changed"), std::vector<std::string>{"false"});
}

// --- dispatch ----------------------------------------------------------------------------------

TEST_F(AgentRunTest, ADenialAnswersTheCallSkipsLaterAsksAndLetsReadsRun) {
  // Only bash needs approval here. The single answer given is a denial, and it is used up by t1;
  // t4 is then allowed, as the second approval update shows.
  gate_->asks = {"bash"};
  gate_->answers = {false};
  // After t1 is denied, t2 is skipped without asking, since it would need approval too. t3 needs
  // none and still runs. The denial holds for this reply only: t4 in the next one asks again.
  script_->add({.blocks = {tool_use("t1", "bash", {{"command", "ls"}}),
                           tool_use("t2", "bash", {{"command", "pwd"}}),
                           tool_use("t3", "marrowlight_list_tasks", core::Json::object())}});
  script_->add({.blocks = {tool_use("t4", "bash", {{"command", "whoami"}})}});
  script_->add({.blocks = {text_block("Stopped there.")}});
  ASSERT_TRUE(run(task()));

  EXPECT_EQ(gate_->requests.load(), 2);  // t1, and t4 in the next reply
  storage::Conversation c = saved();
  auto denied = result_texts(c, "t1");
  ASSERT_EQ(denied.size(), 1u);
  EXPECT_TRUE(denied[0].starts_with("The user denied this action (")) << denied[0];
  EXPECT_TRUE(denied[0].ends_with(
      "). It was not done. Do not retry it or work around it; tell the user it was not done and "
      "ask how they want to proceed."));
  EXPECT_EQ(result_texts(c, "t2"),
            std::vector<std::string>{"Skipped because the user denied an earlier action in "
                                     "this turn."});
  EXPECT_EQ(result_texts(c, "t3").front(), "ok");
  // Neither t1 nor t2 reached the shell.
  EXPECT_EQ(shell_->commands, std::vector<std::string>{"whoami"});
  // The skipped call is reported as denied just like the refused one, in the order of the calls,
  // although the user was not asked about it.
  auto outcomes = sink_.payloads("agent:action-outcome");
  ASSERT_GE(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0], R"({"tool":"bash","ok":false,"category":"denied"})");
  EXPECT_EQ(outcomes[1], R"({"tool":"bash","ok":false,"category":"denied"})");
  EXPECT_EQ(outcomes[2], R"({"tool":"marrowlight_list_tasks","ok":true,"category":"ok"})");
  // Two updates for three bash calls, because the skipped one had no approval of its own.
  auto approvals = updates("approval");
  ASSERT_EQ(approvals.size(), 2u);
  EXPECT_TRUE(approvals[0]["message"].get<std::string>().starts_with("Denied: "));
  EXPECT_TRUE(approvals[1]["message"].get<std::string>().starts_with("Allowed: "));
}

// The front end shows a call's card before the approval card of the same call, so the card goes
// out before the approval request, whichever way the user answers.
TEST_F(AgentRunTest, AToolCardComesBeforeItsApprovalRequest) {
  gate_->asks = {"bash"};
  // The first call is allowed and the second denied, so both paths after the approval are in one
  // run.
  gate_->answers = {true, false};
  script_->add({.blocks = {tool_use("t1", "bash", {{"command", "ls"}})}});
  script_->add({.blocks = {tool_use("t2", "bash", {{"command", "rm x"}})}});
  script_->add({.blocks = {text_block("Done.")}});
  ASSERT_TRUE(run(task()));

  // Keeps the labels that belong to a call, its approval and its execution. The rest of the run's
  // events would only blur the order under test.
  std::vector<std::string> calls;
  for (const auto& label : labels()) {
    if (label == "update:tool" || label.starts_with("agent:approval") ||
        label == "update:approval" || label == "agent:bash" || label == "update:bash_result") {
      calls.push_back(label);
    }
  }
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "update:tool", "agent:approval-request", "agent:approval-resolved",
                       "update:approval", "agent:bash", "update:bash_result",  // allowed
                       "update:tool", "agent:approval-request", "agent:approval-resolved",
                       "update:approval"}));  // denied: nothing runs
  auto cards = updates("tool");
  ASSERT_EQ(cards.size(), 2u);
  // The denied call's card carries its full input, since it went out before the answer was known
  // and is what the user decides on.
  EXPECT_EQ(cards[1]["tool_input"], core::Json({{"command", "rm x"}}));
}

// A computer call whose input cannot be read, one whose second step fails, and one after it in
// the same reply. Only steps that run are shown and counted (a card each, then its action); only
// the call that ran is reviewed. The unreadable one says so once; the skipped one emits nothing.
TEST_F(AgentRunTest, OnlyComputerCallsThatRanAreShownCountedAndReviewed) {
  auto screen = std::make_shared<test::FakeScreen>();
  // The click at 10,10 lies inside this area, so the first step of c2 succeeds and the second is
  // what fails.
  screen->monitor = platform::ScreenRect{0, 0, 160, 100};
  auto desktop = std::make_shared<computer_step::ScreenDesktop>(screen, std::nullopt, nullptr,
                                                                nullptr, clock_);
  ASSERT_TRUE(desktop->open().has_value());
  computer_step::SequenceParts parts;
  parts.runtime = &runtime_;
  parts.desktop = desktop;
  // Set before the first run, because the agent copies the step when it is built.
  computer_step_ = computer_step::make_screen_step(std::move(parts));

  // c1 has a step without an action, so it cannot be read. It does not count as a failed action:
  // c2 still runs. The click of c2 works and its key step fails, since "cmd" is a modifier that
  // leaves no key to press, and that failure is what makes c3 be skipped.
  script_->add({.blocks = {
                    tool_use("c1", "computer", *core::parse_json(R"({"actions":[{"text":"x"}]})")),
                    tool_use("c2", "computer", *core::parse_json(R"({"actions":[
                        {"action":"left_click","coordinate":[10,10]},
                        {"action":"key","text":"cmd"}]})")),
                    tool_use("c3", "computer", *core::parse_json(R"({"action":"left_click"})")),
                }});
  script_->add({.blocks = {text_block("Done.")}});
  ASSERT_TRUE(run(task()));

  // Cuts out the events between the user message and the agent's final message, leaving what the
  // calls themselves produced.
  std::vector<std::string> turn;
  bool in_turn = false;
  for (const auto& label : labels()) {
    if (label == "update:user_message") {
      in_turn = true;
      continue;
    }
    if (label == "agent:message") break;
    if (in_turn) turn.push_back(label);
  }
  EXPECT_EQ(turn, (std::vector<std::string>{
                      "update:error",                               // c1, unreadable
                      "update:tool", "agent:action",                // c2's click
                      "update:tool", "agent:action",                // c2's key, which fails
                      "update:screenshot", "agent:action-outcome",  // c2's answer, reviewed
                  }));                                              // c3: nothing
  auto cards = updates("tool");
  ASSERT_EQ(cards.size(), 2u);
  // A call with a list of actions is shown one card per step, each with that step's own input and
  // not the whole list.
  EXPECT_EQ(cards[0]["tool_input"],
            *core::parse_json(R"({"action":"left_click","coordinate":[10,10]})"));
  EXPECT_EQ(cards[1]["tool_input"], *core::parse_json(R"({"action":"key","text":"cmd"})"));
  auto outcomes = sink_.payloads("agent:action-outcome");
  ASSERT_EQ(outcomes.size(), 1u);
  // One outcome for the two steps of c2: actions are shown per step, but the review is per call.
  EXPECT_TRUE(outcomes[0].starts_with(R"({"tool":"computer","ok":false,)")) << outcomes[0];

  storage::Conversation c = saved();
  // No review note was added to the answers of the calls that did not run.
  EXPECT_EQ(result_texts(c, "c1"),
            std::vector<std::string>{"Error: invalid computer call: every step needs an action"});
  EXPECT_EQ(
      result_texts(c, "c3"),
      std::vector<std::string>{"Skipped because an earlier computer action in this turn failed."});
  // The step number counts from one. The key named in the message is empty because nothing is left
  // of "cmd" once the modifier is taken off. Only the first text is compared, as a reviewed answer
  // may have more after it.
  EXPECT_EQ(result_texts(c, "c2").front(),
            "Error on step 2 of 2: Input error: unknown key: . Later steps were not run.");
  expect_every_call_answered(c);
}

// A tool name the model was not given, with the mode and the approval setting of the run that
// meets it.
struct UnknownCase {
  const char* tool;
  AgentMode mode;
  bool auto_mode;
};

class UnknownToolTest : public AgentRunTest, public ::testing::WithParamInterface<UnknownCase> {};

// The answer is an ordinary tool result and the run goes on to the next reply. It names the tool
// and points the model back to its list, in the same words whether the name exists elsewhere or
// not at all.
TEST_P(UnknownToolTest, IsAnsweredAsNotAvailableInThisMode) {
  gate_->auto_flag = GetParam().auto_mode;
  script_->add({.blocks = {tool_use("t1", GetParam().tool, {{"reason", "x"}})}});
  script_->add({.blocks = {text_block("ok")}});
  RunRequest request = task("Look", GetParam().mode);
  ASSERT_TRUE(run(request));
  EXPECT_EQ(result_texts(saved(), "t1"),
            std::vector<std::string>{std::string("Error: '") + GetParam().tool +
                                     "' is not available in this mode. Use only the tools you "
                                     "were given."});
  // No card is shown, since there is nothing to run.
  EXPECT_TRUE(updates("tool").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Tools, UnknownToolTest,
    ::testing::Values(UnknownCase{"browser_navigate", AgentMode::Computer, false},
                      UnknownCase{"request_screen", AgentMode::Computer, false},
                      UnknownCase{"open_pod_bay", AgentMode::Computer, false}));

TEST_F(AgentRunTest, MalformedShellAndSpeechCallsStillGetAnAnswer) {
  // Four calls that reach no command: t1 lacks its text, t2 has a number where text is needed, t3
  // has both a command and a restart, and t4 is well formed but the run is not in voice mode.
  script_->add({.blocks = {tool_use("t1", "bash", core::Json::object()),
                           tool_use("t2", "speak", {{"text", 3}}),
                           tool_use("t3", "bash", {{"command", "ls"}, {"restart", true}}),
                           tool_use("t4", "speak", {{"text", "Hello"}})}});
  script_->add({.blocks = {text_block("ok")}});
  ASSERT_TRUE(run(task()));
  storage::Conversation c = saved();
  expect_every_call_answered(c);
  EXPECT_EQ(result_texts(c, "t1").front(),
            "Error: bash needs a \"command\" text, or \"restart\": true.");
  // The input is checked before the mode: this run is not in voice mode either, yet the answer is
  // about the missing text.
  EXPECT_EQ(result_texts(c, "t2").front(), "Error: speak needs a \"text\" text.");
  // The restart wins when both are given, and the command sent with it is dropped, as the empty
  // command list below confirms.
  EXPECT_EQ(result_texts(c, "t3").front(), "Bash session restarted");
  EXPECT_EQ(result_texts(c, "t4").front(), "Speech is only available in voice mode.");
  EXPECT_TRUE(shell_->commands.empty());
  EXPECT_EQ(shell_->restarts, 1);
  // The event stands for a command being run, so neither the bad call nor the restart sends it.
  EXPECT_EQ(sink_.count("agent:bash"), 0u);
}

TEST_F(AgentRunTest, ABlockedShellCommandReportsExitCodeMinusOne) {
  script_->add({.blocks = {tool_use("t1", "bash", {{"command", "rm -rf /"}})}});
  script_->add({.blocks = {text_block("ok")}});
  ASSERT_TRUE(run(task()));
  // The refusal comes back as the tool's error. The command is still announced, and its result has
  // -1 because no process ran that could give an exit code.
  EXPECT_EQ(result_texts(saved(), "t1").front(), "Error: Command blocked: deletes files");
  auto result = updates("bash_result").at(0);
  EXPECT_EQ(result["exit_code"], -1);
  EXPECT_EQ(last_payload("agent:bash"), core::Json({{"command", "rm -rf /"}}));
}

TEST_F(AgentRunTest, AWorkspaceWriteIsRecordedWithItsUndo) {
  // The id in this answer is what makes the undo possible: it is read out of the result and stored
  // with the write.
  workspace_.results["create_task"] = R"({"task":{"id":"t-9"}})";
  script_->add({.blocks = {tool_use("t1", "marrowlight_create_task", {{"title", "Call back"}})}});
  script_->add({.blocks = {text_block("Created.")}});
  ASSERT_TRUE(run(task()));
  // The record names the tool without its prefix, and its label joins the action with the title
  // from the input.
  EXPECT_EQ(last_payload("agent:run-ended")["writes"],
            core::Json::parse(R"([{"tool":"create_task","label":"Create task: Call back",
                                   "undo":{"tool":"create_task","id":"t-9"}}])"));
  // The user-facing update carries the tool's answer unchanged.
  EXPECT_EQ(updates("tool_result").at(0)["message"], R"({"task":{"id":"t-9"}})");
  // The workspace call carries the conversation as its thread.
  EXPECT_EQ(workspace_.called_names().back(), "create_task");
}

TEST_F(AgentRunTest, AStopAfterAWriteListsItInTheResponse) {
  // The first reply completes a write, and the second hangs until the stop. A run stopped with
  // nothing written shows no response at all; this one must, so that the user learns what was
  // already done.
  script_->add({.blocks = {tool_use("t1", "marrowlight_create_task", {{"title", "Call back"}})},
                .on_call = {}});
  script_->add({.on_call = [this] { stop_.request_stop(); }, .hang = true});
  ASSERT_TRUE(run(task()));
  EXPECT_EQ(last_payload("agent:run-ended")["outcome"], "stopped");
  auto responses = updates("response");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_NE(responses[0]["message"].get<std::string>().find("Create task: Call back"),
            std::string::npos);
}

TEST_F(AgentRunTest, FailedScreenActionsSendAtMostThreeShotsWithTheIdAsOneSegment) {
  // The tool answers with an error text, and the run takes that as a failed screen action although
  // the call itself went through.
  elements_->output_text = "Error: unknown ref e9";
  RunRequest request = task();
  // Calls 0 to 3 fail, one more than the number of shots allowed, and call 4 ends the run. The ref
  // changes each time so that no two actions are the same.
  script_->fallback = [](std::size_t i) {
    if (i == 4) return test::ScriptedReply{.blocks = {text_block("Gave up.")}};
    return test::ScriptedReply{
        .blocks = {tool_use("t" + std::to_string(i), "ui_act",
                            {{"action", "click"}, {"ref", "e" + std::to_string(i)}})}};
  };
  workspace_.results.clear();
  ASSERT_TRUE(run(request));
  // Waits up to two seconds for three shots. The lock is let go before each sleep, otherwise the
  // poster could not add to the list.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(shots_mutex_);
      if (shots_.size() >= 3) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Leaves time for a fourth shot to arrive, so that exactly three below means the limit held and
  // not that the test looked too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard lock(shots_mutex_);
  ASSERT_EQ(shots_.size(), 3u);
  // Each shot is captured and sent by a task of its own, so they may arrive in any order.
  std::vector<std::size_t> indices;
  for (const auto& [path, text] : shots_) {
    EXPECT_EQ(path, "/api/computer/threads/" + conversation_id() + "/failure-shots");
    auto body = *core::parse_json(text);
    EXPECT_EQ(body["category"], "stale_ref");
    EXPECT_EQ(body["jpegBase64"], "small:U0NSRUVO");
    EXPECT_EQ(body["tool"], "ui_act");
    indices.push_back(body["messageIndex"].get<std::size_t>());
  }
  // The index is the position of the message with the failed result: 0 is the user's, 1 the first
  // call, 2 its result, then 4 and 6. The fourth failure, at 8, sends nothing.
  std::sort(indices.begin(), indices.end());
  EXPECT_EQ(indices, (std::vector<std::size_t>{2, 4, 6}));
}

// The shot of a failed action is the screen as that action left it, however slow the capture
// and however quickly the run moves on to the next page.
TEST_F(AgentRunTest, AFailureShotShowsTheScreenTheFailureLeft) {
  elements_->output_text = "Error: unknown ref e1";
  // The capture takes longer than the scripted model needs to reply, so the screen would already
  // have changed unless the run has the picture before it moves on.
  desktop_->capture_delay = std::chrono::milliseconds(30);
  script_->add({.blocks = {tool_use("t1", "ui_act", {{"action", "click"}, {"ref", "e1"}})}});
  // The next model call swaps the screen's picture, standing in for a page that changes. The shot
  // must still hold the earlier one.
  script_->add(
      {.blocks = {text_block("Gave up.")}, .on_call = [this] { desktop_->show("TkVYVA=="); }});
  ASSERT_TRUE(run(task()));
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(shots_mutex_);
      if (!shots_.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(shots_mutex_);
  ASSERT_EQ(shots_.size(), 1u);
  EXPECT_EQ((*core::parse_json(shots_[0].second))["jpegBase64"], "small:U0NSRUVO");
}

// The id is percent-encoded as a whole: "/" becomes %2F, "?" %3F, "=" %3D and "#" %23, while dots,
// letters and digits stay. Left as they are, a slash would add path segments and a question mark
// would start a query.
TEST(FailureShotPath, EncodesTheConversationIdAsOneSegment) {
  EXPECT_EQ(agent::failure_shot_path("abc-123"), "/api/computer/threads/abc-123/failure-shots");
  EXPECT_EQ(agent::failure_shot_path("../../auth/session?x=1#"),
            "/api/computer/threads/..%2F..%2Fauth%2Fsession%3Fx%3D1%23/failure-shots");
}

// --- the first message -------------------------------------------------------------------------

TEST_F(AgentRunTest, FirstMessageCarriesImagesInstructionsContextAndSessionContext) {
  std::vector<std::string> attachments;
  // One image more than a message takes, to show where the list is cut. The files hold plain text
  // and no picture data. Each stream is a temporary, so its file is closed before the run reads
  // it.
  for (int i = 0; i < 7; ++i) {
    auto path = home_.root() / ("scan" + std::to_string(i) + ".png");
    std::ofstream(path) << "png";
    attachments.push_back(path.string());
  }
  // Not an image, so it adds no image block to the message.
  auto notes = home_.root() / "notes.txt";
  std::ofstream(notes) << "x";
  attachments.push_back(notes.string());
  desktop_->focus = computer::FocusContext{"Charts", std::string("Visit 12")};
  workspace_.results["get_session_context"] = "Today is Friday.";
  // The directory has to exist before the site is remembered in a file inside it.
  std::filesystem::create_directories(data_dirs::scoped_dir());
  pauses::remember_blocked_site(data_dirs::scoped_dir() / "blocked_sites.json",
                                "portal.example.com", pauses::BlockerKind::HumanCheck);

  RunRequest request = task("Upload the scans to the Portal");
  request.attachments = attachments;
  request.voice_mode = true;
  script_->add({.blocks = {text_block("ok")}});
  ASSERT_TRUE(run(request));

  // The last message of the first request is the one this run built; earlier turns would stand
  // before it.
  const auto& first = script_->requests.at(0).back();
  ASSERT_EQ(first.role, "user");
  // The screen (no rich observation), six of the seven images, the instructions, the context.
  ASSERT_EQ(first.content.size(), 9u);
  EXPECT_EQ(first.content[0].get_if<api::ContentBlock::Image>()->source.data, "U0NSRUVO");
  for (int i = 1; i <= 6; ++i)
    ASSERT_TRUE(first.content[i].get_if<api::ContentBlock::Image>());
  // Voice mode wraps the instructions in a tag of their own, while typed instructions go without.
  EXPECT_EQ(first.content[7].get_if<api::ContentBlock::Text>()->text,
            "<voice_input>Upload the scans to the Portal</voice_input>");
  std::string context = first.content[8].get_if<api::ContentBlock::Text>()->text;
  // The context is a single block with a fixed order: the attached files first and the session
  // context at the very end, with the warning about the remembered site in it.
  EXPECT_TRUE(context.starts_with("Attached files:\n")) << context;
  EXPECT_NE(context.find("<context>\n"), std::string::npos);
  EXPECT_NE(context.find("Heads up: portal.example.com"), std::string::npos);
  EXPECT_NE(context.find(" Use ask_user with kind \"blocker\" if the check appears."),
            std::string::npos);
  EXPECT_TRUE(context.ends_with("Today is Friday.\n</session_context>")) << context;
  // The session context is asked for under this conversation's id, so the id has to be settled
  // before the first message is put together.
  EXPECT_EQ(workspace_.calls.at(0)["arguments"]["currentThreadId"], conversation_id());
  EXPECT_EQ(script_->voice_flags.at(0), true);
  EXPECT_TRUE(saved().voice_mode);
}

TEST_F(AgentRunTest, AContinuedConversationGetsNoSessionContextAndIgnoresTheHistory) {
  script_->add({.blocks = {text_block("first")}});
  ASSERT_TRUE(run(task()));
  std::string id = conversation_id();
  script_->add({.blocks = {text_block("second")}});
  RunRequest again = task("And now?");
  // With an id that is already stored, the saved turns are used and the history in the request is
  // dropped. Taking both would show the model earlier turns twice.
  again.conversation_id = id;
  again.history = {{"user", "ignored"}};
  ASSERT_TRUE(run(again));

  EXPECT_EQ(conversation_id(), id);
  // The list covers both runs, so a single entry means the second did not ask for it.
  EXPECT_EQ(workspace_.called_names(), std::vector<std::string>{"get_session_context"});
  const auto& request = script_->requests.at(1);
  // The stored question and answer of the first run, then the new message.
  ASSERT_EQ(request.size(), 3u);  // stored turns, then the new first message
  EXPECT_EQ(request[1], (api::Message{"assistant", {text_block("first")}}));
}

TEST_F(AgentRunTest, AHangingSessionContextIsLeftOutAfterItsBound) {
  // The call never returns, so the run must go on without it once the bound has passed; the
  // missing part is logged and does not fail the run.
  workspace_.hanging = {"get_session_context"};
  RunRequest request = task();
  // No conversation id is given here, so this history is used and stands before the new message:
  // two turns and one make three.
  request.history = {{"user", "earlier"}, {"assistant", "answer"}};
  script_->add({.blocks = {text_block("ok")}});
  ASSERT_TRUE(run(request));
  const auto& sent = script_->requests.at(0);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (api::Message{"user", {text_block("earlier")}}));
  // The last message is the one built by this run, and it must not even have an empty session
  // context tag.
  for (const auto& block : sent[2].content) {
    if (auto* text = block.get_if<api::ContentBlock::Text>()) {
      EXPECT_EQ(text->text.find("session_context"), std::string::npos);
    }
  }
  auto lines = logs();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[agent] Session context timed out"),
            lines.end());
}

TEST_F(AgentRunTest, ARichObservationReplacesTheStartScreenshot) {
  // A text description of the screen takes the place of the picture. It comes last in the message,
  // whereas the start screenshot comes first.
  elements_->initial_text = "App: Charts\n- button \"Save\" [e1]";
  elements_->facts = {true, 3, false};
  script_->add({.blocks = {text_block("ok")}});
  ASSERT_TRUE(run(task()));
  const auto& first = script_->requests.at(0).back();
  ASSERT_EQ(first.content.size(), 3u);  // instructions, session context, observation
  EXPECT_EQ(first.content[2].get_if<api::ContentBlock::Text>()->text,
            "Current UI (from ui_snapshot):\nApp: Charts\n- button \"Save\" [e1]");
}

TEST_F(AgentRunTest, LogsCarryLengthsNotClinicalText) {
  // The same details are put in the instructions, the reply and a shell command, so a log line
  // that quotes any of the three would be caught.
  script_->add({.blocks = {text_block("Patient Jane Roe has diabetes"),
                           tool_use("t1", "bash", {{"command", "cat roe.txt"}})}});
  script_->add({.blocks = {text_block("ok")}});
  ASSERT_TRUE(run(task("Summarise Jane Roe's chart")));
  for (const auto& line : logs()) {
    EXPECT_EQ(line.find("Jane Roe"), std::string::npos) << line;
    EXPECT_EQ(line.find("roe.txt"), std::string::npos) << line;
  }
}

// --- the browser window command ------------------------------------------------------------

TEST_F(AgentRunTest, ShowBrowserNeverWaitsForARun) {
  rt::AsyncMutex lock;
  // The lock is held as a run would hold it. The command has to answer at once; if it waited for
  // the lock, block_on would not return, as the release comes after it.
  auto held = lock.try_lock();
  auto busy = rt::block_on(runtime_, agent::show_agent_browser(lock, agent()));
  EXPECT_EQ(busy.error(), "Marrowlight is still working; try again in a moment.");
  held->release();
  // With the lock free the command gets as far as looking for a window, and none has been opened.
  auto none = rt::block_on(runtime_, agent::show_agent_browser(lock, agent()));
  EXPECT_EQ(none.error(), "The agent's browser window isn't open yet.");
}

TEST_F(AgentRunTest, ABackgroundRunWithoutABrowserEndsWithBrowserUnavailable) {
  // No connector is set, so there is no browser to work in. The run ends before the model is
  // called and before the border is shown, yet it returns success and the user's message is saved.
  ASSERT_TRUE(run(task("Look", AgentMode::Browser)));
  EXPECT_EQ(script_->calls(), 0u);
  EXPECT_EQ(last_payload("agent:run-ended")["reason"], "browser_unavailable");
  EXPECT_EQ(sink_.count("border:show"), 0u);
  EXPECT_EQ(saved().messages.size(), 1u);
}

// Before each browser-mode task the agent's window is minimised and then the task's tabs are
// counted, whether the client was kept from the last run, newly connected, or connected anew
// because the kept one was gone; a window that cannot be minimised does not stop the task.
TEST_F(AgentRunTest, EveryBrowserTaskMinimisesTheWindowOfAKeptOrNewClientBeforeItBegins) {
  // Set before the first task, since the agent takes the connector when it is built.
  browser_connector_ = std::make_shared<test::FakeBrowserConnector>(browser_calls_);
  auto session = [&](std::string name) {
    return std::make_unique<test::FakeBrowserSession>(browser_calls_, std::move(name));
  };
  auto minimise_fails = session("first");
  // Minimising fails for this client. That is logged and the task goes on, as begin_task in the
  // first list shows.
  minimise_fails->hide_answer = std::unexpected(std::string("no window"));
  browser_connector_->next.push_back(std::move(minimise_fails));
  // Runs one task and returns the calls made during it, since taken() starts the log afresh for
  // the next. It uses EXPECT because a lambda with a return value cannot hold an ASSERT; the trace
  // tells which of the three tasks failed.
  auto tasks = [&](const char* what) {
    SCOPED_TRACE(what);
    script_->add({.blocks = {text_block("Done.")}});
    EXPECT_TRUE(run(task("Look", AgentMode::Browser)));
    EXPECT_EQ(last_payload("agent:run-ended")["outcome"], "completed");
    return browser_calls_->taken();
  };

  EXPECT_EQ(tasks("new"),
            (std::vector<std::string>{"connect none", "first set_window_visible false",
                                      "first begin_task", "first end_task"}));
  EXPECT_EQ(std::ranges::count(logs(), "[agent] Could not minimize the agent window: no window"),
            1);

  // The client was kept, so its window is checked in place of connecting. The minimising and the
  // count follow in the same order as before.
  EXPECT_EQ(tasks("kept"),
            (std::vector<std::string>{"first ensure_agent_window", "first set_window_visible false",
                                      "first begin_task", "first end_task"}));

  {
    // That the lock can be had at once shows the run gave the slot back. The braces release it
    // before the next task, which needs it. The cast holds because the connector hands out
    // sessions of this type only.
    auto guard = browser_slot_->mutex.try_lock();
    ASSERT_TRUE(guard);
    auto* kept = static_cast<test::FakeBrowserSession*>(browser_slot_->client.get());
    kept->ensure_answer = std::unexpected(std::string("connection closed"));
  }
  browser_connector_->next.push_back(session("second"));
  // The check on the kept client fails, so a new one is connected and does the rest; the old one
  // gets no further calls.
  EXPECT_EQ(tasks("gone"), (std::vector<std::string>{"first ensure_agent_window", "connect W",
                                                     "second set_window_visible false",
                                                     "second begin_task", "second end_task"}));
  // The reason for the lost connection is passed on in the log line, and one line means one
  // reconnection.
  EXPECT_EQ(std::ranges::count(logs(),
                               "[agent] Cached browser session is gone (connection "
                               "closed), reconnecting"),
            1);
}

}  // namespace
