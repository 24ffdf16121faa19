/*
 * Starts the app's services on files laid out in a temporary home and checks what their commands
 * answer; it also feeds window events and plain emits to sinks that record them. A service test
 * puts its files in place first, then calls start(), then call(), since the answers reflect what
 * the start found on disk. Events land in events_ and error log lines in errors_, so both can be
 * compared with exact text. The log sink and the current account live outside the fixture, so both
 * are reset around each test.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/dispatch.h"
#include "core/log.h"
#include "data_dirs/account.h"
#include "data_dirs/paths.h"
#include "rt/runtime.h"
#include "storage/database.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// An output stream makes no folders, so the parent is made first. An existing file is replaced
// whole.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Starts the services in a temporary home and answers commands as the windows would.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dirs::testing::forget_current_account();
    // Only the error stream is kept, so errors_ stays empty on a start that reports no failure.
    core::set_log_sink([this](core::LogStream stream, const std::string& line) {
      if (stream == core::LogStream::err) errors_.push_back(line);
    });
  }

  void TearDown() override {
    // The sink points into this fixture and must be gone before errors_ is destroyed.
    core::set_log_sink({});
    data_dirs::testing::forget_current_account();
  }

  void start() { started_ = app::start_services({events_, nullptr, nullptr}); }

  // Blocks until the command replies, which also keeps the local promise alive for the callback
  // that borrows it. The arguments must be valid JSON. A result comes back as JSON text, so a
  // string keeps its quotes: browser reads as "\"browser\"".
  std::string call(std::string name, std::string_view args = "{}") {
    std::promise<bridge::CommandReply> reply;
    auto answered = reply.get_future();
    const bool known = app::dispatch_command(
        *started_.commands, rt::Runtime::global(), name, *core::parse_json(args),
        [&reply](bridge::CommandReply r) { reply.set_value(std::move(r)); });
    // Without a handler no reply is due, and waiting on the future would never end.
    if (!known) return "unknown command";
    auto result = answered.get();
    return result ? core::to_json_text(*result) : "error: " + result.error();
  }

  // Declared first, so it is destroyed last: the folder outlives the services that started in it.
  test::TempHome home_;
  std::shared_ptr<test::RecordingEventSink> events_ = std::make_shared<test::RecordingEventSink>();
  app::Started started_;
  std::vector<std::string> errors_;
};

TEST_F(Startup, ReadsTheRunModeOfTheAccountFolder) {
  struct Case {
    std::optional<std::string_view> file;
    std::string_view mode;
  };
  // Surrounding white space is dropped, then the whole text must match in exact case: "  browser
  // " counts, while "Browser" and "browser please" fall back to computer.
  const Case cases[] = {
      {"browser\n", "\"browser\""},   {"  browser  ", "\"browser\""},
      {"Browser", "\"computer\""},    {"browser please", "\"computer\""},
      {std::nullopt, "\"computer\""}, {"", "\"computer\""},
  };
  for (const auto& c : cases) {
    const fs::path file = data_dirs::app_data_dir() / "run-mode";
    // Clears the previous case's file, or the case without a file would read it. A missing file is
    // no error here.
    fs::remove(file);
    if (c.file) write(file, *c.file);
    start();
    EXPECT_EQ(call("get_run_mode"), c.mode) << (c.file ? *c.file : "no file");
  }
}

TEST_F(Startup, ReadsTheSettingsOfTheCurrentAccountAndTheSession) {
  write(data_dirs::app_data_dir() / data_dirs::kActiveAccountFile, "acct-7");
  // The account file was written after SetUp, so the account is forgotten again for scoped_dir()
  // to pick up acct-7.
  data_dirs::testing::forget_current_account();
  const fs::path account = data_dirs::scoped_dir();
  // Were both folders the same, the last write below would overwrite the account's own permission
  // mode.
  ASSERT_NE(account, data_dirs::app_data_dir());
  write(account / "run-mode", "browser");
  write(account / "permission-mode", "auto\n");
  // The same files outside the account folder are not this account's.
  write(data_dirs::app_data_dir() / "permission-mode", "ask_every_action");

  start();
  EXPECT_EQ(call("get_run_mode"), "\"browser\"");
  EXPECT_EQ(call("get_permission_mode"), "\"auto\"");
  EXPECT_EQ(call("is_agent_running"), "false");
  EXPECT_TRUE(errors_.empty());
}

TEST_F(Startup, UnknownPermissionModeTextMeansSmart) {
  write(data_dirs::app_data_dir() / "permission-mode", "AUTO");
  start();
  EXPECT_EQ(call("get_permission_mode"), "\"smart\"");
}

TEST_F(Startup, GoesOnWithoutTheConversationStoreWhenItCannotOpen) {
  // A file where the data folder should be: the database cannot be created.
  const fs::path data = data_dirs::app_data_dir();
  fs::create_directories(data.parent_path());
  write(data, "not a folder");

  start();
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_TRUE(errors_[0].starts_with("[app] storage init failed: ")) << errors_[0];
  EXPECT_EQ(call("is_agent_running"), "false");
  EXPECT_EQ(call("get_run_mode"), "\"computer\"");
  // The command is still registered without a store: it answers with an error, not as unknown.
  EXPECT_EQ(call("list_conversations", R"({"limit":10,"offset":0})"), "error: db not initialized");
}

// The three speech sessions exist from the start, idle: the front end's queries answer, and a
// push-to-talk stop before any start delivers the empty result of session 0.
TEST_F(Startup, RegistersTheSpeechSessionsIdle) {
  start();
  const auto& state = started_.services.state;
  ASSERT_TRUE(state.voice && state.global_dictation && state.ptt);
  for (const char* query : {"is_voice_running", "is_ptt_running", "is_global_dictation_running"})
    EXPECT_EQ(call(query), "false") << query;
  EXPECT_EQ(call("stop_ptt"), "null");
  // Read right after the reply with no wait, so the event has to be sent before stop_ptt answers.
  EXPECT_EQ(events_->payloads("ptt:result"),
            std::vector<std::string>{R"({"text":"","screenshot":null,"mode":null,"sessionId":0})"});
}

TEST_F(Startup, OnlyTheMainWindowLosingFocusSendsBlur) {
  using platform::WindowEvent;
  struct Case {
    std::string_view label;
    WindowEvent event;
    std::size_t blurs;
  };
  const Case cases[] = {
      {"main", platform::WindowFocusLost{}, 1},      {"main", platform::WindowFocused{}, 0},
      {"main", platform::WindowMoved{-1000, 20}, 0}, {"voice", platform::WindowFocusLost{}, 0},
      {"dictation", platform::WindowFocusLost{}, 0}, {"border", platform::WindowFocusLost{}, 0},
  };
  for (const auto& c : cases) {
    test::RecordingEventSink sink;
    app::on_window_event(sink, c.label, c.event);
    EXPECT_EQ(sink.count("window:blur"), c.blurs) << c.label << " " << c.event.index();
    // The total equals the blur count, so no other event was sent either.
    EXPECT_EQ(sink.events().size(), c.blurs);
    if (c.blurs == 1) {
      EXPECT_EQ(sink.payloads("window:blur"), std::vector<std::string>{"null"});
    }
  }
}

// The first blur is refused and the second recorded, giving a count of 1: a failure does not block
// later events.
TEST_F(Startup, AFailedBlurIsIgnored) {
  test::RecordingEventSink sink;
  sink.fail_next();
  app::on_window_event(sink, "main", platform::WindowFocusLost{});
  app::on_window_event(sink, "main", platform::WindowFocusLost{});
  EXPECT_EQ(sink.count("window:blur"), 1u);
}

TEST(ForwardingEventSink, FailsUntilTheWindowsAreAttachedAndAfterTheyLeave) {
  bridge::ForwardingEventSink forwarding;
  auto windows = std::make_shared<test::RecordingEventSink>();
  EXPECT_EQ(forwarding.emit("window:blur", "null"),
            bridge::EmitResult(std::unexpected(std::string("the windows are not open yet"))));
  forwarding.attach(windows);
  EXPECT_TRUE(forwarding.emit("agent:started", "null"));
  // Attaching null detaches the windows, so the last emit fails and only agent:started was
  // recorded.
  forwarding.attach(nullptr);
  EXPECT_FALSE(forwarding.emit("agent:stopped", "null"));
  EXPECT_EQ(windows->names(), std::vector<std::string>{"agent:started"});
}

}  // namespace
