/*
 * Drives the push-to-talk, voice and dictation sessions with a fake microphone and a scripted
 * speech server, and checks the ids, texts, events and log lines that come back. A test sets up
 * the server's script, starts a session, feeds it audio blocks and stops it. The server's texts
 * return by two ways: as events in the recording sink while the session runs, and joined together
 * in the answer to the stop. Session calls are coroutines that the helpers run to completion on
 * one runtime, while log lines are gathered under a mutex because they can come from other
 * threads.
 */
#include "voice/session.h"

#include <gtest/gtest.h>

#include <barrier>
#include <mutex>
#include <thread>

#include "agent/stop.h"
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
using Started = std::expected<std::uint64_t, std::string>;
using Stopped = std::pair<std::string, std::uint64_t>;

const std::string kReady = R"({"type":"ready"})";
const std::string kEnd = R"({"type":"end"})";
const std::string kTicketPath(transcription::kLiveTicketPath);

// Keeps each committed text in the order it was handed over. The test reads the list under the
// same mutex, as the calls need not come from the test's thread.
class Inserter final : public voice::LiveInserter {
 public:
  void on_committed(const std::string& committed) override {
    std::lock_guard lock(mutex);
    seen.push_back(committed);
  }
  std::mutex mutex;
  std::vector<std::string> seen;
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = std::make_shared<backend::Backend>(fake_.url(), home_.root() / "session");
    ASSERT_TRUE(backend_->store_token("token"));
    core::set_log_sink([this](core::LogStream, const std::string& line) {
      std::lock_guard lock(mutex_);
      log_.push_back(line);
    });
    services_.microphone = mic_;
    services_.runtime = &runtime_;
    // These limits bound how long a test can hang on a server that stays silent. A test that needs
    // another limit changes services_ before it constructs its session.
    services_.transcribe.live_ready_timeout = 1s;
    services_.transcribe.drain_time = 1s;
    services_.transcribe.close_timeout = 200ms;
    services_.transcribe.request_timeout = 2s;
  }
  // The sink captured this fixture, so it is taken out before log_ and its mutex are destroyed.
  void TearDown() override { core::set_log_sink({}); }

  // A live server that answers "hello" after the first chunk, "wor" after the second, and
  // finishes when the audio ends.
  void serve_live(test::SpeechScript script, std::string path = "/live") {
    // A second call destroys the earlier server object first, then registers a new ticket reply,
    // so the next start connects to the new server's address.
    live_.emplace(fake_, path, test::FakeSpeechServer::Kind::live, std::move(script));
    fake_.on("POST", kTicketPath,
             test::Reply{.body = test::live_ticket_json("t", "s1", live_->url(), 0, 600000)});
  }
  // The first text is final and the second only partial, so a stop after both has to join a
  // committed text with an open one: "hello" and "wor" give "hello wor".
  static test::SpeechScript hello_wor() {
    return {.greeting = {kReady},
            .after_audio = {{1, {R"({"type":"final","text":"hello"})"}},
                            {2, {R"({"type":"partial","text":"wor"})"}}},
            .on_end = {kEnd}};
  }

  template <class S>
  Started start(S& session) {
    return rt::block_on(runtime_, session.start(events_, backend_));
  }
  Started start_dictation(voice::DictationSession& session,
                          std::shared_ptr<voice::LiveInserter> inserter) {
    return rt::block_on(runtime_, session.start(events_, backend_, std::move(inserter)));
  }
  Stopped stop(voice::TranscriptionSession& session) {
    return rt::block_on(runtime_, session.stop());
  }
  // One 16 kHz mono block per chunk, so each reaches the server as one frame.
  void speak(std::size_t frames) {
    for (std::size_t i = 1; i <= frames; ++i) {
      // A start can return before the microphone's stream is open, so the stream is awaited before
      // feeding. Waiting for frame i at the server before the next block keeps the script's
      // replies in step with the audio. The count begins at 1 on each call, which suits a server
      // that has received nothing yet.
      ASSERT_TRUE(mic_->wait_for_stream(true));
      ASSERT_TRUE(mic_->feed(std::vector<float>(160, 0.1f)));
      ASSERT_TRUE(live_->wait_for_audio(i));
    }
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  test::TempHome home_;
  test::FakeBackend fake_;
  std::optional<test::FakeSpeechServer> live_;
  // Members are destroyed in reverse order, so the runtime goes before the fake servers and the
  // temporary home that its tasks may still use.
  rt::Runtime runtime_{{.io_threads = 2, .blocking_threads = 1}};
  std::shared_ptr<backend::Backend> backend_;
  std::shared_ptr<test::FakeMicrophone> mic_ = std::make_shared<test::FakeMicrophone>();
  std::shared_ptr<test::RecordingEventSink> events_ = std::make_shared<test::RecordingEventSink>();
  voice::SessionServices services_;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

TEST_F(SessionTest, PushToTalkNumbersStartsAndAnswersTheJoinedText) {
  serve_live(hello_wor());
  voice::PushToTalkSession ptt(services_);
  EXPECT_EQ(stop(ptt), Stopped("", 0));  // never started
  EXPECT_EQ(start(ptt), Started(1));
  EXPECT_TRUE(ptt.is_running());
  // A start refused while running uses up no id: the next one that succeeds, further down, is
  // numbered 2.
  EXPECT_EQ(start(ptt), Started(std::unexpected(std::string("already running"))));
  speak(2);
  // The server having the audio does not mean its texts have come back, so the stop waits until
  // both updates have been seen as events.
  ASSERT_TRUE(events_->wait_for("ptt:interim", 2));
  EXPECT_EQ(stop(ptt), Stopped("hello wor", 1));
  EXPECT_FALSE(ptt.is_running());
  EXPECT_EQ(events_->payloads("ptt:started"), (std::vector<std::string>{"1"}));
  // Payloads are JSON text, hence the inner quotes. Each interim event carries the whole text so
  // far, not just the newest piece.
  EXPECT_EQ(events_->payloads("ptt:interim"),
            (std::vector<std::string>{R"("hello")", R"("hello wor")"}));
  auto lines = log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[ptt] MarrowlightLive stream ended"),
            lines.end());

  // Nothing is spoken this time, so the empty answer shows that the first recording's text was not
  // carried over.
  EXPECT_EQ(start(ptt), Started(2));
  EXPECT_EQ(stop(ptt), Stopped("", 2));
}

TEST_F(SessionTest, VoiceAlsoReportsEachUpdate) {
  serve_live(hello_wor());
  voice::VoiceSession voice(services_);
  EXPECT_EQ(start(voice), Started(1));
  speak(2);
  ASSERT_TRUE(events_->wait_for("voice:transcription", 2));
  EXPECT_EQ(stop(voice), Stopped("hello wor", 1));
  // Each server update gives two events in a fixed order: the interim with the joined text, then
  // the transcription with that update alone. The second update therefore shows as "hello wor" in
  // one and "wor" in the other.
  EXPECT_EQ(events_->names(),
            (std::vector<std::string>{"voice:started", "voice:interim", "voice:transcription",
                                      "voice:interim", "voice:transcription"}));
  EXPECT_EQ(events_->payloads("voice:transcription"),
            (std::vector<std::string>{R"({"text":"hello","is_final":true})",
                                      R"({"text":"wor","is_final":false})"}));
}

TEST_F(SessionTest, DictationFeedsTheWholeCommittedTextToTheInserter) {
  serve_live(
      {.greeting = {kReady},
       .after_audio = {{1,
                        {R"({"type":"partial","text":"on"})", R"({"type":"final","text":"one"})"}},
                       {2, {R"({"type":"final","text":"two"})"}}},
       .on_end = {kEnd}});
  voice::DictationSession dictation(services_);
  auto inserter = std::make_shared<Inserter>();
  EXPECT_EQ(start_dictation(dictation, inserter), Started(1));
  speak(2);
  // Three updates make three interim events, but only the two final ones reach the inserter; the
  // partial "on" is shown and never handed over.
  ASSERT_TRUE(events_->wait_for("dictation:interim", 3));
  EXPECT_EQ(stop(dictation), Stopped("one two", 1));
  {
    std::lock_guard lock(inserter->mutex);
    EXPECT_EQ(inserter->seen, (std::vector<std::string>{"one", "one two"}));
  }
  // The inserter outlives the stop and is given out once; taking it leaves nothing behind, so the
  // second call answers null.
  EXPECT_EQ(dictation.take_realtime(), inserter);
  EXPECT_EQ(dictation.take_realtime(), nullptr);
  EXPECT_EQ(events_->payloads("dictation:interim"),
            (std::vector<std::string>{R"("on")", R"("one")", R"("one two")"}));
}

TEST_F(SessionTest, AMicrophoneFailureConsumesTheIdAndLeavesTheSessionIdle) {
  serve_live(hello_wor());
  voice::DictationSession dictation(services_);
  mic_->fail_input("no input device");
  EXPECT_EQ(start_dictation(dictation, std::make_shared<Inserter>()),
            Started(std::unexpected(std::string("no input device"))));
  EXPECT_FALSE(dictation.is_running());
  EXPECT_EQ(dictation.take_realtime(), nullptr);
  // A start that fails at the microphone sends no started event, and the inserter passed to it is
  // not kept either.
  EXPECT_TRUE(events_->events().empty());
  mic_->fail_input(std::nullopt);
  // A dictation may run without an inserter. Its id is 2 because the failed start used up 1.
  EXPECT_EQ(start_dictation(dictation, nullptr), Started(2));
  EXPECT_EQ(stop(dictation), Stopped("", 2));
}

TEST_F(SessionTest, TwoStartsAtTheSameInstantOnlyOneProceeds) {
  serve_live({.greeting = {kReady}, .on_end = {kEnd}});
  voice::VoiceSession voice(services_);
  for (int round = 0; round < 20; ++round) {
    // The barrier releases both threads together, so the two starts overlap as closely as
    // possible. Each thread writes only its own result, which is read after the joins.
    std::barrier together(2);
    Started a, b;
    std::thread first([&] {
      together.arrive_and_wait();
      a = start(voice);
    });
    std::thread second([&] {
      together.arrive_and_wait();
      b = start(voice);
    });
    first.join();
    second.join();
    // Exactly one of the two may succeed; the conditional below then picks the loser's error.
    ASSERT_NE(a.has_value(), b.has_value()) << "round " << round;
    EXPECT_EQ(a ? b.error() : a.error(), "already running");
    // Ends the winner's session so that the next round begins idle. Twenty rounds thus leave
    // twenty started events, none from a loser.
    stop(voice);
  }
  EXPECT_EQ(events_->count("voice:started"), 20u);
}

TEST_F(SessionTest, AFailedTranscriptionReportsAndReleasesTheMicrophoneButStaysRunning) {
  fake_.on("POST", kTicketPath, test::Reply{.status = 500, .body = "down"});
  // The ticket request fails with 500 and the token request with 503. The error expected below
  // names the second, so the session tried both before it gave up.
  fake_.on("POST", std::string(transcription::kSonioxTokenPath),
           test::Reply{.status = 503, .body = "busy"});
  voice::PushToTalkSession ptt(services_);
  // The start succeeds all the same: the transcription's failure arrives later, as an event.
  EXPECT_EQ(start(ptt), Started(1));
  auto error = events_->wait_for("ptt:error");
  ASSERT_TRUE(error);
  EXPECT_EQ(
      *error,
      R"("/api/computer/transcription/soniox-token returned HTTP 503 Service Unavailable: busy")");
  // The microphone is let go as soon as nothing listens any more ...
  EXPECT_TRUE(mic_->wait_for_stream(false, 2s));
  // ... while the session answers running until it is stopped.
  EXPECT_TRUE(ptt.is_running());
  EXPECT_EQ(stop(ptt), Stopped("", 1));
  auto lines = log();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "[ptt] transcription failed: /api/computer/transcription/soniox-token returned "
                "HTTP 503 Service Unavailable: busy"),
      lines.end());
}

// At exit: the microphone is closed and its thread gone by the time the call returns, with the
// session still running (its state may live on in a task of the runtime).
TEST_F(SessionTest, EndingTheCaptureClosesTheMicrophoneBeforeItReturns) {
  serve_live(hello_wor());
  voice::PushToTalkSession ptt(services_);
  EXPECT_EQ(start(ptt), Started(1));
  ASSERT_TRUE(mic_->wait_for_stream(true, 2s));
  ptt.end_capture();
  // With a limit of zero this is a check rather than a wait: the stream must already be closed
  // when end_capture returns.
  EXPECT_TRUE(mic_->wait_for_stream(false, 0ms));
  auto lines = log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[mic] stopped"), lines.end());
  EXPECT_TRUE(ptt.is_running());
  EXPECT_EQ(stop(ptt), Stopped("", 1));
}

// A stop that gives up leaves its task running; the words it still receives belong to that
// recording and never reach the next one.
TEST_F(SessionTest, ALateTaskNeverWritesIntoTheNextRecording) {
  serve_live({.greeting = {kReady},
              .after_audio = {{1, {R"({"type":"final","text":"first"})"}}},
              .on_end = {R"({"type":"final","text":"late words"})", kEnd},
              .on_end_delay = 800ms});
  // The server holds its last words back for 800 ms, so a stop limited to 150 ms gives up first
  // and answers with what it has. The 700 ms bound below proves that it did not wait for the
  // server.
  services_.stop_limit = 150ms;
  voice::PushToTalkSession ptt(services_);
  EXPECT_EQ(start(ptt), Started(1));
  speak(1);
  ASSERT_TRUE(events_->wait_for("ptt:interim", 1));
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(stop(ptt), Stopped("first", 1));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 700ms);
  auto lines = log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[ptt] transcription did not finish in time"),
            lines.end());

  serve_live({.greeting = {kReady}, .on_end = {kEnd}}, "/live-2");
  EXPECT_EQ(start(ptt), Started(2));
  ASSERT_TRUE(live_->wait_for_connection());
  // The first task ends once its server sends the late words.
  auto waited = std::chrono::steady_clock::now();
  // The second session is still running, so the first "stream ended" line can only come from the
  // abandoned task. Stopping before that would prove nothing, as the late words might not have
  // arrived yet.
  while (std::chrono::steady_clock::now() - waited < 3s) {
    auto now = log();
    if (std::count(now.begin(), now.end(), "[ptt] MarrowlightLive stream ended") >= 1) break;
    std::this_thread::sleep_for(10ms);
  }
  auto stopped = stop(ptt);
  EXPECT_EQ(stopped.second, 2u);
  EXPECT_EQ(stopped.first.find("late words"), std::string::npos) << stopped.first;
  for (const auto& payload : events_->payloads("ptt:interim"))
    EXPECT_EQ(payload.find("late words"), std::string::npos) << payload;
}

}  // namespace

namespace {

// Stopping all work gives each session its own short limit, even when the session's own stop
// would wait longer for a transcription that does not finish.
TEST_F(SessionTest, StoppingAllWorkAbandonsAStopAtItsLimit) {
  serve_live({.greeting = {kReady}});  // never finishes after the end message
  services_.transcribe.drain_time = 10s;
  voice::VoiceSession voice(services_);
  voice::PushToTalkSession ptt(services_);
  EXPECT_EQ(start(voice), Started(1));
  EXPECT_EQ(start(ptt), Started(1));
  agent::ActiveWork work;
  // Each coroutine reaches its session through the lambda's captures, so work and both sessions
  // must live until the blocking call below returns.
  work.voice =
      agent::SpeechStop{[&]() -> boost::asio::awaitable<void> { co_await voice.stop(); }, [] {}};
  work.push_to_talk =
      agent::SpeechStop{[&]() -> boost::asio::awaitable<void> { co_await ptt.stop(); }, [] {}};
  auto began = std::chrono::steady_clock::now();
  rt::block_on(runtime_, agent::stop_active_work(work, 300ms));
  auto took = std::chrono::steady_clock::now() - began;
  // Two limits of 300 ms used one after the other take at least 600 ms. The upper bound stays well
  // under the 10 s drain time.
  EXPECT_GE(took, 600ms);
  EXPECT_LT(took, 3s);
  EXPECT_FALSE(voice.is_running());
  EXPECT_FALSE(ptt.is_running());
  auto lines = log();
  // The stop was cut off from outside before it reached its own limit, so the line it would log
  // there must be absent.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[voice] transcription did not finish in time"),
            0);
}

}  // namespace
