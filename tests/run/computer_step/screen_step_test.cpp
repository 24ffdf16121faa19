// The computer tool's step on a recorded screen and the fake clock: sequences, failures, the
// settling and readiness questions, stops between steps, the answer given to the model, and
// each step's bound when captures are slow, hang, or the main thread is busy.
#include <gtest/gtest.h>

#include "computer_step/screen_step.h"
#include "core/codec.h"
#include "core/image.h"
#include "rt/runtime.h"
#include "rt/time.h"
#include "support/fake_clock.h"
#include "support/fake_panel.h"
#include "support/fake_screen.h"
#include "support/recording_event_sink.h"

#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

struct Rig {
  rt::Runtime runtime;
  test::FakeClock clock;
  std::shared_ptr<test::FakeScreen> screen = std::make_shared<test::FakeScreen>();
  std::shared_ptr<computer_step::ScreenDesktop> desktop;
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  test::RecordingEventSink events;
  std::shared_ptr<test::PanelLog> panel_log = std::make_shared<test::PanelLog>();
  // The readiness answers in turn (the last repeats); every question is noted.
  std::vector<bool> loading{false};
  std::vector<std::string> questions;
  std::shared_ptr<computer_step::ComputerStep> step;

  explicit Rig(std::size_t blocking_threads = 1,
               computer_step::SequenceLimits limits = {10s, 10s, 10s})
      : runtime({.io_threads = 1, .blocking_threads = blocking_threads}) {
    screen->monitor = platform::ScreenRect{0, 0, 160, 100};
    desktop = std::make_shared<computer_step::ScreenDesktop>(screen, std::nullopt, nullptr, nullptr,
                                                             clock);
    EXPECT_TRUE(desktop->open().has_value());
    computer_step::SequenceParts parts;
    parts.runtime = &runtime;
    parts.desktop = desktop;
    parts.running = running;
    // Generous unless a test is about them: a loaded test machine must not hit them.
    parts.limits = limits;
    parts.readiness = [this](std::string action, std::string shot) -> boost::asio::awaitable<bool> {
      auto header = core::Image::probe(*core::base64_decode(shot));
      questions.push_back(action + " " + std::to_string(header->width) + "x" +
                          std::to_string(header->height));
      co_return loading[std::min(questions.size() - 1, loading.size() - 1)];
    };
    step = computer_step::make_screen_step(std::move(parts));
  }

  computer_step::ComputerStepResult run(const char* input, bool last = true) {
    return run_to(events, input, last);
  }
  computer_step::ComputerStepResult run_to(bridge::EventSink& sink, const char* input,
                                           bool last = true) {
    api::ContentBlock::ToolUse call;
    call.id = "toolu_1";
    call.name = "computer";
    call.input = *core::parse_json(input);
    return rt::block_on(runtime, step->run(sink, call, last));
  }

  // The screen's input events, without the pointer's moves.
  Lines input() const {
    Lines out;
    for (auto& e : screen->events())
      if (!e.starts_with("move")) out.push_back(e);
    return out;
  }
};

Lines texts(const computer_step::ComputerStepResult& result) {
  Lines out;
  for (const auto& item : result.content) {
    if (auto* text = item.get_if<api::ToolResultContent::Text>()) {
      out.push_back(text->text);
    } else {
      auto* image = item.get_if<api::ToolResultContent::Image>();
      auto header = core::Image::probe(*core::base64_decode(image->source.data));
      out.push_back("image " + image->source.media_type + " " + std::to_string(header->width) +
                    "x" + std::to_string(header->height));
    }
  }
  return out;
}

TEST(ComputerStep, OnlyTheLastCallOfAReplyCarriesTheScreenshot) {
  Rig rig;
  auto first = rig.run(R"({"action":"mouse_move","coordinate":[10,10]})", false);
  EXPECT_EQ(texts(first),
            (Lines{"Done. The screenshot is returned with the last computer call in this turn."}));
  EXPECT_FALSE(first.failed);
  EXPECT_EQ(rig.events.count("agent-update"), 1u);

  // A still screen after a click: the note says so; the screenshot is 1280 by 800.
  auto last = rig.run(R"({"actions":[{"action":"key","text":"Return"},{"action":"left_click"}]})");
  EXPECT_EQ(texts(last),
            (Lines{"Ran 2 actions.\nNote: the screen looks the same as before the last action.",
                   "image image/jpeg 1280x800"}));
  EXPECT_EQ(last.actions, 2u);
  EXPECT_EQ(rig.events.payloads("agent:action"),
            (Lines{R"({"action":"mouse_move","text":null})", R"({"action":"key","text":"Return"})",
                   R"({"action":"left_click","text":null})"}));
  auto updates = rig.events.payloads("agent-update");
  ASSERT_EQ(updates.size(), 4u);
  auto update = *core::parse_json(updates[3]);
  EXPECT_EQ(update["update_type"], "screenshot");
  EXPECT_EQ(update["message"], "Screenshot");
}

// Every step gets its own card as it is about to run, right before its "agent:action": the step
// as written without its absent members. Steps a stop left undone get none.
TEST(ComputerStep, EachStepThatRunsHasItsOwnCardBeforeItsAction) {
  Rig rig;
  rig.screen->on_capture = [&rig] {
    if (rig.screen->events().size() >= 4) rig.running->store(false);
  };
  rig.run(R"({"actions":[{"action":"left_click","coordinate":[640,400]},{"action":"screenshot"},)"
          R"({"action":"hold_key","key":"shift","text":null},{"action":"key","text":"ctrl+a"}]})");
  Lines seen;
  for (const auto& event : rig.events.events()) {
    if (event.name == "agent:action") {
      seen.push_back("action " + event.payload);
      continue;
    }
    auto update = *core::parse_json(event.payload);
    if (update["update_type"] != "tool") continue;
    EXPECT_EQ(update["message"], "");
    EXPECT_EQ(update["tool_input"], update["action"]);
    seen.push_back(update["tool_name"].get<std::string>() + " " +
                   core::to_json_text(update["tool_input"]));
  }
  EXPECT_EQ(seen, (Lines{R"(computer {"action":"left_click","coordinate":[640,400]})",
                         R"(action {"action":"left_click","text":null})",
                         R"(computer {"action":"screenshot"})",
                         R"(action {"action":"screenshot","text":null})",
                         R"(computer {"action":"hold_key","key":"shift"})",
                         R"(action {"action":"hold_key","text":null})"}));
}

TEST(ComputerStep, AFailingStepEndsTheSequenceAndBringsAScreenshot) {
  Rig rig;
  auto result = rig.run(
      R"({"actions":[{"action":"left_click"},{"action":"key","text":"cmd"},{"action":"right_click"}]})",
      false);
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(texts(result), (Lines{"Error on step 2 of 3: Input error: unknown key: . Later steps "
                                  "were not run.",
                                  "image image/jpeg 1280x800"}));
  EXPECT_EQ(rig.input(), (Lines{"down left", "up left"}));
  EXPECT_EQ(result.actions, 1u);

  Rig broken;
  broken.screen->failures["capture"] = "no shm";
  auto failed_shot = broken.run(R"({"action":"mouse_move","coordinate":[1,1]})");
  EXPECT_FALSE(failed_shot.failed);
  EXPECT_EQ(texts(failed_shot), (Lines{"Error: screenshot failed: Screenshot error: Screenshot "
                                       "error: no shm"}));
}

TEST(ComputerStep, ScreenshotAndZoomStepsAreNotPerformed) {
  Rig rig;
  auto result = rig.run(
      R"({"actions":[{"action":"left_click"},{"action":"screenshot"},{"action":"zoom","region":[0,0,640,400]}]})");
  EXPECT_EQ(rig.input(), (Lines{"down left", "up left"}));
  EXPECT_EQ(result.actions, 3u);
  // The last zoom's region at native resolution (half of 160 by 100).
  EXPECT_EQ(texts(result), (Lines{"Ran 3 actions.", "image image/jpeg 80x50"}));
}

TEST(ComputerStep, WaitSettlesAndAsksWhetherTheScreenIsReady) {
  Rig rig;
  auto result = rig.run(R"({"action":"wait"})");
  EXPECT_EQ(rig.input(), Lines{});
  EXPECT_EQ(rig.questions, Lines{"wait 640x400"});
  EXPECT_EQ(result.readiness_questions, 1u);
  // A still screen settles after the first two samples of the wait timing.
  EXPECT_EQ(result.settle, std::chrono::nanoseconds(400ms));
  EXPECT_FALSE(result.failed);
}

TEST(ComputerStep, AChangingScreenIsAskedAboutAtMostFourTimes) {
  struct Case {
    std::vector<bool> loading;
    std::size_t questions;
  };
  for (const Case& c : {Case{{false}, 1}, Case{{true, false}, 2}, Case{{true}, 4}}) {
    Rig rig;
    rig.loading = c.loading;
    rig.screen->on_capture = [&rig] {
      rig.screen->fill = static_cast<std::uint8_t>(rig.screen->fill + 60);
    };
    auto result = rig.run(R"({"action":"left_click"})");
    EXPECT_EQ(rig.questions.size(), c.questions);
    EXPECT_EQ(result.readiness_questions, c.questions);
    // The first attempt uses the last-step timing (its last sample starts before 800 ms), the
    // later ones the wait timing.
    EXPECT_EQ(result.settle, std::chrono::nanoseconds(810ms + (c.questions - 1) * 1500ms));
    EXPECT_EQ(texts(result).back(), "image image/jpeg 1280x800");
  }
}

// The moments (on the rig's clock) each step began, from its "agent:action".
class StepStarts final : public bridge::EventSink {
 public:
  explicit StepStarts(core::Clock& clock) : clock_(clock) {}
  std::vector<core::Clock::Instant> starts;

 protected:
  bridge::EmitResult deliver(std::string_view event, std::string) override {
    if (event == "agent:action") starts.push_back(clock_.now());
    return {};
  }

 private:
  core::Clock& clock_;
};

constexpr const char* kNineSteps = R"({"actions":[
    {"action":"left_click","coordinate":[960,600]},
    {"action":"type","text":"ab"},
    {"action":"hold_key","key":"shift"},
    {"action":"hold_key","key":"ctrl"},
    {"action":"left_click","coordinate":[320,200]},
    {"action":"wait"},
    {"action":"left_click","coordinate":[960,200]},
    {"action":"wait"},
    {"action":"left_click","coordinate":[320,600]}]})";

// On a loaded machine every capture takes long (here 400 ms of the fake clock) and the screen
// never stops changing. Each step of a nine-step call still ends within its settle profile's
// bound (limit plus one interval) and the captures it makes besides the settling: the readiness
// picture after a wait, the model's view before and after the last step and its readiness
// picture. Starting one
// more sample just before the limit would carry every step a whole capture past it.
TEST(ComputerStep, EachStepOfANineStepCallEndsWithinItsBoundWhenCapturesAreSlow) {
  Rig rig;
  constexpr auto kCapture = 400ms;
  rig.screen->on_capture = [&rig, kCapture] {
    rig.clock.advance(kCapture);
    rig.screen->fill = static_cast<std::uint8_t>(rig.screen->fill + 60);
  };
  StepStarts steps(rig.clock);
  auto result = rig.run_to(steps, kNineSteps, false);
  const auto ended = rig.clock.now();
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.actions, 9u);
  EXPECT_EQ(rig.input(), (Lines{"down left", "up left", "type \"ab\"", "mod shift down",
                                "mod control down", "down left", "up left", "down left", "up left",
                                "down left", "up left", "mod control up", "mod shift up"}));

  struct Bound {
    settle::SettleTiming profile;
    int other_captures;
  };
  const Bound bounds[] = {
      {settle::kStepTiming, 0}, {settle::kStepTiming, 0}, {settle::kStepTiming, 0},
      {settle::kStepTiming, 0}, {settle::kStepTiming, 0}, {settle::kWaitTiming, 1},
      {settle::kStepTiming, 0}, {settle::kWaitTiming, 1}, {settle::kLastStepTiming, 3}};
  ASSERT_EQ(steps.starts.size(), 9u);
  steps.starts.push_back(ended);
  core::Clock::Duration settle_bounds{};
  for (std::size_t i = 0; i < 9; ++i) {
    const auto bound = settle::bound(bounds[i].profile) + bounds[i].other_captures * kCapture;
    settle_bounds += settle::bound(bounds[i].profile);
    EXPECT_LE(steps.starts[i + 1] - steps.starts[i], bound) << "step " << i + 1;
  }
  EXPECT_LE(result.settle, settle_bounds);
  // One readiness question per wait and one after the last step, each with a picture.
  EXPECT_EQ(rig.questions, (Lines{"wait 640x400", "wait 640x400", "left_click 640x400"}));
}

// A capture that does not come back (a stalled X server) is not waited for past the settle's
// bound and the capture limit: the call goes on and ends while the capture still hangs, and the
// steps after it run.
TEST(ComputerStep, ACaptureThatHangsDoesNotHoldTheCall) {
  // Declared before the rig: the hung capture still uses them after the call.
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::atomic<int> captures{0};
  Rig rig(3, {20ms, 20ms, 20ms});
  rig.screen->on_capture = [&] {
    if (captures++ != 0) return;
    std::unique_lock lock(mutex);
    // The test releases it once the call has returned; the bound only keeps a broken sequence
    // from hanging the test.
    released_cv.wait_for(lock, 20s, [&] { return released; });
  };
  auto result = rig.run(
      R"({"actions":[{"action":"left_click","coordinate":[10,10]},{"action":"key","text":"Return"},{"action":"left_click","coordinate":[20,20]}]})",
      false);
  bool still_hanging = false;
  {
    std::lock_guard lock(mutex);
    still_hanging = !released;
    released = true;
  }
  released_cv.notify_all();
  // The given-up settle ends on the rig's clock: wait for it while the clock exists.
  rig.runtime.stop();
  EXPECT_TRUE(still_hanging);
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.actions, 3u);
  EXPECT_EQ(rig.input(), (Lines{"down left", "up left", "press code36", "down left", "up left"}));
}

// A main panel whose main thread is busy: switching click-through on waits until the test lets
// it through.
class BusyPanel final : public panels::Panel {
 public:
  explicit BusyPanel(std::shared_ptr<test::PanelLog> log) : log_(std::move(log)) {}
  void let_through() {
    {
      std::lock_guard lock(mutex_);
      through_ = true;
    }
    changed_.notify_all();
  }

  bool visible() override { return true; }
  void hide() override {}
  void show() override {}
  std::uint64_t window_id() override { return 7; }
  platform::ScreenRect rect() override { return {0, 0, 160, 100}; }
  void set_passthrough(bool on) override {
    if (on) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, 20s, [&] { return through_; });
    }
    log_->add(std::string("main passthrough ") + (on ? "on" : "off"));
  }

 private:
  std::shared_ptr<test::PanelLog> log_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool through_ = false;
};

// A main thread too busy to make the main panel click-through does not hold the call; when it
// gets to it after the call has ended, the panel still ends up taking clicks again.
TEST(ComputerStep, ABusyMainThreadNeitherHoldsTheCallNorLeavesThePanelClickThrough) {
  auto log = std::make_shared<test::PanelLog>();
  auto busy = std::make_shared<BusyPanel>(log);
  Rig rig(3, {10s, 10s, 20ms});
  panels::PanelSet set;
  set.main = busy;
  rig.desktop->set_panels(set);
  auto result = rig.run(R"({"action":"left_click","coordinate":[10,10]})", false);
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(rig.input(), (Lines{"down left", "up left"}));
  EXPECT_EQ(log->take(), Lines{});  // the switch on still waits
  busy->let_through();
  rig.runtime.stop();
  EXPECT_EQ(log->take(), (Lines{"main passthrough on", "main passthrough off"}));
}

TEST(ComputerStep, AStopBetweenStepsLeavesTheRestUndone) {
  Rig rig;
  // The first step's settling notices the stop (as a stop pressed meanwhile would).
  rig.screen->on_capture = [&rig] { rig.running->store(false); };
  auto result = rig.run(
      R"({"actions":[{"action":"hold_key","key":"shift"},{"action":"left_click"},{"action":"type","text":"x"}]})");
  EXPECT_EQ(rig.input(), (Lines{"mod shift down", "mod shift up"}));
  EXPECT_EQ(result.actions, 1u);
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(texts(result), (Lines{"Ran 3 actions.", "image image/jpeg 1280x800"}));
}

// A chord and a button held across waits are let go however the call ends: stopped during a
// wait, stopped while the readiness question is out (the answer is not waited for), or the
// call's coroutine failing.
TEST(ComputerStep, WhatACallHoldsIsLetGoHoweverItEnds) {
  const char* held = R"({"actions":[{"action":"hold_key","key":"shift"},)"
                     R"({"action":"left_mouse_down","coordinate":[5,5]},{"action":"wait"},)"
                     R"({"action":"wait"},{"action":"left_mouse_up"}]})";
  const Lines released{"mod shift down", "down left", "up left", "mod shift up"};
  {
    SCOPED_TRACE("stop during the first wait's settling");
    Rig rig;
    int captures = 0;
    rig.screen->on_capture = [&] {
      if (++captures == 5) rig.running->store(false);
    };
    auto result = rig.run(held);
    EXPECT_EQ(rig.input(), released);
    EXPECT_EQ(result.actions, 3u);
    EXPECT_EQ(result.readiness_questions, 0u);
  }
  {
    SCOPED_TRACE("stop while the readiness question is out");
    Rig rig;
    auto parts_running = rig.running;
    computer_step::SequenceParts parts;
    parts.runtime = &rig.runtime;
    parts.desktop = rig.desktop;
    parts.running = rig.running;
    parts.readiness = [parts_running](std::string, std::string) -> boost::asio::awaitable<bool> {
      parts_running->store(false);
      auto long_answer = rt::sleep_real(30s);
      co_await std::move(long_answer);
      co_return true;
    };
    rig.step = computer_step::make_screen_step(std::move(parts));
    const auto started = std::chrono::steady_clock::now();
    auto result = rig.run(held);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(rig.input(), released);
    EXPECT_EQ(result.readiness_questions, 1u);
  }
  {
    SCOPED_TRACE("the call's coroutine fails");
    Rig rig;
    computer_step::SequenceParts parts;
    parts.runtime = &rig.runtime;
    parts.desktop = rig.desktop;
    parts.running = rig.running;
    parts.readiness = [](std::string, std::string) -> boost::asio::awaitable<bool> {
      throw std::runtime_error("the decider broke");
      co_return false;
    };
    rig.step = computer_step::make_screen_step(std::move(parts));
    EXPECT_THROW(rig.run(held), std::runtime_error);
    EXPECT_EQ(rig.input(), released);
  }
}

TEST(ComputerStep, UnreadableInputRunsNothing) {
  Rig rig;
  auto result = rig.run(R"({"actions":[{"text":"x"}]})");
  EXPECT_EQ(texts(result), (Lines{"Error: invalid computer call: every step needs an action"}));
  EXPECT_FALSE(result.failed);
  EXPECT_FALSE(result.reviewed);
  auto updates = rig.events.payloads("agent-update");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ((*core::parse_json(updates[0]))["message"],
            "Failed to parse action: every step needs an action");
  EXPECT_EQ(rig.input(), Lines{});
}

TEST(ComputerStep, TheMainPanelLetsClicksThroughForTheSequence) {
  Rig rig;
  panels::PanelSet set;
  set.main = std::make_shared<test::FakePanel>("main", rig.panel_log, true,
                                               platform::ScreenRect{0, 0, 160, 100}, 7);
  rig.desktop->set_panels(set);
  rig.screen->on_capture = [&rig] { rig.panel_log->add("capture"); };
  auto result = rig.run(R"({"action":"key","text":"ctrl+z"})", false);
  // The settling's frames mask the panel; the frames before and after the last step, compared
  // for the model, hide it as the model's screenshot does.
  EXPECT_EQ(rig.panel_log->take(),
            (Lines{"main passthrough on", "main hide", "capture", "main show", "capture", "capture",
                   "main hide", "capture", "main show", "main passthrough off"}));
  rig.run(R"({"action":"mouse_move","coordinate":[0,0]})");
  auto lines = rig.panel_log->take();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(Lines(lines.end() - 4, lines.end()),
            (Lines{"main passthrough off", "main hide", "capture", "main show"}));
}

// The main panel lets keys and clicks through to the app below it, so a step can change what
// lies under it. The model's screenshot hides the panel and shows that change: the note may say
// the screen looks the same only when what the model receives is the same.
TEST(ComputerStep, AChangeBelowTheMainPanelIsNotTheSameScreen) {
  Rig rig;
  auto panel = std::make_shared<test::FakePanel>("main", rig.panel_log, true,
                                                 platform::ScreenRect{80, 0, 80, 100}, 7);
  panels::PanelSet set;
  set.main = panel;
  rig.desktop->set_panels(set);
  std::atomic<int> typed{0};
  rig.screen->on_capture = [&] {
    int count = 0;
    for (const auto& e : rig.screen->events())
      count += e.starts_with("type") ? 1 : 0;
    typed = count;
  };
  // The app's text field lies below the panel; it turns lighter once text arrives.
  rig.screen->paint = [&](std::int32_t x, std::int32_t) -> std::uint8_t {
    if (x < 80) return 128;
    if (panel->visible()) return 30;
    return typed > 0 ? 220 : 128;
  };
  EXPECT_EQ(texts(rig.run(R"({"action":"type","text":"note"})")),
            (Lines{"image image/jpeg 1280x800"}));
  // Typing the same again changes nothing the model can see.
  rig.screen->paint = [&](std::int32_t x, std::int32_t) -> std::uint8_t {
    if (x < 80) return 128;
    return panel->visible() ? 30 : 220;
  };
  EXPECT_EQ(texts(rig.run(R"({"action":"type","text":"note"})")),
            (Lines{"Note: the screen looks the same as before the last action.",
                   "image image/jpeg 1280x800"}));
}

}  // namespace

namespace {

// A click ticks a check box: a few pixels of the model's screenshot change, fewer than the
// samples a grid of the screen would count as a change (two of them at most, or none in the
// margin the grid leaves out). The note is given only when the model's picture is the same.
TEST(ComputerStep, ATickOfAFewPixelsIsAChangeOfTheScreen) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::int32_t, std::int32_t>> tick;  // screen pixels that change
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"two pixels inside", {{80, 50}, {81, 50}}, {"image image/jpeg 1280x800"}},
      {"one pixel in the margin", {{2, 2}}, {"image image/jpeg 1280x800"}},
      {"nothing",
       {},
       {"Note: the screen looks the same as before the last action.", "image image/jpeg 1280x800"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto screen = rig.screen;
    auto clicked = [screen] {
      for (const auto& e : screen->events())
        if (e.starts_with("down")) return true;
      return false;
    };
    rig.screen->paint = [&](std::int32_t x, std::int32_t y) -> std::uint8_t {
      const bool in_tick = std::find(c.tick.begin(), c.tick.end(), std::pair(x, y)) != c.tick.end();
      return in_tick && clicked() ? 20 : 200;
    };
    EXPECT_EQ(texts(rig.run(R"({"action":"left_click","coordinate":[640,400]})")), c.expected);
  }
}

}  // namespace
