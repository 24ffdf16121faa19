/*
 * Drives a dictation flow from key press to key release and checks what the user would see and
 * get: phase events, typed text, clipboard calls, log lines and overlay counts. Session, state,
 * settings and backend objects are built as usual, while microphone, speech server, flow clock,
 * event sink and desktop insertion are fakes. Background work leaves the flow through a spawn hook
 * in the fixture, which either runs it and counts it until done or holds it back so that a test
 * picks the order. Expectations on results are read once that work has settled, since the tasks
 * run on runtime threads.
 */
#include "dictation_flow/flow.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/log.h"
#include "rt/runtime.h"
#include "support/fake_backend.h"
#include "support/fake_clock.h"
#include "support/fake_microphone.h"
#include "support/fake_speech.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"
#include "transcription/wire.h"

namespace {

using namespace std::chrono_literals;
using Action = dictation_inject::ReleaseAction;
using Kind = Action::Kind;

// Greeting the scripted speech server sends on a new live connection, before any audio arrives.
const std::string kReady = R"({"type":"ready"})";

// Records what the flow asks of the desktop and answers as told.
class FakeInsertion final : public dictation_flow::Insertion {
 public:
  // Keeps the committed texts in arrival order. It has its own mutex because updates arrive from
  // the session while the outer fake may be in use on another thread.
  class Inserter final : public voice::LiveInserter {
   public:
    void on_committed(const std::string& committed) override {
      std::lock_guard lock(mutex);
      commits.push_back(committed);
    }
    std::mutex mutex;
    std::vector<std::string> commits;
  };

  // A null result stands for a desktop where live typing cannot start. Otherwise the new inserter
  // is also kept, so that release_action can tell whether it was handed the same one.
  std::shared_ptr<voice::LiveInserter> start_live_typing() override {
    std::lock_guard lock(mutex_);
    if (!live_typing) return nullptr;
    inserter = std::make_shared<Inserter>();
    return inserter;
  }
  rt::Task<Action> release_action(std::shared_ptr<voice::LiveInserter> asked,
                                  std::string final_text) override {
    // Holding a lock_guard in these coroutines is fine because none of them reaches a co_await
    // while the lock is held. Adding one would keep the mutex locked across a suspension and could
    // unlock it on another thread.
    std::lock_guard lock(mutex_);
    // The suffix " (other)" makes a foreign inserter show up as a mismatch in the expected calls.
    // An empty final text is recorded as "release_action " with its trailing space.
    calls.push_back("release_action " + final_text + (asked == inserter ? "" : " (other)"));
    co_return action;
  }
  rt::Task<std::expected<void, std::string>> insert_at_focus(std::string text) override {
    std::lock_guard lock(mutex_);
    calls.push_back("insert " + text);
    co_return insert_result;
  }
  rt::Task<void> copy_to_clipboard(std::string text, bool shared) override {
    std::lock_guard lock(mutex_);
    calls.push_back("copy " + text + (shared ? " (concealed)" : ""));
    co_return;
  }
  rt::Task<void> clear_clipboard_if_holds(std::string text) override {
    std::lock_guard lock(mutex_);
    calls.push_back("clear if " + text);
    co_return;
  }

  // Returns a copy taken under the lock, so a test can compare it while tasks may still add calls.
  std::vector<std::string> recorded() {
    std::lock_guard lock(mutex_);
    return calls;
  }

  // These knobs are set by a test before the first press, as the fake reads them from runtime
  // threads.
  bool live_typing = true;
  Action action{Kind::InsertAll, ""};
  // A default-constructed expected<void, ...> holds success, so insertion works unless a test
  // assigns an error.
  std::expected<void, std::string> insert_result;
  std::shared_ptr<Inserter> inserter;

 private:
  std::mutex mutex_;
  std::vector<std::string> calls;
};

// The usual order in a test is serve_hello_world(), create the flow, on_pressed(), speak(),
// on_released(), settle(). The speech script must be in place before the press, because starting
// the session asks for a ticket, and speak() needs the stream that the press opens.
class DictationFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = std::make_shared<backend::Backend>(fake_.url(), home_.root() / "session");
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without the stored
    // token.
    ASSERT_TRUE(backend_->store_token("token"));
    // The sink is global and captures this fixture, so TearDown has to replace it before the
    // fixture is destroyed.
    core::set_log_sink([this](core::LogStream, const std::string& line) {
      std::lock_guard lock(mutex_);
      log_.push_back(line);
    });
    voice::SessionServices session;
    session.microphone = mic_;
    session.runtime = &runtime_;
    // The four limits add up to 4.2 s, well under the 20 s that settle() allows, so a slow session
    // reports its own outcome before the helper gives up.
    session.transcribe.live_ready_timeout = 1s;
    session.transcribe.drain_time = 1s;
    session.transcribe.close_timeout = 200ms;
    session.transcribe.request_timeout = 2s;
    state_ = std::make_shared<voice_cmd::GlobalDictationState>(
        std::make_shared<voice::DictationSession>(session));
    settings_ = dictation_settings::DictationSettings::load(home_.root() / "dictation.json");
  }
  void TearDown() override { core::set_log_sink({}); }

  // "Hello" after the first chunk of audio, "world" after the second.
  void serve_hello_world() {
    // Built first because the ticket below carries this server's URL. The reply numbers count
    // audio messages, which is what lets speak(1) stop after "Hello" and speak(2) go on to
    // "world".
    live_.emplace(fake_, "/live", test::FakeSpeechServer::Kind::live,
                  test::SpeechScript{.greeting = {kReady},
                                     .after_audio = {{1, {R"({"type":"final","text":"Hello"})"}},
                                                     {2, {R"({"type":"final","text":"world"})"}}},
                                     .on_end = {R"({"type":"end"})"}});
    // The session learns the address of the live server from this ticket reply. Without it a press
    // could not reach the script above.
    fake_.on("POST", std::string(transcription::kLiveTicketPath),
             test::Reply{.body = test::live_ticket_json("t", "s1", live_->url(), 0, 600000)});
  }
  // Needs live_ to be set and a press to have happened. Waiting for the server to receive frame i
  // before feeding the next keeps the scripted replies in step with the audio. It does not wait
  // for the resulting events, so tests that depend on them also wait on events_.
  void speak(std::size_t frames) {
    for (std::size_t i = 1; i <= frames; ++i) {
      ASSERT_TRUE(mic_->wait_for_stream(true));
      ASSERT_TRUE(mic_->feed(std::vector<float>(160, 0.1f)));
      ASSERT_TRUE(live_->wait_for_audio(i));
    }
  }

  dictation_flow::FlowServices services() {
    dictation_flow::FlowServices s;
    s.events = events_;
    s.settings = settings_;
    s.state = state_;
    s.backend = backend_;
    s.insertion = insertion_;
    // Read when the flow asks, not when the services are built. shared_ is a plain bool, so tests
    // set it before any task runs.
    s.shared_workstation = [this] { return shared_; };
    s.show_overlay = [this] { ++shown_; };
    s.hide_overlay = [this] { ++hidden_; };
    s.runtime = &runtime_;
    s.clock = &clock_;
    // Stands in for the application's task starter and may be called from the test thread or from
    // a running task, hence the lock.
    s.spawn = [this](rt::Task<void> task) {
      std::unique_lock lock(mutex_);
      // Held tasks are not counted in running_, so settle() does not wait for them; run_held() is
      // what runs them.
      if (hold_) {
        held_.push_back(std::move(task));
        return;
      }
      // Counted before the task is started. A task that starts another raises the count while its
      // own share is still in it, so running_ cannot touch 0 between parent and child: 1, 2, then
      // down to 0 only when both are done.
      ++running_;
      // finish() and the log sink take the same mutex, so it is released before the runtime gets
      // the task.
      lock.unlock();
      rt::spawn(runtime_, finish(std::move(task)));
    };
    return s;
  }
  // Wraps a task so that its end is counted. The decrement and the notification happen under the
  // mutex, so settle() cannot miss the change between testing its predicate and going to sleep.
  rt::Task<void> finish(rt::Task<void> task) {
    co_await std::move(task);
    std::lock_guard lock(mutex_);
    --running_;
    idle_.notify_all();
  }
  // Waits for every task started so far, and the tasks those started.
  void settle() {
    std::unique_lock lock(mutex_);
    // The time limit turns a stuck task into a failure instead of a hang. A gtest ASSERT returns
    // from the function it stands in, so this helper has to return void.
    ASSERT_TRUE(idle_.wait_for(lock, 20s, [this] { return running_ == 0; }));
  }
  // Runs the oldest task held back, and what it starts, to its end.
  void run_held() {
    // held_ must not be empty. The lambda confines the lock to the removal: the task itself may
    // log or spawn, and both take mutex_. While hold_ is set, whatever it hands to spawn joins the
    // back of held_ and needs a run_held() of its own.
    rt::Task<void> task = [this] {
      std::lock_guard lock(mutex_);
      auto next = std::move(held_.front());
      held_.pop_front();
      return next;
    }();
    rt::block_on(runtime_, std::move(task));
  }

  // Payloads are compared as exact JSON text, so key order and the explicit null are part of what
  // is checked.
  std::vector<std::string> phases() { return events_->payloads("dictation:phase"); }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  test::TempHome home_;
  test::FakeBackend fake_;
  std::optional<test::FakeSpeechServer> live_;
  // Declared ahead of state_, whose session was given its address, and of held_. Members are
  // destroyed in reverse order, so the runtime outlives both.
  rt::Runtime runtime_{{.io_threads = 2, .blocking_threads = 1}};
  std::shared_ptr<backend::Backend> backend_;
  std::shared_ptr<test::FakeMicrophone> mic_ = std::make_shared<test::FakeMicrophone>();
  std::shared_ptr<test::RecordingEventSink> events_ = std::make_shared<test::RecordingEventSink>();
  std::shared_ptr<voice_cmd::GlobalDictationState> state_;
  std::shared_ptr<dictation_settings::DictationSettings> settings_;
  std::shared_ptr<FakeInsertion> insertion_ = std::make_shared<FakeInsertion>();
  // Records the durations the flow sleeps for; the tests check those instead of measuring time.
  test::FakeClock clock_;
  bool shared_ = false;
  // Atomic because the overlay callbacks may be called from runtime threads while the test thread
  // reads the counts.
  std::atomic<int> shown_{0};
  std::atomic<int> hidden_{0};

  // Guards running_, held_ and log_, and hold_ where spawn reads it. Tests set hold_ before
  // creating the flow, when nothing else can be reading it.
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
  bool hold_ = false;
  std::deque<rt::Task<void>> held_;
  std::vector<std::string> log_;
};

const std::string kListening = R"({"phase":"listening","message":null})";
const std::string kProcessing = R"({"phase":"processing","message":null})";

TEST_F(DictationFlowTest, ASpokenDictationIsTypedLiveAndEndsInserted) {
  serve_hello_world();
  // AlreadyTyped says live typing delivered the whole text, so neither a copy nor an insert call
  // may follow.
  insertion_->action = {Kind::AlreadyTyped, ""};
  auto flow = dictation_flow::DictationFlow::create(services());
  flow->on_pressed();
  flow->on_pressed();  // the held key repeats
  speak(2);
  // Releasing before both interim events had arrived could change the order and number of events
  // checked below.
  ASSERT_TRUE(events_->wait_for("dictation:interim", 2));
  flow->on_released();
  settle();

  // The full list also proves that the repeated press added no second listening phase and no
  // second started event.
  EXPECT_EQ(events_->names(),
            (std::vector<std::string>{"dictation:phase", "dictation:started", "dictation:interim",
                                      "dictation:interim", "dictation:phase", "dictation:result",
                                      "dictation:phase"}));
  EXPECT_EQ(phases(), (std::vector<std::string>{kListening, kProcessing,
                                                R"({"phase":"inserted","message":"Inserted."})"}));
  EXPECT_EQ(events_->payloads("dictation:result"),
            (std::vector<std::string>{R"({"text":"Hello world"})"}));
  {
    std::lock_guard lock(insertion_->inserter->mutex);
    // Each update carries the whole text committed so far, not just the new word: the second one
    // is "Hello world", not "world".
    EXPECT_EQ(insertion_->inserter->commits, (std::vector<std::string>{"Hello", "Hello world"}));
  }
  // Everything was typed live: the clipboard keeps what the user had.
  EXPECT_EQ(insertion_->recorded(), (std::vector<std::string>{"release_action Hello world"}));
  EXPECT_EQ(clock_.sleeps(), (std::vector<core::Clock::Duration>{1000ms}));
  // The total over both presses and the closing notice; the single hide belongs to that notice.
  EXPECT_EQ(shown_, 2);
  EXPECT_EQ(hidden_, 1);
  EXPECT_FALSE(state_->session->is_running());
  auto lines = log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[dictation] pressed - starting"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[dictation] released - finishing"), 1);
}

// One row of the release table: the first fields set up the desktop and the settings, the last
// three are the expected outcome.
struct ReleaseCase {
  // Becomes the suffix of the test name, so it has to be unique and made of characters gtest
  // accepts there, such as letters and digits.
  const char* name;
  bool live_typing;
  // Has no effect when live_typing is false, because without an inserter the flow does not ask for
  // a release action.
  Action action;
  bool inject_at_focus;
  // Left as {} it means success; only an std::unexpected value makes the insertion fail.
  std::expected<void, std::string> inserted;
  bool shared;
  std::vector<std::string> calls;
  std::string notice;
  // Listed in ascending order, since the test sorts the recorded sleeps before comparing.
  std::vector<core::Clock::Duration> sleeps;
};

class ReleaseTable : public DictationFlowTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseTable, TheReleaseActionDecidesWhatIsCopiedAndInserted) {
  const auto& c = GetParam();
  serve_hello_world();
  insertion_->live_typing = c.live_typing;
  insertion_->action = c.action;
  insertion_->insert_result = c.inserted;
  shared_ = c.shared;
  // The first argument switches dictation on or off, the second switches inserting at the focus.
  settings_->set(true, c.inject_at_focus);
  auto flow = dictation_flow::DictationFlow::create(services());
  flow->on_pressed();
  speak(2);
  ASSERT_TRUE(events_->wait_for("dictation:interim", 2));
  flow->on_released();
  settle();
  EXPECT_EQ(insertion_->recorded(), c.calls);
  EXPECT_EQ(phases().back(), c.notice);
  // The clipboard's clear and the notice's hide wait side by side.
  auto sleeps = clock_.sleeps();
  // Either task may reach the clock first, so the recorded order can differ between runs. Sorted,
  // a shared workstation gives 600ms for the clear and 1000ms for the notice.
  std::sort(sleeps.begin(), sleeps.end());
  EXPECT_EQ(sleeps, c.sleeps);
  EXPECT_EQ(events_->count("dictation:result"), 1u);
}

const std::string kInserted = R"({"phase":"inserted","message":"Inserted."})";
const std::string kCopied = R"({"phase":"copied","message":"Copied to clipboard."})";
// The notice tells the user to paste by hand, so the copied text has to stay on the clipboard
// after a failed insertion.
const std::string kInsertFailed =
    R"({"phase":"error","message":"Copied. Press Ctrl+V to paste it (Ctrl+Shift+V in a terminal)."})";

// The full text is copied before any insertion, even when just a remainder is inserted: "insert
// world" has two spaces, one from the label and one from the remainder " world". NoLiveTyping
// inserts despite its CopyOnly action, as that action is never requested, while FocusMovedAway
// obeys it. InsertionFails is shared yet expects no "clear if" call and no 600ms sleep, because
// clearing would take away the text the notice offers for pasting.
INSTANTIATE_TEST_SUITE_P(
    Dictation, ReleaseTable,
    ::testing::Values(
        ReleaseCase{"TheRestAfterATypedPrefix",
                    true,
                    {Kind::TypeRemainder, " world"},
                    true,
                    {},
                    false,
                    {"release_action Hello world", "copy Hello world", "insert  world"},
                    kInserted,
                    {1000ms}},
        ReleaseCase{"NothingTypedLive",
                    true,
                    {Kind::InsertAll, ""},
                    true,
                    {},
                    false,
                    {"release_action Hello world", "copy Hello world", "insert Hello world"},
                    kInserted,
                    {1000ms}},
        ReleaseCase{"NoLiveTyping",
                    false,
                    {Kind::CopyOnly, ""},
                    true,
                    {},
                    false,
                    {"copy Hello world", "insert Hello world"},
                    kInserted,
                    {1000ms}},
        ReleaseCase{"FocusMovedAway",
                    true,
                    {Kind::CopyOnly, ""},
                    true,
                    {},
                    false,
                    {"release_action Hello world", "copy Hello world"},
                    kCopied,
                    {1000ms}},
        ReleaseCase{"InsertingSwitchedOff",
                    false,
                    {Kind::InsertAll, ""},
                    false,
                    {},
                    false,
                    {"copy Hello world"},
                    kCopied,
                    {1000ms}},
        ReleaseCase{
            "InsertionFails",
            true,
            {Kind::InsertAll, ""},
            true,
            std::unexpected(std::string("Input error: no display")),
            true,
            {"release_action Hello world", "copy Hello world (concealed)", "insert Hello world"},
            kInsertFailed,
            {3200ms}},
        ReleaseCase{"SharedWorkstationInserted",
                    true,
                    {Kind::InsertAll, ""},
                    true,
                    {},
                    true,
                    {"release_action Hello world", "copy Hello world (concealed)",
                     "insert Hello world", "clear if Hello world"},
                    kInserted,
                    {600ms, 1000ms}},
        ReleaseCase{"SharedWorkstationCopied",
                    false,
                    {Kind::InsertAll, ""},
                    false,
                    {},
                    true,
                    {"copy Hello world (concealed)", "clear if Hello world"},
                    kCopied,
                    {600ms, 1000ms}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DictationFlowTest, WhileDictationIsOffAPressOnlyShowsTheHint) {
  settings_->set(false, true);
  auto flow = dictation_flow::DictationFlow::create(services());
  // Two rounds show that the first press leaves nothing behind that would make the second look
  // like a key repeat. The releases must add neither a phase nor a log line.
  for (int i = 0; i < 2; ++i) {
    flow->on_pressed();
    flow->on_released();
  }
  settle();
  const std::string hint =
      R"({"phase":"disabled","message":"Dictation is off. Turn it on in Settings."})";
  EXPECT_EQ(phases(), (std::vector<std::string>{hint, hint}));
  EXPECT_EQ(clock_.sleeps(), (std::vector<core::Clock::Duration>{3200ms, 3200ms}));
  EXPECT_EQ(log(), (std::vector<std::string>{"[dictation] pressed while disabled - showing hint",
                                             "[dictation] pressed while disabled - showing hint"}));
  // With dictation off, the microphone must not be opened even briefly.
  EXPECT_EQ(mic_->streams_opened(), 0u);
}

TEST_F(DictationFlowTest, AStartThatFailsShowsItsNoticeAndTheReleaseDoesNothing) {
  serve_hello_world();
  // The speech server is scripted as usual, so the microphone is the one thing that can fail here.
  mic_->fail_input("no input device");
  auto flow = dictation_flow::DictationFlow::create(services());
  flow->on_pressed();
  settle();
  // A failed start has to drop the held state by itself. Otherwise the later release would go on
  // to finish a recording that never began, and the exact phase list would gain an entry.
  EXPECT_FALSE(flow->key_held());
  flow->on_released();
  settle();
  EXPECT_EQ(
      phases(),
      (std::vector<std::string>{
          kListening,
          R"({"phase":"error","message":"Couldn't start the microphone. Check your sound settings."})"}));
  auto lines = log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[dictation] start error: no input device"),
            lines.end());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[dictation] released - finishing"), 0);
}

TEST_F(DictationFlowTest, MissingPiecesEndThePressWithTheirOwnLineOrNotice) {
  {
    auto s = services();
    s.backend = nullptr;
    auto flow = dictation_flow::DictationFlow::create(s);
    flow->on_pressed();
    settle();
    EXPECT_FALSE(flow->key_held());
    EXPECT_EQ(phases().back(), R"({"phase":"error","message":"Sign in to use dictation."})");
  }
  // Clears the sign-in error of the first block, so that phases().back() below can only come from
  // the second flow.
  events_->clear();
  {
    auto s = services();
    s.state = nullptr;
    auto flow = dictation_flow::DictationFlow::create(s);
    flow->on_pressed();
    settle();
    // Even with no state to stop, a release ends with the empty notice, so the overlay is not left
    // showing the listening phase.
    flow->on_released();
    settle();
    EXPECT_EQ(phases().back(), R"({"phase":"empty","message":"Didn't catch that."})");
    auto lines = log();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[dictation] state missing"), lines.end());
  }
}

TEST_F(DictationFlowTest, OnlySpacesHeardEndsWithoutAResultOrACopy) {
  // In the raw string, \n is a JSON escape, so the recognised text is a space, a newline and a
  // space: not empty, but nothing left once trimmed.
  live_.emplace(fake_, "/live", test::FakeSpeechServer::Kind::live,
                test::SpeechScript{.greeting = {kReady},
                                   .after_audio = {{1, {R"({"type":"final","text":" \n "})"}}},
                                   .on_end = {R"({"type":"end"})"}});
  fake_.on("POST", std::string(transcription::kLiveTicketPath),
           test::Reply{.body = test::live_ticket_json("t", "s1", live_->url(), 0, 600000)});
  // Without an inserter there is no release_action call to expect, so the empty call list below
  // shows plainly that nothing was copied or inserted.
  insertion_->live_typing = false;
  auto flow = dictation_flow::DictationFlow::create(services());
  flow->on_pressed();
  speak(1);
  flow->on_released();
  settle();
  EXPECT_EQ(phases().back(), R"({"phase":"empty","message":"Didn't catch that."})");
  EXPECT_EQ(events_->count("dictation:result"), 0u);
  EXPECT_EQ(insertion_->recorded(), std::vector<std::string>{});
  EXPECT_EQ(clock_.sleeps(), (std::vector<core::Clock::Duration>{1400ms}));
}

TEST_F(DictationFlowTest, AQuickTapDropsTheRecordingThatStartedAfterTheRelease) {
  serve_hello_world();
  // Set before the press, so that both the press task and the release task are queued and their
  // order is in the test's hands.
  hold_ = true;
  auto flow = dictation_flow::DictationFlow::create(services());
  flow->on_pressed();
  flow->on_released();
  // The swap below needs exactly these two entries: the press task in front, the release task
  // behind it.
  ASSERT_EQ(held_.size(), 2u);
  // The release's task runs first: there is nothing to stop yet.
  std::swap(held_[0], held_[1]);
  run_held();
  ASSERT_EQ(held_.size(), 1u + 1u);  // the press task, and the notice's hide
  run_held();                        // the press task: starts, sees the key up, stops
  EXPECT_FALSE(state_->session->is_running());
  EXPECT_EQ(events_->count("dictation:started"), 1u);
  EXPECT_EQ(events_->count("dictation:result"), 0u);
  EXPECT_EQ(phases().back(), R"({"phase":"empty","message":"Didn't catch that."})");
  // The inserter of the dropped recording was closed, so a late update cannot type.
  EXPECT_EQ(insertion_->recorded(), (std::vector<std::string>{"release_action "}));
}

// Guards the link between a release and the recording it belongs to: words are delivered only if
// the session's id is still the expected one.
TEST_F(DictationFlowTest, TheWordsOfANewerStartAreNotTakenForThisRelease) {
  serve_hello_world();
  auto flow = dictation_flow::DictationFlow::create(services());
  flow->on_pressed();
  speak(1);
  // Lets the press task finish first, so that it cannot store its own id over the changed one
  // below.
  settle();
  state_->expected_id.store(state_->expected_id.load() + 7);
  flow->on_released();
  settle();
  EXPECT_EQ(events_->count("dictation:result"), 0u);
  EXPECT_EQ(phases().back(), R"({"phase":"empty","message":"Didn't catch that."})");
}

TEST_F(DictationFlowTest, SwitchingDictationOffWhileHeldStillStopsTheMicrophone) {
  serve_hello_world();
  auto flow = dictation_flow::DictationFlow::create(services());
  flow->on_pressed();
  speak(1);
  // The start has to be complete before dictation is switched off; otherwise the test would cover
  // a refused start instead of a running recording.
  settle();
  ASSERT_TRUE(state_->session->is_running());
  settings_->set(false, true);
  flow->on_released();
  settle();
  EXPECT_FALSE(state_->session->is_running());
  EXPECT_TRUE(mic_->wait_for_stream(false));
  // The release ends silently: no processing phase, no notice and no result, though the microphone
  // is closed.
  EXPECT_EQ(phases(), std::vector<std::string>{kListening});
  EXPECT_EQ(events_->count("dictation:result"), 0u);
}

TEST_F(DictationFlowTest, AnOlderNoticesTimerDoesNotHideANewerShowing) {
  hold_ = true;
  settings_->set(false, true);
  auto flow = dictation_flow::DictationFlow::create(services());
  // Queues the first hide task in held_; the press below queues the second behind it, so the
  // run_held() calls take them oldest first.
  flow->show_notice(dictation_flow::kCopiedNotice);
  ASSERT_EQ(held_.size(), 1u);
  flow->on_pressed();  // a new press shows the overlay again (here: the hint)
  run_held();          // the first notice's hide
  // The older task has slept its time but finds a newer showing, so it leaves the overlay up.
  // Hiding here would cut the hint short.
  EXPECT_EQ(hidden_, 0);
  run_held();  // the hint's own hide
  EXPECT_EQ(hidden_, 1);
}

}  // namespace
