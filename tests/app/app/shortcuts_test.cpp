/*
 * Sends hotkey events to the shortcut handler and compares what it did, each kind of effect in a
 * list of its own: log lines, events, sounds, window requests and calls. Harness supplies the
 * handler's dependencies as fakes that write to those lists, and the table of cases pairs a chord,
 * a key state and the starting conditions with the expected lists. The order within a list is
 * checked, the order between two lists is not. The later tests cover missing windows, a failed
 * event, the panel's place, missing voice services and the report on the chords.
 */
#include "app/shortcuts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/recording_event_sink.h"
#include "support/recording_sounds.h"

namespace {

using platform::HotkeyEvent;
using platform::KeyState;
using platform::Sound;

// platform::kCmd is the key that chords are written with as Super: kCmdShift with H is
// Super+Shift+H.
constexpr unsigned kCmdShift = platform::kCmd | platform::kShift;
constexpr unsigned kCmdCtrl = platform::kCmd | platform::kCtrl;
constexpr unsigned kCmdAlt = platform::kCmd | platform::kAlt;

// The windows as the handler moves and shows them, one line per request.
class FakeWindows final : public app::ShortcutWindows {
 public:
  // Concerns the voice window only; any other label exists. panels below answers for all labels
  // alike.
  bool voice_exists = true;
  bool panels = true;
  std::vector<std::string> lines;

  bool window_exists(std::string_view label) override { return label != "voice" || voice_exists; }
  void set_size(std::string_view label, int width, int height) override {
    lines.push_back(std::string(label) + " size " + std::to_string(width) + "x" +
                    std::to_string(height));
  }
  void set_position(std::string_view label, int x, int y) override {
    lines.push_back(std::string(label) + " at " + std::to_string(x) + "," + std::to_string(y));
  }
  bool has_panel(std::string_view) override { return panels; }
  void show_panel(std::string_view label) override {
    lines.push_back(std::string(label) + " shown");
  }
  // Takes the time of the key event and puts it in the line, so that a test can tell it was passed
  // on.
  void present_panel(std::string_view label, std::uint32_t time) override {
    lines.push_back(std::string(label) + " presented at " + std::to_string(time));
  }
  // 1440 by 900 at scale 2, the first row of the placement test: the voice panel goes to 1140,600.
  app::ScreenInfo screen_info() override { return {1440, 900, 2.0}; }
};

// One handler with fakes around it; every call it makes is one line of `calls`.
struct Harness {
  // Shared with the handler through deps, so a test can raise the flag before a press and read it
  // after.
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<test::RecordingEventSink> events = std::make_shared<test::RecordingEventSink>();
  std::shared_ptr<test::RecordingSounds> sounds = std::make_shared<test::RecordingSounds>();
  std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
  bool screenshot_fails = false;
  std::vector<std::string> calls;
  std::vector<std::string> log;

  Harness() {
    // The sink is one for the whole program and holds this harness's address: two harnesses must
    // not live at once, and a harness must not be moved or copied. The destructor takes the sink
    // out.
    core::set_log_sink([this](core::LogStream, const std::string& line) { log.push_back(line); });
  }
  ~Harness() { core::set_log_sink({}); }

  // The callbacks refer to this harness, so the result must not outlive it. Each press asks for
  // new deps, but they share the same flag, events, sounds and windows.
  app::ShortcutDeps deps() {
    app::ShortcutDeps deps;
    deps.running = running;
    deps.stop_run = [this] {
      calls.push_back("stop run");
      // Lowers the flag as part of the stop, so that a second press finds no run.
      running->store(false);
    };
    deps.quit = [this] { calls.push_back("quit"); };
    deps.screenshot = [this]() -> std::optional<std::string> {
      // Recorded before it can fail, so a failed capture is still listed as tried.
      calls.push_back("screenshot");
      if (screenshot_fails) return std::nullopt;
      return "SHOT";
    };
    deps.events = events;
    deps.sounds = sounds;
    deps.windows = windows;
    // Written to the windows' lines, so its place after the presented panel is checked too.
    deps.bring_bar_back = [this] { windows->lines.push_back("bar brought back"); };
    deps.voice.start_ptt = [this](std::optional<std::string> shot, std::string mode) {
      calls.push_back("start ptt " + shot.value_or("(none)") + " " + mode);
    };
    deps.voice.stop_ptt = [this] { calls.push_back("stop ptt"); };
    deps.voice.dictation_pressed = [this] { calls.push_back("dictation pressed"); };
    deps.voice.dictation_released = [this] { calls.push_back("dictation released"); };
    return deps;
  }

  void press(unsigned modifiers, const char* key, KeyState state = KeyState::pressed) {
    // 4242 is an arbitrary event time that turns up again in the line "main presented at 4242".
    app::handle_shortcut(deps(), HotkeyEvent{{modifiers, key}, state, 4242});
  }
};

// One key event and its results: the fields up to screenshot_fails set the scene, the lists after
// it are what the event must leave behind, empty where it must leave nothing.
struct Case {
  const char* name;
  unsigned modifiers;
  const char* key;
  KeyState state;
  bool running;
  bool screenshot_fails;
  std::vector<std::string> log;
  std::vector<test::RecordedEvent> events;
  std::vector<Sound> sounds;
  std::vector<std::string> windows;
  std::vector<std::string> calls;
};

// From the fake screen: (1440 - 300) * 2 / 2 = 1140 and (900 - 300) * 2 / 2 = 600.
const std::vector<std::string> kVoicePlaced = {"voice size 300x300", "voice at 1140,600",
                                               "voice shown"};

// Talk and dictation act on press and release, the other chords on press only, and a held talk
// key's repeat does nothing. Computer talk takes the screenshot first and goes on with null when
// that fails; browser talk takes none. The modifiers have to match exactly, which the last three
// rows check with keys of real chords under other modifiers.
const Case kCases[] = {
    {"computer talk pressed",
     kCmdCtrl,
     "C",
     KeyState::pressed,
     false,
     false,
     {"[ptt] pressed - starting recording (mode: computer)"},
     {{"ptt:recording",
       R"({"recording":true,"screenshot":"SHOT","mode":"computer","sessionId":0})"}},
     {Sound::recording_started},
     kVoicePlaced,
     {"screenshot", "start ptt SHOT computer"}},
    {"computer talk pressed, capture failed",
     kCmdCtrl,
     "C",
     KeyState::pressed,
     false,
     true,
     {"[ptt] pressed - starting recording (mode: computer)"},
     {{"ptt:recording", R"({"recording":true,"screenshot":null,"mode":"computer","sessionId":0})"}},
     {Sound::recording_started},
     kVoicePlaced,
     {"screenshot", "start ptt (none) computer"}},
    {"browser talk pressed takes no screenshot",
     kCmdCtrl,
     "B",
     KeyState::pressed,
     false,
     false,
     {"[ptt] pressed - starting recording (mode: browser)"},
     {{"ptt:recording", R"({"recording":true,"screenshot":null,"mode":"browser","sessionId":0})"}},
     {Sound::recording_started},
     kVoicePlaced,
     {"start ptt (none) browser"}},
    {"computer talk released",
     kCmdCtrl,
     "C",
     KeyState::released,
     false,
     false,
     {"[ptt] released - stopping recording"},
     {},
     {Sound::recording_stopped},
     {},
     {"stop ptt"}},
    {"browser talk released",
     kCmdCtrl,
     "B",
     KeyState::released,
     false,
     false,
     {"[ptt] released - stopping recording"},
     {},
     {Sound::recording_stopped},
     {},
     {"stop ptt"}},
    {"a held talk key's repeat",
     kCmdCtrl,
     "C",
     KeyState::repeated,
     false,
     false,
     {},
     {},
     {},
     {},
     {}},
    {"dictation pressed",
     kCmdAlt,
     "Space",
     KeyState::pressed,
     false,
     false,
     {},
     {},
     {},
     {},
     {"dictation pressed"}},
    {"dictation released",
     kCmdAlt,
     "Space",
     KeyState::released,
     false,
     false,
     {},
     {},
     {},
     {},
     {"dictation released"}},
    {"help",
     kCmdShift,
     "H",
     KeyState::pressed,
     false,
     false,
     {},
     {{"hotkey-help", R"({"screenshot":"SHOT"})"}},
     {Sound::screenshot},
     {},
     {"screenshot"}},
    {"help, capture failed",
     kCmdShift,
     "H",
     KeyState::pressed,
     false,
     true,
     {},
     {{"hotkey-help", R"({"screenshot":null})"}},
     {Sound::screenshot},
     {},
     {"screenshot"}},
    {"spotlight",
     kCmdCtrl,
     "Space",
     KeyState::pressed,
     false,
     false,
     {"[app] Spotlight mode triggered"},
     {{"hotkey-spotlight", "null"}},
     {},
     {"main presented at 4242", "bar brought back"},
     {}},
    {"stop during a run",
     kCmdShift,
     "S",
     KeyState::pressed,
     true,
     false,
     {"[app] Stop requested via shortcut"},
     {},
     {},
     {},
     {"stop run"}},
    {"stop with no run", kCmdShift, "S", KeyState::pressed, false, false, {}, {}, {}, {}, {}},
    {"quit",
     kCmdShift,
     "Q",
     KeyState::pressed,
     false,
     false,
     {"[app] Quit requested via shortcut"},
     {},
     {},
     {},
     {"quit"}},
    {"help released", kCmdShift, "H", KeyState::released, false, false, {}, {}, {}, {}, {}},
    {"stop released during a run",
     kCmdShift,
     "S",
     KeyState::released,
     true,
     false,
     {},
     {},
     {},
     {},
     {}},
    {"quit released", kCmdShift, "Q", KeyState::released, false, false, {}, {}, {}, {}, {}},
    {"spotlight released", kCmdCtrl, "Space", KeyState::released, false, false, {}, {}, {}, {}, {}},
    {"Cmd+Space is none of them",
     platform::kCmd,
     "Space",
     KeyState::pressed,
     false,
     false,
     {},
     {},
     {},
     {},
     {}},
    {"Ctrl+Shift+C, the terminals' copy, is none of them",
     platform::kCtrl | platform::kShift,
     "C",
     KeyState::pressed,
     false,
     false,
     {},
     {},
     {},
     {},
     {}},
    {"Ctrl+C is none of them",
     platform::kCtrl,
     "C",
     KeyState::pressed,
     false,
     false,
     {},
     {},
     {},
     {},
     {}},
};

TEST(Shortcuts, EachChordAndStateDoesItsWork) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.running->store(c.running);
    h.screenshot_fails = c.screenshot_fails;
    h.press(c.modifiers, c.key, c.state);
    EXPECT_EQ(h.log, c.log);
    EXPECT_EQ(h.events->events(), c.events);
    EXPECT_EQ(h.sounds->played(), c.sounds);
    EXPECT_EQ(h.windows->lines, c.windows);
    EXPECT_EQ(h.calls, c.calls);
  }
}

TEST(Shortcuts, StopClearsTheRunningFlagOnce) {
  Harness h;
  h.running->store(true);
  h.press(kCmdShift, "S");
  // By now stop_run has lowered the flag, so this press neither logs nor calls it again.
  h.press(kCmdShift, "S");
  EXPECT_FALSE(h.running->load());
  EXPECT_EQ(h.calls, std::vector<std::string>{"stop run"});
  EXPECT_EQ(h.log, std::vector<std::string>{"[app] Stop requested via shortcut"});
}

TEST(Shortcuts, VoicePanelStepsFollowWhatExists) {
  struct Shape {
    bool voice_exists;
    bool panels;
    bool windows;
    std::vector<std::string> lines;
  };
  // Size and place depend on the window, showing depends on the panel, and neither holds back the
  // recording.
  const Shape shapes[] = {
      // No "voice" window: no size or place, but a made panel is still shown.
      {false, true, true, {"voice shown"}},
      {true, false, true, {"voice size 300x300", "voice at 1140,600"}},
      {false, false, true, {}},
  };
  for (const auto& shape : shapes) {
    Harness h;
    h.windows->voice_exists = shape.voice_exists;
    h.windows->panels = shape.panels;
    h.press(kCmdCtrl, "B");
    EXPECT_EQ(h.windows->lines, shape.lines);
    EXPECT_EQ(h.events->count("ptt:recording"), 1u);
    EXPECT_EQ(h.calls, std::vector<std::string>{"start ptt (none) browser"});
  }
  // Before the windows exist the press still records.
  Harness h;
  auto deps = h.deps();
  // A null windows is allowed and skips the panel steps only.
  deps.windows = nullptr;
  app::handle_shortcut(deps, HotkeyEvent{{kCmdCtrl, "B"}, KeyState::pressed, 1});
  EXPECT_EQ(h.events->count("ptt:recording"), 1u);
  EXPECT_EQ(h.calls, std::vector<std::string>{"start ptt (none) browser"});
}

TEST(Shortcuts, SpotlightShowsTheMainPanelEvenWhenTheEventFailed) {
  Harness h;
  // Makes the sink refuse one event, hotkey-spotlight here, which is why none is recorded below.
  h.events->fail_next();
  h.press(kCmdCtrl, "Space");
  EXPECT_EQ(h.events->events().size(), 0u);
  EXPECT_EQ(h.windows->lines,
            (std::vector<std::string>{"main presented at 4242", "bar brought back"}));
}

TEST(Shortcuts, VoicePanelIsCentredWithTheFractionDropped) {
  struct Placement {
    app::ScreenInfo screen;
    std::pair<int, int> at;
  };
  // The sizes are scaled, the origin is not: (size - 300) * scale / 2 + origin. At scale 1.5 a
  // width of 1470 gives 1755 / 2 = 877.5, cut to 877; a width of 1280 at scale 1 with origin 1280
  // gives 490 + 1280 = 1770. The last two numbers of a screen are that origin and may be left out.
  const Placement placements[] = {
      {{1440, 900, 2.0}, {1140, 600}},
      {{1512, 982, 2.0}, {1212, 682}},
      {{1470, 956, 1.5}, {877, 492}},
      {{1280, 800, 1.0}, {490, 250}},
      // The main monitor right of another: on it, not on the one at 0,0.
      {{1280, 1024, 1.0, 1280, 0}, {1770, 362}},
      {{1440, 900, 2.0, 2560, 400}, {3700, 1000}},
  };
  for (const auto& p : placements)
    EXPECT_EQ(app::voice_panel_position(p.screen), p.at) << p.screen.width;
}

TEST(Shortcuts, MissingVoiceServicesSayItOnce) {
  std::vector<std::string> log;
  core::set_log_sink([&](core::LogStream, const std::string& line) { log.push_back(line); });
  auto hooks = app::unavailable_voice_hooks();
  // Eight calls give two lines: start and stop share one message, press and release the other, and
  // the second round adds none.
  for (int i = 0; i < 2; ++i) {
    hooks.start_ptt("SHOT", "computer");
    hooks.stop_ptt();
    hooks.dictation_pressed();
    hooks.dictation_released();
  }
  core::set_log_sink({});
  EXPECT_EQ(log, (std::vector<std::string>{
                     "[shortcuts] push-to-talk is not available on this computer yet",
                     "[shortcuts] dictation is not available on this computer yet"}));
}

TEST(Shortcuts, TheReportSaysWhichChordsTheDesktopCouldNotGive) {
  // Places 1 and 6 of the list are stop and dictate, the only chords asked for here.
  const auto unavailable =
      platform::make_unavailable_hotkeys("global shortcuts need an X11 session")
          ->register_all({app::kShortcutHotkeys[1], app::kShortcutHotkeys[6]},
                         [](const platform::HotkeyEvent&) {});
  const auto report = app::shortcuts_report(unavailable)["shortcuts"];
  // The report covers all seven chords whatever was asked, in the list's order, so the places
  // below are the same 1 and 6.
  ASSERT_EQ(report.size(), 7u);
  // Only the chords asked for have an answer; the others are still pending.
  EXPECT_EQ(core::to_json_text(report[0]),
            R"({"action":"help","chord":"Super+Shift+H","status":"pending","reason":""})");
  EXPECT_EQ(core::to_json_text(report[1]),
            R"({"action":"stop","chord":"Super+Shift+S","status":"unavailable",)"
            R"("reason":"global shortcuts need an X11 session"})");
  EXPECT_EQ(core::to_json_text(report[6]),
            R"({"action":"dictate","chord":"Super+Alt+Space","status":"unavailable",)"
            R"("reason":"global shortcuts need an X11 session"})");
}

TEST(Shortcuts, ChordsAreRegisteredInOrderAndNamed) {
  std::vector<std::string> names;
  for (const auto& hotkey : app::kShortcutHotkeys)
    names.push_back(platform::hotkey_text(hotkey));
  // This order is also that of the report and of get_shortcuts, so a moved entry changes which
  // chord an index means.
  EXPECT_EQ(names, (std::vector<std::string>{"Super+Shift+H", "Super+Shift+S", "Super+Shift+Q",
                                             "Super+Ctrl+Space", "Super+Ctrl+C", "Super+Ctrl+B",
                                             "Super+Alt+Space"}));
}

}  // namespace
