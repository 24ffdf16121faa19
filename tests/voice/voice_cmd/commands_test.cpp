/*
 * Tests the voice commands from the call down to the events the windows receive. A push-to-talk
 * start fills the screenshot and mode slots, announces itself, starts the session and stores the
 * session's id as the expected one; a stop delivers text and slots only when the id it gets back
 * matches. The command path and the key path share those slots but differ in how they report
 * errors. The second fixture calls the same commands by name with JSON arguments, through the
 * command surface. Desktop steps and events land in one sink, so tests can compare their order.
 */
#include "voice_cmd/commands.h"

#include <gtest/gtest.h>

#include <mutex>

#include "bridge/command_surface.h"
#include "core/log.h"
#include "rt/runtime.h"
#include "support/fake_backend.h"
#include "support/fake_microphone.h"
#include "support/fake_speech.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"
#include "transcription/wire.h"

namespace {

using namespace std::chrono_literals;
using Started = std::expected<void, std::string>;

const std::string kReady = R"({"type":"ready"})";
const std::string kEnd = R"({"type":"end"})";
constexpr std::string_view kShot = "U0NSRUVO";  // a screenshot as the capture answers it

// The sessions run for real over a fake microphone and a scripted live speech server; the desktop
// steps (capture, voice panel, main panel, sounds) are recorded into the same journal as the
// events, as "step:<what>", so their order can be read in one list.
class VoiceCommandsTest : public ::testing::Test {
 protected:
  // Builds the three sessions over one microphone, one runtime and one set of limits, then puts a
  // speech server in place, since a start fetches the ticket that leads to it.
  void SetUp() override {
    backend_ = std::make_shared<backend::Backend>(fake_.url(), home_.root() / "session");
    ASSERT_TRUE(backend_->store_token("token"));
    core::set_log_sink([this](core::LogStream, const std::string& line) {
      std::lock_guard lock(mutex_);
      log_.push_back(line);
    });
    voice::SessionServices services;
    services.microphone = mic_;
    services.runtime = &runtime_;
    services.transcribe.live_ready_timeout = 2s;
    services.transcribe.drain_time = 2s;
    services.transcribe.close_timeout = 200ms;
    services.transcribe.request_timeout = 2s;
    app_.voice =
        std::make_shared<voice_cmd::VoiceState>(std::make_shared<voice::VoiceSession>(services));
    app_.dictation = std::make_shared<voice_cmd::GlobalDictationState>(
        std::make_shared<voice::DictationSession>(services));
    app_.ptt =
        std::make_shared<voice_cmd::PttState>(std::make_shared<voice::PushToTalkSession>(services));
    app_.backend = backend_;
    app_.events = events_;
    app_.runtime = &runtime_;
    // The step is recorded before the answer is read, so a capture that fails still shows in the
    // journal. The answer is read under the mutex because set_capture can change it between
    // starts.
    app_.screenshot = [this]() -> std::expected<std::string, std::string> {
      step("capture");
      std::lock_guard lock(mutex_);
      return capture_;
    };
    app_.show_voice_panel = [this] { step("voice panel"); };
    app_.show_main_panel = [this] { step("main panel"); };
    app_.play = [this](voice_cmd::Cue cue) {
      step(cue == voice_cmd::Cue::start ? "start sound" : "stop sound");
    };
    serve(hello_wor());
  }
  // Removes the sink, which captured this fixture, before the members it writes to are destroyed.
  void TearDown() override { core::set_log_sink({}); }

  // Emits the step as an event with the payload "null", which journal() uses to print the bare
  // name.
  void step(std::string what) { (void)events_->emit("step:" + what, "null"); }

  // A live server that answers "hello" after the first chunk, "wor" after the second, and
  // finishes when the audio ends.
  static test::SpeechScript hello_wor() {
    return {.greeting = {kReady},
            .after_audio = {{1, {R"({"type":"final","text":"hello"})"}},
                            {2, {R"({"type":"partial","text":"wor"})"}}},
            .on_end = {kEnd}};
  }
  void serve(test::SpeechScript script) {
    // The counter gives each server its own path, "/live-1" for the first, so a replacement never
    // shares one with its predecessor.
    live_.emplace(fake_, "/live-" + std::to_string(++servers_), test::FakeSpeechServer::Kind::live,
                  std::move(script));
    fake_.on("POST", std::string(transcription::kLiveTicketPath),
             test::Reply{.body = test::live_ticket_json("t", "s1", live_->url(), 0, 600000)});
  }
  // One 16 kHz mono block per chunk, so each reaches the server as one frame.
  void speak(std::size_t frames) {
    for (std::size_t i = 1; i <= frames; ++i) {
      // The stream may open after the start has returned, so it is awaited first. Each block is
      // confirmed at the server before the next is fed, which keeps "hello" and "wor" tied to
      // frames one and two.
      ASSERT_TRUE(mic_->wait_for_stream(true));
      ASSERT_TRUE(mic_->feed(std::vector<float>(160, 0.1f)));
      ASSERT_TRUE(live_->wait_for_audio(i));
    }
  }
  // The sink counts all interim events since it was last cleared, so the caller passes how many
  // are there already; with 0 this waits for the second.
  void speak_hello_wor(std::size_t interims_before) {
    speak(2);
    ASSERT_TRUE(events_->wait_for("ptt:interim", interims_before + 2));
  }

  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return rt::block_on(runtime_, std::move(work));
  }
  void run(boost::asio::awaitable<void> work) { rt::block_on(runtime_, std::move(work)); }

  // The lines of the commands and of the push-to-talk session; the microphone and the speech
  // client log on their own threads, in no fixed order with these.
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : log_) {
      // The prefix has no closing bracket on purpose: it matches both "[ptt]" from the session and
      // key path and "[ptt cmd]" from the commands.
      if (line.starts_with("[ptt") || line.starts_with("[voice cmd]")) out.push_back(line);
    }
    return out;
  }
  // Empties the sink and the log only. The slots, the expected id and a running session stay as
  // they are, so a test can clear halfway through a recording.
  void clear() {
    events_->clear();
    std::lock_guard lock(mutex_);
    log_.clear();
  }
  // The journal without the sessions' own interim and start events.
  std::vector<std::string> journal() {
    std::vector<std::string> out;
    for (const auto& e : events_->events()) {
      if (e.name.ends_with(":interim") || e.name.ends_with(":started")) continue;
      // Only a step drops its payload. A real event keeps it even when it is null, so the two
      // cannot be confused in a comparison.
      out.push_back(e.payload == "null" && e.name.starts_with("step:") ? e.name
                                                                       : e.name + " " + e.payload);
    }
    return out;
  }
  void set_capture(std::expected<std::string, std::string> capture) {
    std::lock_guard lock(mutex_);
    capture_ = std::move(capture);
  }

  test::TempHome home_;
  test::FakeBackend fake_;
  int servers_ = 0;
  std::optional<test::FakeSpeechServer> live_;
  rt::Runtime runtime_{{.io_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<backend::Backend> backend_;
  std::shared_ptr<test::FakeMicrophone> mic_ = std::make_shared<test::FakeMicrophone>();
  std::shared_ptr<test::RecordingEventSink> events_ = std::make_shared<test::RecordingEventSink>();
  // Holds a plain pointer to the runtime, so it is declared after it and destroyed before it.
  voice_cmd::AppHandle app_;
  std::mutex mutex_;
  std::vector<std::string> log_;
  std::expected<std::string, std::string> capture_ = std::string(kShot);
};

TEST_F(VoiceCommandsTest, StartPttCapturesOnlyInComputerModeThenSoundsShowsAndAnnounces) {
  struct Case {
    std::optional<std::string> mode;
    std::expected<std::string, std::string> capture;
    std::vector<std::string> journal;
    std::optional<std::string> screenshot_slot;
  };
  // The announcement goes out before the session is started, and the expected events carry session
  // id 0 in it, not the id that the start then receives.
  const std::string start_null = R"({"recording":true,"screenshot":null,"mode":"browser",)"
                                 R"("sessionId":0})";
  // No mode counts as "computer". A capture that fails does not stop the recording: sound, panel
  // and announcement follow as usual, with a null screenshot.
  const Case cases[] = {
      {std::nullopt,
       std::string(kShot),
       {"step:capture", "step:start sound", "step:voice panel",
        R"(ptt:recording {"recording":true,"screenshot":"U0NSRUVO","mode":"computer","sessionId":0})"},
       std::string(kShot)},
      {"computer",
       std::unexpected(std::string("Screenshot error: no display")),
       {"step:capture", "step:start sound", "step:voice panel",
        R"(ptt:recording {"recording":true,"screenshot":null,"mode":"computer","sessionId":0})"},
       std::nullopt},
      {"browser",
       std::string(kShot),
       {"step:start sound", "step:voice panel", "ptt:recording " + start_null},
       std::nullopt},
      // Only the exact word takes a screenshot; any other text is taken as the mode unchanged.
      {"Computer",
       std::string(kShot),
       {"step:start sound", "step:voice panel",
        R"(ptt:recording {"recording":true,"screenshot":null,"mode":"Computer","sessionId":0})"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode.value_or("(none)"));
    // Each case begins with the expected id back at 0. The session object is kept, so its ids go
    // on rising from case to case.
    app_.ptt->reset();
    clear();
    set_capture(c.capture);
    EXPECT_EQ(run(voice_cmd::start_ptt(app_, c.mode)), Started());
    EXPECT_EQ(journal(), c.journal);
    EXPECT_EQ(events_->payloads("ptt:started").size(), 1u);
    EXPECT_EQ(app_.ptt->screenshot.load(), c.screenshot_slot);
    EXPECT_EQ(app_.ptt->mode.load(), c.mode.value_or("computer"));
    // Compared with the session's own current id rather than a fixed number, because that number
    // differs in each case.
    EXPECT_EQ(app_.ptt->expected_id.load(), app_.ptt->session->current_id());
    EXPECT_EQ(log().front(), "[ptt cmd] start_ptt called");
    // Stops the session directly instead of through stop_ptt; without this the next case would be
    // refused as already running.
    run(app_.ptt->session->stop());
  }
}

TEST_F(VoiceCommandsTest, StopPttDeliversTheTextWithTheSlotsAndLogsOnlyItsLength) {
  EXPECT_EQ(run(voice_cmd::start_ptt(app_, std::nullopt)), Started());
  speak_hello_wor(0);
  // Leaves only the stop's own events and lines for the comparisons below; the recording itself
  // goes on.
  clear();
  run(voice_cmd::stop_ptt(app_));
  // The closing announcement carries the real id, 1, unlike the one at the start, and it comes
  // before the result.
  EXPECT_EQ(journal(), (std::vector<std::string>{
                           "step:stop sound",
                           R"(ptt:recording {"recording":false,"sessionId":1})",
                           R"(ptt:result {"text":"hello wor","screenshot":"U0NSRUVO",)"
                           R"("mode":"computer","sessionId":1})",
                       }));
  // The length counts the space too: "hello wor" is 9 characters. The screenshot appears only as
  // true or false.
  EXPECT_EQ(
      log(),
      (std::vector<std::string>{
          "[ptt cmd] stop_ptt called",
          "[ptt] MarrowlightLive stream ended",
          R"([ptt cmd] result: text=9 chars, screenshot=true, mode=Some("computer"), session=1)",
      }));
  // The spoken words are clinical: they reach the windows, never the log.
  {
    // Searches the raw log rather than log(), so the lines of the microphone and the speech client
    // are covered as well.
    std::lock_guard lock(mutex_);
    for (const auto& line : log_)
      EXPECT_EQ(line.find("hello"), std::string::npos) << line;
  }
  // Every stop empties the slots.
  EXPECT_EQ(app_.ptt->screenshot.load(), std::nullopt);
  EXPECT_EQ(app_.ptt->mode.load(), std::nullopt);
  EXPECT_FALSE(app_.ptt->session->is_running());
}

// Nothing ever started: expected and reported ids are both 0, so the (empty) result is current.
TEST_F(VoiceCommandsTest, StopPttBeforeAnyStartDeliversAnEmptyResultOfSessionZero) {
  run(voice_cmd::stop_ptt(app_));
  // The missing screenshot and mode are sent as null instead of being left out.
  EXPECT_EQ(journal(), (std::vector<std::string>{
                           "step:stop sound",
                           R"(ptt:recording {"recording":false,"sessionId":0})",
                           R"(ptt:result {"text":"","screenshot":null,"mode":null,"sessionId":0})",
                       }));
  EXPECT_EQ(log().back(), "[ptt cmd] result: text=0 chars, screenshot=false, mode=None, session=0");
}

// A stop whose session is not the one expected drops the text, the screenshot and the mode, on
// the command path and on the key path alike, each logging under its own prefix.
TEST_F(VoiceCommandsTest, AStaleResultIsDroppedOnBothPaths) {
  struct Case {
    bool shortcut;
    bool reset_after_start;  // as a sign-out leaves the state: expected 0
    std::string line;
  };
  // Ids run on through all cases. The first uses 1 and its follow-up 2, the second 3 and 4. The
  // last two each start twice, 5 then 6 and 7 then 8, and only the first of each pair is stored as
  // expected.
  const Case cases[] = {
      {false, true, "[ptt cmd] stale result ignored: got session 1 but expected 0"},
      {true, true, "[ptt] stale result ignored: got session 3 but expected 0"},
      // The key came up after the session counted its new id but before the press task stored
      // it as the expected one.
      {true, false, "[ptt] stale result ignored: got session 6 but expected 5"},
      {false, false, "[ptt cmd] stale result ignored: got session 8 but expected 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.shortcut) {
      run(voice_cmd::start_ptt_from_shortcut(app_, std::string(kShot), "browser"));
    } else {
      EXPECT_EQ(run(voice_cmd::start_ptt(app_, "browser")), Started());
    }
    if (c.reset_after_start) {
      app_.ptt->reset();
    } else {
      // Stops and starts the session behind the commands' back: its id moves on by one while the
      // expected id stays at the earlier value.
      run(app_.ptt->session->stop());
      ASSERT_TRUE(run(app_.ptt->session->start(events_, backend_)));
    }
    // Fills the slots again, so that finding them empty afterwards shows that the stale stop
    // cleared them, not an earlier step.
    app_.ptt->screenshot.store(std::string(kShot));
    app_.ptt->mode.store("browser");
    clear();
    run(c.shortcut ? voice_cmd::stop_ptt_from_shortcut(app_) : voice_cmd::stop_ptt(app_));
    // A stale stop sends neither the closing announcement nor a result, so the windows hear
    // nothing of it.
    EXPECT_EQ(events_->count("ptt:recording"), 0u);
    EXPECT_EQ(events_->count("ptt:result"), 0u);
    auto lines = log();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
    EXPECT_EQ(app_.ptt->screenshot.load(), std::nullopt);
    EXPECT_EQ(app_.ptt->mode.load(), std::nullopt);
    // The next current start and stop deliver again.
    if (c.reset_after_start) {
      // Uses up one more id and stores it as expected, so the stop after it matches. The count is
      // 1 because the stale stop added no result.
      run(voice_cmd::start_ptt_from_shortcut(app_, std::nullopt, "browser"));
      run(voice_cmd::stop_ptt_from_shortcut(app_));
      EXPECT_EQ(events_->count("ptt:result"), 1u);
    }
  }
}

TEST_F(VoiceCommandsTest, AStartWhileRecordingAnnouncesAndReplacesTheSlotsButKeepsTheSession) {
  EXPECT_EQ(run(voice_cmd::start_ptt(app_, "computer")), Started());
  speak_hello_wor(0);
  clear();
  // A capture different from the first makes it visible which start filled the slot.
  set_capture(std::string("TkVX"));
  EXPECT_EQ(run(voice_cmd::start_ptt(app_, std::nullopt)),
            Started(std::unexpected(std::string("already running"))));
  // Capture, sound, panel and announcement all come before the session refuses the start, so they
  // happen although the answer is an error.
  EXPECT_EQ(journal(), (std::vector<std::string>{
                           "step:capture",
                           "step:start sound",
                           "step:voice panel",
                           R"(ptt:recording {"recording":true,"screenshot":"TkVX",)"
                           R"("mode":"computer","sessionId":0})",
                       }));
  // The refused start must not touch the expected id; otherwise the running recording would be
  // dropped as stale when it stops.
  EXPECT_EQ(app_.ptt->expected_id.load(), 1u);
  // The key path logs and reports it instead of answering it.
  run(voice_cmd::start_ptt_from_shortcut(app_, std::nullopt, "browser"));
  EXPECT_EQ(log().back(), "[ptt] start error: already running");
  EXPECT_EQ(events_->payloads("ptt:error"), std::vector<std::string>{R"("already running")"});
  clear();
  run(voice_cmd::stop_ptt_from_shortcut(app_));
  // The text still comes from the first recording, since neither refused start disturbed its
  // session.
  EXPECT_EQ(events_->payloads("ptt:result"),
            std::vector<std::string>{
                R"({"text":"hello wor","screenshot":"TkVX","mode":"browser","sessionId":1})"});
  EXPECT_EQ(log().back(),
            R"([ptt] result: text=9 chars, screenshot=true, mode=Some("browser"), session=1)");
}

// A start that fails undoes nothing: its screenshot stays in the slot and travels with the next
// recording, which takes none of its own in browser mode.
TEST_F(VoiceCommandsTest, AFailedStartLeavesItsScreenshotForTheNextRecording) {
  mic_->fail_input("no input device");
  EXPECT_EQ(run(voice_cmd::start_ptt(app_, std::nullopt)),
            Started(std::unexpected(std::string("no input device"))));
  // The announcement was already out when the microphone failed. The command hands its error to
  // the caller and sends no ptt:error, unlike the key path below.
  EXPECT_EQ(events_->count("ptt:recording"), 1u);
  EXPECT_EQ(events_->count("ptt:error"), 0u);
  run(voice_cmd::start_ptt_from_shortcut(app_, std::nullopt, "browser"));
  EXPECT_EQ(log().back(), "[ptt] start error: no input device");
  EXPECT_EQ(events_->payloads("ptt:error"), std::vector<std::string>{R"("no input device")"});
  mic_->fail_input(std::nullopt);
  // Browser mode takes no capture and does not empty the slot, so the screenshot of the first
  // failed start is still there for the stop to send.
  EXPECT_EQ(run(voice_cmd::start_ptt(app_, "browser")), Started());
  EXPECT_EQ(app_.ptt->expected_id.load(), 3u);  // each failed start consumed an id
  clear();
  run(voice_cmd::stop_ptt(app_));
  EXPECT_EQ(events_->payloads("ptt:result"),
            std::vector<std::string>{
                R"({"text":"","screenshot":"U0NSRUVO","mode":"browser","sessionId":3})"});
}

TEST_F(VoiceCommandsTest, TheKeyPathKeepsWhatThePressGaveAndEndsSilentlyWithoutItsState) {
  run(voice_cmd::start_ptt_from_shortcut(app_, std::nullopt, "browser"));
  EXPECT_EQ(app_.ptt->screenshot.load(), std::nullopt);
  // The key path stores the mode it was given and the id of the session it started, but runs no
  // capture, sound or panel step.
  EXPECT_EQ(app_.ptt->mode.load(), "browser");
  EXPECT_EQ(app_.ptt->expected_id.load(), 1u);
  // The press took no screenshot of its own: the start event was the handler's, not this task's.
  EXPECT_EQ(journal(), std::vector<std::string>{});
  run(voice_cmd::stop_ptt_from_shortcut(app_));
  run(voice_cmd::start_ptt_from_shortcut(app_, std::string(kShot), "computer"));
  EXPECT_EQ(app_.ptt->screenshot.load(), std::string(kShot));
  run(voice_cmd::stop_ptt_from_shortcut(app_));

  // Without the push-to-talk state or the backend session both tasks end without a trace.
  for (bool without_state : {true, false}) {
    SCOPED_TRACE(without_state ? "no state" : "no backend");
    // Works on a copy of the handle. The reset below drops the copy's pointer and not the shared
    // state, so the checks can still look at that state through app_.
    auto app = app_;
    (without_state ? app.ptt.reset() : app.backend.reset());
    clear();
    run(voice_cmd::start_ptt_from_shortcut(app, std::string(kShot), "computer"));
    EXPECT_FALSE(app_.ptt->session->is_running());
    EXPECT_EQ(app_.ptt->mode.load(), std::nullopt);
    // Only the missing state makes a stop silent. A stop does not need the backend, so that case
    // is left out.
    if (without_state) run(voice_cmd::stop_ptt_from_shortcut(app));
    EXPECT_TRUE(events_->events().empty());
    EXPECT_TRUE(log().empty());
  }
}

TEST_F(VoiceCommandsTest, VoiceStartStopAndCancelFollowTheCurrentId) {
  EXPECT_EQ(run(voice_cmd::start_voice(app_)), Started());
  EXPECT_EQ(log().front(), "[voice cmd] start_voice called");
  // The id is stored once the session has started; stop_voice compares it with the id that the
  // session answers.
  EXPECT_EQ(app_.voice->current_id.load(), 1u);
  EXPECT_EQ(events_->payloads("voice:started"), std::vector<std::string>{"1"});
  // A second start answers and sends nothing.
  EXPECT_EQ(run(voice_cmd::start_voice(app_)),
            Started(std::unexpected(std::string("already running"))));
  EXPECT_EQ(events_->count("voice:started"), 1u);
  speak(2);
  ASSERT_TRUE(events_->wait_for("voice:interim", 2));
  // The text goes out twice: as the command's answer and in the voice:stopped event.
  EXPECT_EQ(run(voice_cmd::stop_voice(app_)), "hello wor");
  EXPECT_EQ(events_->payloads("voice:stopped"),
            std::vector<std::string>{R"({"text":"hello wor"})"});
  // A stop keeps the id; only the cancel further down sets it back to 0.
  EXPECT_EQ(app_.voice->current_id.load(), 1u);

  // A session this command did not start (the id moved on without it) is not delivered.
  ASSERT_TRUE(run(app_.voice->session->start(events_, backend_)));
  EXPECT_EQ(run(voice_cmd::stop_voice(app_)), "");
  EXPECT_EQ(events_->count("voice:stopped"), 1u);

  // After a cancel nothing is expected, so the next stop delivers whatever stopped.
  EXPECT_EQ(run(voice_cmd::start_voice(app_)), Started());
  run(voice_cmd::cancel_voice(app_));
  // Here 0 switches the comparison off. Push-to-talk differs: there an expected id of 0 makes the
  // result of session 1 stale.
  EXPECT_EQ(app_.voice->current_id.load(), 0u);
  EXPECT_EQ(events_->payloads("voice:cancelled"), std::vector<std::string>{"null"});
  EXPECT_EQ(run(voice_cmd::stop_voice(app_)), "");
  EXPECT_EQ(events_->payloads("voice:stopped"),
            (std::vector<std::string>{R"({"text":"hello wor"})", R"({"text":""})"}));
}

TEST_F(VoiceCommandsTest, StopVoiceWithoutAStartAnswersEmptyAndStillAnnounces) {
  // With no start at all the event is still sent, so a window waiting for the end of a recording
  // gets one.
  EXPECT_EQ(run(voice_cmd::stop_voice(app_)), "");
  EXPECT_EQ(events_->names(), std::vector<std::string>{"voice:stopped"});
  EXPECT_EQ(events_->payloads("voice:stopped"), std::vector<std::string>{R"({"text":""})"});
}

TEST(VoiceCommandsText, TheModeIsShownInDebugNotation) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "None"},
      {"computer", R"(Some("computer"))"},
      {"", R"(Some(""))"},
      {"a\"b\\c", R"(Some("a\"b\\c"))"},
      {"x\ny\tz\x01", R"(Some("x\ny\tz\u{1}"))"},
      {"café", R"(Some("café"))"},
  };
  for (const auto& [mode, shown] : cases)
    EXPECT_EQ(voice_cmd::debug_mode(mode), shown);
}

// Through the command surface, as the windows invoke them.
class VoiceCommandSurfaceTest : public VoiceCommandsTest {
 protected:
  void SetUp() override {
    VoiceCommandsTest::SetUp();
    build(app_);
  }
  // Commands are registered in an inner registry, and the surface is installed over it. Calls go
  // through the surface, which also answers for commands the inner one lacks. Building again
  // replaces the surface, so a test can change the handle halfway.
  void build(const voice_cmd::AppHandle& app) {
    auto work = std::make_shared<bridge::CommandRegistry>();
    voice_cmd::register_commands(*work, app);
    surface_ = std::make_shared<bridge::CommandRegistry>();
    bridge::install_command_surface(*surface_, std::move(work));
  }
  // Turns both outcomes into one string: a reply as JSON text, a failure with "error: " in front.
  // A command without a result therefore reads "null", and an empty text reads as two quotes. The
  // arguments must be valid JSON, as the parsed value is used unchecked.
  std::string call(std::string name, std::string_view args = "{}") {
    auto reply = run(surface_->invoke(std::move(name), *core::parse_json(args)));
    return reply ? core::to_json_text(*reply) : "error: " + reply.error();
  }
  std::shared_ptr<bridge::CommandRegistry> surface_;
};

TEST_F(VoiceCommandSurfaceTest, CommandsAnswerAsTheFrontEndExpects) {
  for (const char* query : {"is_voice_running", "is_ptt_running", "is_global_dictation_running"})
    EXPECT_EQ(call(query), "false") << query;
  EXPECT_EQ(call("start_ptt", R"({"mode":null})"), "null");
  EXPECT_EQ(events_->payloads("ptt:recording").back(),
            R"({"recording":true,"screenshot":"U0NSRUVO","mode":"computer","sessionId":0})");
  EXPECT_EQ(call("is_ptt_running"), "true");
  // The session's refusal reaches the front end as the command's error, with its wording
  // unchanged.
  EXPECT_EQ(call("start_ptt", R"({"mode":"browser"})"), R"(error: already running)");
  EXPECT_EQ(call("stop_ptt"), "null");
  EXPECT_EQ(call("is_ptt_running"), "false");
  EXPECT_EQ(call("start_voice"), "null");
  EXPECT_EQ(call("is_voice_running"), "true");
  EXPECT_EQ(call("start_voice"), "error: already running");
  EXPECT_EQ(call("stop_voice"), R"("")");
  EXPECT_EQ(call("cancel_voice"), "null");
  // The dictation is started on its session directly, without an inserter, because only the query
  // is under test here.
  ASSERT_TRUE(run(app_.dictation->session->start(events_, backend_, nullptr)));
  EXPECT_EQ(call("is_global_dictation_running"), "true");
  run(app_.dictation->session->stop());
  EXPECT_EQ(call("is_global_dictation_running"), "false");
}

TEST_F(VoiceCommandSurfaceTest, TheVoiceResponseGoesOutEvenBeforeTheMainPanelExists) {
  EXPECT_EQ(call("show_main_voice_response", R"({"text":"open the chart","mode":"computer"})"),
            "null");
  // The response is sent before the panel is shown, and the screenshot left out of the arguments
  // arrives as null.
  EXPECT_EQ(journal(), (std::vector<std::string>{
                           R"(voice:response {"text":"open the chart","screenshot":null,)"
                           R"("mode":"computer"})",
                           "step:main panel"}));
  auto app = app_;
  // An empty function stands for a panel that is not there: its step is skipped, while the event
  // still goes out and the command succeeds.
  app.show_main_panel = nullptr;  // no main panel yet
  build(app);
  clear();
  EXPECT_EQ(
      call("show_main_voice_response", R"({"text":"t","screenshot":"U0NSRUVO","mode":"browser"})"),
      "null");
  EXPECT_EQ(journal(),
            std::vector<std::string>{
                R"(voice:response {"text":"t","screenshot":"U0NSRUVO","mode":"browser"})"});
  // The screenshot may be missing but the mode may not. The call fails before anything is sent, so
  // the count below stays at 1.
  EXPECT_EQ(call("show_main_voice_response", R"({"text":"t"})"),
            "error: invalid args `mode` for command `show_main_voice_response`: command "
            "show_main_voice_response missing required key mode");
  EXPECT_EQ(events_->count("voice:response"), 1u);
}

TEST_F(VoiceCommandSurfaceTest, WithoutTheirStatesTheCommandsAreNotThere) {
  // Changes a copy, so app_ keeps its states for the second half of the test.
  auto app = app_;
  app.voice.reset();
  app.ptt.reset();
  app.dictation.reset();
  build(app);
  // The surface answers for a command whose state is missing, with an error that names the
  // command.
  EXPECT_EQ(call("start_voice"), "error: start_voice is not available on this computer yet");
  EXPECT_EQ(call("stop_ptt"), "error: stop_ptt is not available on this computer yet");
  // The polled queries still answer: nothing that does not exist is running.
  EXPECT_EQ(call("is_ptt_running"), "false");
  app = app_;
  app.backend.reset();
  build(app);
  // A start needs the backend session and disappears with it. The stop needs only the push-to-talk
  // state, so it still works and answers null.
  EXPECT_EQ(call("start_ptt"), "error: start_ptt is not available on this computer yet");
  EXPECT_EQ(call("stop_ptt"), "null");
}

}  // namespace
