// A voice-mode run speaking through the real text-to-speech client against the fake backend.
#include <gtest/gtest.h>

#include <thread>

#include "agent/agent.h"
#include "agent_fakes.h"
#include "app/speech.h"
#include "backend/session.h"
#include "core/codec.h"
#include "core/log.h"
#include "data_dirs/account.h"
#include "rt/stop.h"
#include "storage/database.h"
#include "support/fake_backend.h"
#include "support/fake_clock.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

namespace {

using test::text_block;
using test::tool_use;

// The explicit length of 13 (four escaped bytes plus nine characters) keeps the zero byte; built
// from the pointer alone, the string would end after three bytes.
const std::string kAudio("\xff\xfb\x90\x00mp3 frame", 13);

class VoiceRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dirs::testing::forget_current_account();
    auto db = storage::Database::open(home_.root() / "conversations.db",
                                      [] { return std::optional<std::string>(); });
    ASSERT_TRUE(db) << db.error().display();
    db_ = *db;
    backend_ = std::make_shared<backend::Backend>(fake_.url(), home_.root() / "session");
    ASSERT_TRUE(backend_->store_token("token"));
    fake_.on("POST", "/api/computer/speech", test::Reply{.body = kAudio});
    // The sink captures this fixture, so TearDown has to clear it before the fixture's log members
    // go away.
    core::set_log_sink([this](core::LogStream, const std::string& line) {
      std::lock_guard lock(log_mutex_);
      logs_.push_back(line);
    });
  }
  void TearDown() override {
    // The agent goes first, so a line logged while it shuts down still finds the sink in place.
    agent_.reset();
    core::set_log_sink({});
  }

  // Builds the agent on first use and keeps it for the rest of the test. Gate, shell, desktop and
  // element tools are fakes; the speech client is the one the app builds, talking to the fake
  // backend.
  agent::Agent& agent() {
    if (!agent_) {
      agent::AgentParts parts;
      parts.backend = backend_;
      parts.database = db_;
      parts.gate = std::make_shared<test::FakeGate>();
      parts.shell = std::make_shared<test::FakeShell>();
      parts.desktop = std::make_shared<test::FakeDesktop>();
      parts.element_tools = std::make_shared<test::FakeElementTools>();
      // Models made here share the one script, which is where tool_results() reads the recorded
      // requests.
      parts.model_factory = [this](std::string, bool, std::vector<core::Json>) {
        return std::make_unique<test::ScriptedModel>(script_);
      };
      parts.workspace_factory = [this] {
        return marrowlight::MarrowlightTools(
            workspace_.post(), [](std::string_view) { return true; }, clock_, std::nullopt);
      };
      parts.speech_factory = [this] { return app::make_speech(backend_); };
      parts.limits.session_context_timeout = std::chrono::milliseconds(200);
      parts.limits.observation_timeout = std::chrono::milliseconds(200);
      agent_ = std::make_unique<agent::Agent>(std::move(parts), runtime_, clock_);
    }
    return *agent_;
  }

  // Blocks until the run ends and requires it to return true, which is expected after failed
  // speech and after a stop too.
  void run_voice() {
    agent::RunRequest request;
    request.instructions = "Read me the schedule";
    request.model = "model-1";
    request.mode = api::AgentMode::Computer;
    request.voice_mode = true;
    ASSERT_TRUE(rt::block_on(runtime_, agent().run(sink_, std::move(request), stop_.token())));
  }
  std::size_t speech_requests() {
    std::size_t n = 0;
    for (const auto& r : fake_.requests())
      n += r.target == "/api/computer/speech";
    return n;
  }
  // The texts the model got back for its tool calls, in order.
  std::vector<std::string> tool_results() {
    std::vector<std::string> out;
    std::lock_guard lock(script_->mutex);
    if (script_->requests.empty()) return out;
    // The last request is enough, because it repeats the conversation so far; walking them all
    // would count earlier results again. With two speak calls and a closing text, the final
    // request holds both results.
    for (const auto& message : script_->requests.back()) {
      for (const auto& block : message.content) {
        auto* result = block.get_if<api::ContentBlock::ToolResult>();
        if (!result) continue;
        for (const auto& item : result->content) {
          if (auto* t = item.get_if<api::ToolResultContent::Text>()) out.push_back(t->text);
        }
      }
    }
    return out;
  }
  std::vector<std::string> logs() {
    std::lock_guard lock(log_mutex_);
    return logs_;
  }

  test::TempHome home_;
  test::FakeBackend fake_;
  rt::Runtime runtime_;
  test::FakeClock clock_;
  test::RecordingEventSink sink_;
  rt::StopSource stop_;
  std::shared_ptr<storage::Database> db_;
  std::shared_ptr<backend::Backend> backend_;
  std::shared_ptr<test::ModelScript> script_ = std::make_shared<test::ModelScript>();
  test::FakeWorkspace workspace_;
  std::mutex log_mutex_;
  std::vector<std::string> logs_;
  std::unique_ptr<agent::Agent> agent_;
};

TEST_F(VoiceRunTest, SpeakDeliversTheAudioAndAsksOnceForTheSameText) {
  script_->add({.blocks = {tool_use("t1", "speak", {{"text", "Your first patient is at nine."}})}});
  script_->add({.blocks = {tool_use("t2", "speak", {{"text", "Your first patient is at nine."}})}});
  script_->add({.blocks = {text_block("done")}});
  run_voice();
  const std::string base64 = core::base64_encode(kAudio);
  auto spoken = sink_.payloads("agent:speak");
  ASSERT_EQ(spoken.size(), 2u);
  EXPECT_EQ(spoken[0], R"({"audio":")" + base64 + R"(","text":"Your first patient is at nine."})");
  // The repeat still produces its own event, equal to the first, though the backend saw a single
  // request.
  EXPECT_EQ(spoken[1], spoken[0]);
  EXPECT_EQ(speech_requests(), 1u);
  EXPECT_EQ(tool_results(), (std::vector<std::string>{"Speech delivered.", "Speech delivered."}));
  auto lines = logs();
  // The figure is the length of the base64 text, not the 13 raw bytes, and the line is logged for
  // the repeated call as well.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[agent] TTS synthesized " + std::to_string(base64.size()) + " bytes"),
            2);
}

TEST_F(VoiceRunTest, AServerErrorReachesTheModelAsTheSpeakResult) {
  fake_.on("POST", "/api/computer/speech", test::Reply{.status = 500, .body = "no"});
  script_->add({.blocks = {tool_use("t1", "speak", {{"text", "Hello"}})}});
  script_->add({.blocks = {text_block("done")}});
  run_voice();
  EXPECT_EQ(tool_results(),
            (std::vector<std::string>{"TTS error: API error: HTTP 500 Internal Server Error"}));
  EXPECT_EQ(sink_.count("agent:speak"), 0u);
  // The log line carries the error's own text, once, without the model's prefix.
  std::vector<std::string> failures;
  // Matches on two words rather than the full line, so a second failure line with other wording
  // would show up in the comparison too.
  for (const auto& line : logs())
    if (line.find("TTS") != std::string::npos && line.find("failed") != std::string::npos)
      failures.push_back(line);
  EXPECT_EQ(
      failures,
      (std::vector<std::string>{"[agent] TTS failed: API error: HTTP 500 Internal Server Error"}));
}

TEST_F(VoiceRunTest, AStopDuringTheRequestEndsTheWaitAtOnce) {
  auto held = fake_.on_held("POST", "/api/computer/speech");
  script_->add({.blocks = {tool_use("t1", "speak", {{"text", "Hello"}})}});
  script_->add({.blocks = {text_block("done")}});
  // Built before the clock starts, so construction does not count towards the three seconds.
  agent();
  std::thread stopper([&] {
    // Waits until the speech request has arrived, so the stop lands in the middle of the call and
    // not before it.
    if (held.wait_for_request()) stop_.request_stop();
  });
  auto began = std::chrono::steady_clock::now();
  run_voice();
  // Reached even when the ASSERT in run_voice() fails, since that returns only from the helper;
  // destroying an unjoined thread would terminate the process.
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
  auto ended = sink_.payloads("agent:run-ended");
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ((*core::parse_json(ended.back()))["outcome"], "stopped");
  EXPECT_EQ(sink_.count("agent:speak"), 0u);
  // The reply stays held until the checks are over, so the run cannot have ended by receiving it.
  held.release({});
}

}  // namespace
