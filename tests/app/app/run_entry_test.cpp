/*
 * Drives the run_agent command from its admission to its last event, with a fake desktop, a fake
 * workspace and a scripted model in place of the real ones. The fixture's options put these parts
 * into the harness, a test adds the model's replies to the script, and the command then answers
 * while the run goes on by itself. Tests therefore wait for an event before they look at the
 * outcome. Others show when a run is refused and which run a stop reaches.
 */
#include "app/run_entry.h"

#include <gtest/gtest.h>

#include <future>

#include "core/log.h"
#include "run/agent/agent_fakes.h"
#include "support/app_harness.h"

namespace {

using namespace std::chrono_literals;

class RunEntryTest : public ::testing::Test {
 protected:
  test::AppHarness::Options options(bool signed_in = true) {
    test::AppHarness::Options o;
    if (signed_in) o.token = "tok";
    // The callbacks keep the fixture's this. That holds because the harness is a local of the test
    // body and is gone before the fixture is.
    o.agent_parts = [this](agent::AgentParts& parts) {
      parts.desktop = desktop;
      parts.element_tools = std::make_shared<test::FakeElementTools>();
      // Each model made here is new, but they share one script, so a test can add replies
      // beforehand and count the calls afterwards.
      parts.model_factory = [this](std::string, bool, std::vector<core::Json>) {
        return std::make_unique<test::ScriptedModel>(script);
      };
      parts.workspace_factory = [this] {
        return marrowlight::MarrowlightTools(
            workspace.post(), [](std::string_view) { return true; }, core::real_clock(),
            std::nullopt);
      };
      parts.limits.session_context_timeout = 200ms;
      parts.limits.observation_timeout = 200ms;
    };
    return o;
  }

  // Event names of the run, "agent-update" named by its type; stream deltas and background
  // saves (which come whenever the saver gets to them) left out.
  static std::vector<std::string> labels(test::RecordingEventSink& sink) {
    std::vector<std::string> out;
    for (const auto& event : sink.events()) {
      if (event.name == "agent-stream" || event.name == "agent:conversation_saved") continue;
      if (event.name == "agent-update") {
        out.push_back("update:" +
                      (*core::parse_json(event.payload))["update_type"].get<std::string>());
      } else {
        out.push_back(event.name);
      }
    }
    return out;
  }

  std::shared_ptr<test::ModelScript> script = std::make_shared<test::ModelScript>();
  std::shared_ptr<test::FakeDesktop> desktop = std::make_shared<test::FakeDesktop>();
  test::FakeWorkspace workspace;
};

constexpr const char* kTask = R"({"instructions":"Check the schedule","model":"m-1","history":[]})";

TEST_F(RunEntryTest, OneRunReplaysTheEventsInContractOrder) {
  test::AppHarness app(options());
  // Added before the call, as the run may ask the model at any moment after it is accepted.
  script->add({.blocks = {test::text_block("All done.")}});
  EXPECT_EQ(app.call("run_agent", kTask), "null");
  // border:hide is the last event of the order below, so the list is complete once it has come.
  ASSERT_TRUE(app.events().wait_for("border:hide"));
  EXPECT_EQ(labels(app.events()),
            (std::vector<std::string>{"agent:conversation_id", "agent:voice_mode", "update:started",
                                      "agent:started", "border:show", "update:user_message",
                                      "update:response", "agent:message", "agent:run-ended",
                                      "update:finished", "agent:stopped", "border:hide"}));
  EXPECT_EQ(app.call("is_agent_running"), "false");
}

TEST_F(RunEntryTest, RefusedWhenNotSignedIn) {
  test::AppHarness app(options(false));
  EXPECT_EQ(app.call("run_agent", kTask),
            "error: Not signed in. Sign in with Marrowlight to continue.");
  EXPECT_TRUE(app.events().events().empty());
  EXPECT_EQ(script->calls(), 0u);
}

TEST_F(RunEntryTest, RefusedWhileTheFlagSaysARunIsActive) {
  test::AppHarness app(options());
  // Raised by hand, with no run behind it: the flag alone is enough for the refusal.
  app.state().app->running()->store(true);
  EXPECT_EQ(app.call("run_agent", kTask), "error: Agent is already running");
}

// An update being installed restarts the program: no run may start under it, and once the
// install ended (it failed) runs start again.
TEST_F(RunEntryTest, RefusedWhileAnUpdateIsBeingInstalled) {
  test::AppHarness app(options());
  ASSERT_TRUE(app.state().app->try_begin_install());
  EXPECT_EQ(app.call("run_agent", kTask),
            "error: An update is being installed and Marrowlight Computer restarts in a moment; "
            "try again after the restart.");
  EXPECT_EQ(script->calls(), 0u);

  app.state().app->end_install();
  script->add({.blocks = {test::text_block("All done.")}});
  EXPECT_EQ(app.call("run_agent", kTask), "null");
  ASSERT_TRUE(app.events().wait_for("agent:run-ended"));
}

TEST_F(RunEntryTest, AGrantedScreenOverridesTheStoredBrowserMode) {
  test::AppHarness app(options());
  ASSERT_EQ(app.call("set_run_mode", R"({"mode":"browser"})"), "null");
  std::vector<std::string> lines;
  std::mutex mutex;
  // The run goes on after the command has answered and may log from its own thread, hence the
  // lock. Only the run_agent line is kept.
  core::set_log_sink([&](core::LogStream, const std::string& line) {
    std::lock_guard lock(mutex);
    if (line.starts_with("[app] run_agent")) lines.push_back(line);
  });
  script->add({.blocks = {test::text_block("ok")}});
  EXPECT_EQ(
      app.call(
          "run_agent",
          R"({"instructions":"Look","model":"m-1","history":[{"role":"user","content":"a"}],"screenGranted":true,"conversationId":"c-9"})"),
      "null");
  ASSERT_TRUE(app.events().wait_for("agent:stopped"));
  // Taken out before lines and mutex, which it refers to, go out of scope.
  core::set_log_sink({});
  // The instructions are clinical text: only their length is logged.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[app] run_agent called with: <4 chars> (model: m-1, mode: Computer, voice: "
                       "false, history: 1 msgs, screenshot: false, conv: Some(\"c-9\"))"}));
  EXPECT_EQ(app.events().count("border:show"), 1u);
}

TEST_F(RunEntryTest, StopAgentEndsARunningRunAsStopped) {
  test::AppHarness app(options());
  std::promise<void> calling;
  // Signals when the model is called and then hangs, so the stop is sure to come in the middle of
  // a call and not before it.
  script->add({.on_call = [&] { calling.set_value(); }, .hang = true});
  EXPECT_EQ(app.call("run_agent", kTask), "null");
  calling.get_future().wait();
  EXPECT_EQ(app.call("is_agent_running"), "true");
  EXPECT_EQ(app.call("stop_agent"), "null");
  ASSERT_TRUE(app.events().wait_for("agent:stopped"));
  // In the contract order run-ended comes before agent:stopped, so it should already be there; the
  // wait is used for the payload it returns.
  auto ended = app.events().wait_for("agent:run-ended");
  ASSERT_TRUE(ended);
  EXPECT_EQ((*core::parse_json(*ended))["outcome"], "stopped");
}

// The stop comes while the run is starting (here: while it opens computer control), before it
// has raised its flag: the run still ends as stopped, without calling the model.
TEST_F(RunEntryTest, AStopPressedWhileTheRunStartsIsNotLost) {
  test::AppHarness app(options());
  // Called inside the run's own start, so the stop lands there every time without any timing.
  desktop->on_open = [state = app.state().app] { state->request_stop(); };
  // A reply is ready, so a lost stop would show as a completed run with one call.
  script->add({.blocks = {test::text_block("never asked")}});
  EXPECT_EQ(app.call("run_agent", kTask), "null");
  auto ended = app.events().wait_for("agent:run-ended");
  ASSERT_TRUE(ended);
  EXPECT_EQ((*core::parse_json(*ended))["outcome"], "stopped");
  ASSERT_TRUE(app.events().wait_for("agent:stopped"));
  EXPECT_EQ(script->calls(), 0u);
  EXPECT_EQ(app.call("is_agent_running"), "false");
}

// Each run has its own stop: a stop pressed for an earlier run, or with no run at all, never
// reaches a run admitted after it.
TEST_F(RunEntryTest, AStopNeverReachesALaterRun) {
  test::AppHarness app(options());
  EXPECT_EQ(app.call("stop_agent"), "null");
  // Admits a run by hand to get its own stop; the request that follows marks this one, and it is
  // returned before the next run is admitted.
  auto earlier = app.state().app->run_accepted();
  app.state().app->request_stop();
  EXPECT_TRUE(earlier.stop_requested());
  app.state().app->run_returned(earlier);

  script->add({.blocks = {test::text_block("All done.")}});
  EXPECT_EQ(app.call("run_agent", kTask), "null");
  auto ended = app.events().wait_for("agent:run-ended");
  ASSERT_TRUE(ended);
  // Had either stop stayed pending, this would be stopped.
  EXPECT_EQ((*core::parse_json(*ended))["outcome"], "completed");
}

}  // namespace
