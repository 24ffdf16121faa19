// Dictation and push-to-talk through the real keys, in the program itself: the keys come from
// xdotool (XTest) as a keyboard's would, the microphone is a pipe source of the private sound
// server, the words come from a scripted speech server on the fake backend, and the text lands in
// the fixture's form, a GTK program of its own. What the program says is read from its output:
// its log, and the events its main page receives (the page check "events" prints each one).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/fake_backend.h"
#include "support/fake_backend_onboarding.h"
#include "support/fake_speech.h"
#include "support/program_launcher.h"
#include "support/pulse_source_feeder.h"
#include "support/run_command.h"
#include "support/source_dir.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "transcription/wire.h"
#include "voice/speech_client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kWindowManagerConfig =
    test::source_dir() + "/tests/app/shortcuts_desktop/openbox-free.xml";

int run(const std::string& command) {
  return std::system(command.c_str());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A child process with its own output file and, when given, another display.
class Child {
 public:
  Child(std::vector<std::string> argv, fs::path out, std::string display = {})
      : out_(std::move(out)) {
    std::vector<std::pair<std::string, std::string>> environment;
    if (!display.empty()) environment.emplace_back("DISPLAY", std::move(display));
    pid_ = test::start_child(
        {.argv = std::move(argv), .environment = std::move(environment), .output = out_});
  }
  ~Child() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  std::vector<std::string> lines() const {
    std::ifstream in(out_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
    return out;
  }
  bool said(const std::string& line) const {
    const auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  bool says(const std::string& line) const {
    return test::wait_until([&] { return said(line); }, 30s, 20ms);
  }
  // The fixture form's entry as its last change left it.
  std::string entry() const {
    std::string text;
    for (const auto& line : lines())
      if (line.starts_with("entry Patient name: ")) text = line.substr(20);
    return text;
  }
  bool any_line_starts_with(const std::string& prefix) const {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
  }

 private:
  fs::path out_;
  pid_t pid_ = -1;
};

std::string sse(std::string_view json) {
  return "data: " + std::string(json) + "\n\n";
}

// A nested X server without XTest inside the test's desktop (Xephyr): keys typed into its window
// on the outer display reach it as a real keyboard's, while nothing can post synthetic input to it.
class NestedDisplay {
 public:
  explicit NestedDisplay(const fs::path& dir) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ =
        test::start_child({.argv = {"Xephyr", "-displayfd", "3", "-extension", "XTEST", "-screen",
                                    "1280x800", "-nolisten", "tcp", "-no-host-grab", "-noreset"},
                           .output = dir / "xephyr.out",
                           .fd3 = fds[1]});
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~NestedDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

class DictationProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    pulse_ = std::getenv("TEST_PULSE_DIR");
    if (pulse_ == nullptr) GTEST_SKIP() << "needs the private sound server of scripts/with-pulse";
    std::signal(SIGPIPE, SIG_IGN);
    display_ = std::getenv("DISPLAY");
    chord_codes_ = chord_codes(display_);
    data_ = test::sign_in_account(home_, "acct-7");
    const core::Json done{{"status", "done"}};
    onboarding_.set_state(core::Json{
        {"steps", {{"dictation_tried", done}}},
        {"devices",
         {{"device-1",
           {{"perm_screen", done}, {"perm_accessibility", done}, {"perm_mic", done}}}}}});
    backend_.on("GET", "/api/computer/me",
                test::Reply{.body = R"({"user":{"id":"acct-7"},"model":{"id":"model-1"}})"});
    backend_.on("POST", std::string(transcription::kLiveTicketPath),
                test::Reply{.body = test::live_ticket_json("t", "s1", live_.url(), 0, 600000)});
  }

  void TearDown() override {
    program_.reset();
    feeder_.reset();
    fixtures_.clear();
    if (openbox_) openbox_.reset();
  }

  // The window manager of the display without a binding of its own for the program's chords.
  void use_free_window_manager(const std::string& display) {
    const auto wm = [&] {
      return test::run_command("DISPLAY=" + display +
                               " xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>&1")
          .output;
    };
    const std::string before = wm();
    openbox_ =
        std::make_unique<Child>(std::vector<std::string>{"openbox", "--replace", "--sm-disable",
                                                         "--config-file", kWindowManagerConfig},
                                home_.root() / ("openbox" + display + ".out"), display);
    ASSERT_TRUE(test::wait_until(
        [&] {
          const std::string now = wm();
          return now != before && now.find("window id") != std::string::npos;
        },
        30s, 20ms))
        << "openbox did not take over " << display;
  }

  // The program with its page printing the events it receives, once its page listens (the key
  // grabs are made before the page loads).
  void start_program(const std::string& display) {
    program_ = std::make_unique<test::Program>(
        test::Program::Options{.output = home_.root() / "program.out",
                               .environment = {{"DISPLAY", display},
                                               {"MARROWLIGHT_API_URL", backend_.url()},
                                               {"MARROWLIGHT_SHELL_PROBE", "events"}}});
    ASSERT_TRUE(program_->output_shows("[frontend] probe events ready\n", 120s)) << report();
  }

  // The fixture's form in front with its entry focused. While the dictation key holds the
  // keyboard, the form's window comes to the front but its entry sees the focus only afterwards.
  Child& start_form(const std::string& display, const std::string& name,
                    bool keyboard_free = true) {
    fixtures_.push_back(
        std::make_unique<Child>(std::vector<std::string>{test::kAxFixture.c_str(), "--rows", "3"},
                                home_.root() / (name + ".out"), display));
    Child& form = *fixtures_.back();
    if (keyboard_free) {
      EXPECT_TRUE(form.says("focus Patient name")) << name;
    }
    EXPECT_TRUE(test::wait_until([&] { return active_pid(display) == form.pid(); }, 30s, 20ms))
        << name << " is not in front";
    return form;
  }

  static pid_t active_pid(const std::string& display) {
    const std::string out = test::run_command("DISPLAY=" + display +
                                              " xdotool getactivewindow getwindowpid 2>/dev/null")
                                .output;
    return static_cast<pid_t>(std::atoi(out.c_str()));
  }

  void start_microphone() {
    feeder_ = std::make_unique<test::PulseSourceFeeder>(std::string(pulse_) + "/mic_48000_2");
  }

  bool event_seen(const std::string& name, const std::string& payload,
                  std::chrono::milliseconds bound = 60s) {
    return program_->output_shows("[frontend] probe event " + name + " " + payload + "\n", bound);
  }

  // Every payload of the event the page printed, in order.
  std::vector<std::string> events(const std::string& name) const {
    std::vector<std::string> out;
    std::istringstream lines(program_->output());
    const std::string prefix = "[frontend] probe event " + name + " ";
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    return out;
  }

  // A final segment of the live protocol, sent once the next audio arrives; the page has it once
  // the committed text shows in the interim event.
  void hear(const std::string& segment, const std::string& committed) {
    live_.send_next(core::to_json_text(core::Json{{"type", "final"}, {"text", segment}}));
    // The probe prints a dictated text as its length (it is clinical).
    const auto length = std::count_if(committed.begin(), committed.end(),
                                      [](char c) { return (c & 0xC0) != 0x80; });
    ASSERT_TRUE(event_seen("dictation:interim", "\"(" + std::to_string(length) + " characters)\""))
        << report();
  }

  // Presses or lets go of Super+Alt+Space by key code, as a keyboard does. Named by its symbol, the
  // space may be the spare key code the program types a space with while the chord is held, and
  // xdotool would then let go of a key that was never down. The codes are the keyboard's own,
  // looked up before the program ran.
  static std::vector<KeyCode> chord_codes(const std::string& display) {
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return {};
    std::vector<KeyCode> codes{XKeysymToKeycode(x, XK_Super_L), XKeysymToKeycode(x, XK_Alt_L),
                               XKeysymToKeycode(x, XK_space)};
    XCloseDisplay(x);
    return codes;
  }

  void chord(const std::string& display, bool down) {
    ASSERT_EQ(chord_codes_.size(), 3u);
    Display* x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);
    std::vector<KeyCode> codes = chord_codes_;
    if (!down) std::reverse(codes.begin(), codes.end());
    for (KeyCode code : codes)
      XTestFakeKeyEvent(x, code, down ? True : False, CurrentTime);
    XSync(x, False);
    XCloseDisplay(x);
  }

  // Holds the dictation chord, says "Hello" then "world" (the committed text growing to
  // "Hello world"), running `between` after the first words, and lets go.
  void dictate(
      const std::string& display, const std::function<void()>& between = [] {}) {
    chord(display, true);

    ASSERT_TRUE(event_seen("dictation:phase", R"({"phase":"listening","message":null})"))
        << report();
    ASSERT_TRUE(live_.wait_for_audio(1, 30s)) << report();
    hear("Hello", "Hello");
    between();
    hear("world", "Hello world");
    chord(display, false);
    ASSERT_TRUE(event_seen("dictation:phase", R"({"phase":"processing","message":null})"))
        << report();
  }

  std::string final_notice() {
    std::string last;
    test::wait_until(
        [&] {
          const auto phases = events("dictation:phase");
          if (phases.empty()) return false;
          last = phases.back();
          return last.find(R"("phase":"listening")") == std::string::npos &&
                 last.find(R"("phase":"processing")") == std::string::npos;
        },
        60s, 20ms);
    return last;
  }

  // The program's state and output, for the message of a failed check.
  std::string report() {
    return program_->state() +
           ", in front: " + test::run_command("xdotool getactivewindow getwindowname 2>&1").output +
           program_->output();
  }

  static std::string clipboard(const std::string& display) {
    return test::run_command("DISPLAY=" + display + " xclip -o -selection clipboard 2>/dev/null")
        .output;
  }

  const char* pulse_ = nullptr;
  std::string display_;
  std::vector<KeyCode> chord_codes_;
  test::TempHome home_;
  fs::path data_;
  test::FakeBackend backend_;
  test::FakeOnboardingBackend onboarding_{backend_};
  test::FakeSpeechServer live_{
      backend_,
      "/live",
      test::FakeSpeechServer::Kind::live,
      {.greeting = {R"({"type":"ready"})"}, .on_end = {R"({"type":"end"})"}}};
  std::unique_ptr<Child> openbox_;
  std::vector<std::unique_ptr<Child>> fixtures_;
  std::unique_ptr<test::PulseSourceFeeder> feeder_;
  std::unique_ptr<test::Program> program_;
  std::atomic<int> model_calls_{0};
};

// Super+Alt+Space held over the form: the words land in its entry as plain text (no Alt accelerator
// fired, no menu opened), and the notice says so.
TEST_F(DictationProgram, HoldingAltSpaceTypesTheWordsIntoTheFocusedEntry) {
  use_free_window_manager(display_);
  start_program(display_);
  Child& form = start_form(display_, "form");
  start_microphone();
  dictate(display_);
  EXPECT_EQ(final_notice(), R"({"phase":"inserted","message":"Inserted."})") << report();

  EXPECT_EQ(events("dictation:result"),
            std::vector<std::string>{R"j({"text":"(11 characters)"})j"});
  EXPECT_TRUE(test::wait_until([&] { return form.entry() == "Hello world"; }, 30s, 20ms))
      << read_file(home_.root() / "form.out") << report();
  EXPECT_FALSE(form.any_line_starts_with("menu ")) << read_file(home_.root() / "form.out");
  // Nothing more arrives later (a late update typing again).
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(form.entry(), "Hello world");
  // The log says how long the text was, never the text.
  EXPECT_EQ(program_->output().find("Hello world\n"), std::string::npos);
}

// "injectAtFocus" off in the account's settings: nothing is typed, the words are on the clipboard.
TEST_F(DictationProgram, WithInsertionOffTheWordsAreOnlyCopied) {
  std::ofstream(data_ / "users" / "acct-7" / "dictation.json")
      << "{\n  \"enabled\": true,\n  \"injectAtFocus\": false\n}";
  use_free_window_manager(display_);
  start_program(display_);
  Child& form = start_form(display_, "form");
  start_microphone();
  dictate(display_);
  EXPECT_EQ(final_notice(), R"({"phase":"copied","message":"Copied to clipboard."})") << report();
  EXPECT_EQ(clipboard(display_), "Hello world");
  EXPECT_EQ(form.entry(), "");
}

// The first Super+Alt+Space after start with dictation off: the dictation panel's page, loaded by
// this very press, shows why nothing listens (the event sent before the page started waits for it).
TEST_F(DictationProgram, TheFirstPressWithDictationOffSaysSoOnThePanel) {
  std::ofstream(data_ / "users" / "acct-7" / "dictation.json")
      << "{\n  \"enabled\": false,\n  \"injectAtFocus\": true\n}";
  use_free_window_manager(display_);
  start_program(display_);
  EXPECT_EQ(program_->output().find("[shell] dictation probe: "), std::string::npos)
      << "the panel's page loaded before it was needed";
  ASSERT_EQ(run("xdotool keydown super+alt+space sleep 0.3 keyup super+alt+space"), 0);
  ASSERT_TRUE(program_->output_shows("[shell] dictation probe: ", 60s)) << report();
  EXPECT_EQ(program_->line_after("[shell] dictation probe: "),
            R"({"phase":"disabled","message":"Dictation is off. Turn it on in Settings."})")
      << report();
}

// Another program's form comes to the front between the two finals: nothing reaches it, the
// words are only copied (live typing may have typed the first word into the first form).
TEST_F(DictationProgram, AFocusMoveToAnotherProgramOnlyCopies) {
  use_free_window_manager(display_);
  start_program(display_);
  Child& form = start_form(display_, "form");
  start_microphone();
  Child* other = nullptr;
  dictate(display_, [&] { other = &start_form(display_, "other", false); });
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(final_notice(), R"({"phase":"copied","message":"Copied to clipboard."})") << report();
  EXPECT_EQ(clipboard(display_), "Hello world");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(other->entry(), "");
  EXPECT_TRUE(form.entry() == "" || form.entry() == "Hello") << form.entry();
}

// An X server without XTest: nothing can be typed, so the words are copied and the notice tells
// the user to paste them.
TEST_F(DictationProgram, WithoutSyntheticInputTheWordsAreCopied) {
  use_free_window_manager(display_);
  NestedDisplay nested(home_.root());
  ASSERT_FALSE(nested.name().empty()) << read_file(home_.root() / "xephyr.out");
  ASSERT_EQ(test::run_command("xdpyinfo -display " + nested.name() + " | grep -c XTEST").output,
            "0\n");
  // The nested server's window has the outer keyboard.
  std::string window;
  ASSERT_TRUE(test::wait_until(
      [&] {
        window = test::run_command("xdotool search --class '^Xephyr$' 2>/dev/null").output;
        return !window.empty();
      },
      30s, 20ms));
  window = window.substr(0, window.find('\n'));
  // The outer server repeats a held key as releases and presses to the nested one (it forwards
  // what it gets); a repeat of Space after Alt came up would type a space into the form.
  ASSERT_EQ(run("xset r off"), 0);
  ASSERT_EQ(
      run("xdotool windowactivate --sync " + window + " mousemove --window " + window + " 640 400"),
      0);
  // Its own window manager, then the program and the form inside it.
  auto outer_openbox = std::move(openbox_);
  use_free_window_manager(nested.name());
  start_program(nested.name());
  Child& form = start_form(nested.name(), "form");
  start_microphone();
  dictate(display_);
  EXPECT_EQ(
      final_notice(),
      R"({"phase":"error","message":"Copied. Press Ctrl+V to paste it (Ctrl+Shift+V in a terminal)."})")
      << report();
  EXPECT_EQ(clipboard(nested.name()), "Hello world");
  EXPECT_EQ(form.entry(), "");
  program_.reset();
  fixtures_.clear();
  openbox_.reset();
}

// Super+Ctrl+C held: the screen is captured, the voice panel follows the recording, its text is
// handed to the main window, which starts a spoken run; the run's spoken reply reaches the main
// window.
TEST_F(DictationProgram, PushToTalkStartsASpokenRunWhoseReplyReachesTheMainWindow) {
  const std::string said = R"j({"text":"(18 characters)"})j";
  backend_.on("POST", "/api/computer/messages", [&](const test::RecordedRequest&) {
    const bool first = model_calls_++ == 0;
    const std::string reply =
        first
            ? sse(R"({"type":"message_start","message":{"usage":{"input_tokens":5,"output_tokens":1}}})") +
                  sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"call-1","name":"speak","input":{}}})") +
                  sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"text\": \"Opening the chart.\"}"}})") +
                  sse(R"({"type":"content_block_stop","index":0})") +
                  sse(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})") +
                  sse(R"({"type":"message_stop"})")
            : sse(R"({"type":"message_start","message":{"usage":{"input_tokens":9,"output_tokens":2}}})") +
                  sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
                  sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Done."}})") +
                  sse(R"({"type":"content_block_stop","index":0})") +
                  sse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})") +
                  sse(R"({"type":"message_stop"})");
    return test::Reply{.headers = {{"Content-Type", "text/event-stream"}}, .body = reply};
  });
  backend_.on("POST", std::string(voice::kSpeechPath),
              test::Reply{.body = std::string("ID3\x00\xff\xfe audio", 12)});
  use_free_window_manager(display_);
  start_program(display_);
  start_microphone();

  ASSERT_EQ(run("xdotool keydown super+ctrl+c"), 0);
  ASSERT_TRUE(event_seen(
      "ptt:recording", R"({"recording":true,"screenshot":"/9j/","mode":"computer","sessionId":0})"))
      << report();
  ASSERT_TRUE(live_.wait_for_audio(1, 30s)) << report();
  live_.send_next(R"({"type":"final","text":"Open the chart"})");
  ASSERT_TRUE(event_seen("ptt:interim", R"j("(14 characters)")j")) << report();
  ASSERT_EQ(run("xdotool keyup super+ctrl+c"), 0);
  ASSERT_TRUE(event_seen(
      "ptt:result",
      R"j({"text":"(14 characters)","screenshot":"/9j/","mode":"computer","sessionId":1})j"))
      << report();
  EXPECT_EQ(events("ptt:recording").back(), R"({"recording":false,"sessionId":1})");
  ASSERT_TRUE(event_seen("voice:response",
                         R"j({"text":"(14 characters)","screenshot":"/9j/","mode":"computer"})j"))
      << report();
  // The run is spoken: its spoken reply comes to the main window and shows there.
  EXPECT_TRUE(event_seen("agent:speak", said)) << report();
  EXPECT_EQ(program_->line_after("[shell] probe: "),
            R"j({"view":"voiceResponse","spoken":"(18 characters)"})j")
      << report();
  EXPECT_NE(program_->output().find("[api] Sending "), std::string::npos);
  EXPECT_NE(program_->output().find(" tools, voice_mode=true\n"), std::string::npos) << report();
  std::string asked;
  for (const auto& request : backend_.requests())
    if (request.target == "/api/computer/messages" && asked.empty()) asked = request.body;
  EXPECT_NE(asked.find("Open the chart"), std::string::npos) << asked.substr(0, 2000);
  // What was said and what was spoken back are clinical: the log gives their lengths only.
  EXPECT_EQ(program_->output().find("Open the chart"), std::string::npos) << report();
  EXPECT_EQ(program_->output().find("Opening the chart"), std::string::npos) << report();
}

// Quitting while the microphone is open: the capture ends before the program does, and the
// program exits cleanly (a capture thread left running woke into a process being torn down).
TEST_F(DictationProgram, QuittingWhileDictatingEndsTheCaptureFirst) {
  use_free_window_manager(display_);
  start_program(display_);
  start_microphone();
  chord(display_, true);
  ASSERT_TRUE(event_seen("dictation:phase", R"({"phase":"listening","message":null})")) << report();
  ASSERT_TRUE(live_.wait_for_audio(1, 30s)) << report();
  ::kill(program_->pid(), SIGTERM);
  EXPECT_TRUE(test::wait_until([&] { return program_->state() != "running"; }, 30s, 20ms))
      << report();
  chord(display_, false);
  EXPECT_EQ(program_->state(), "exited 0") << report();
  EXPECT_TRUE(program_->output_shows("[mic] stopped\n", 1s)) << report();
}

}  // namespace
