// The computer tool's step on a recorded screen and the fake clock: sequences, failures, the
// settling and readiness questions, stops between steps, and the answer given to the model.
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

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Drives the computer tool's step with JSON calls and compares what it leaves in three places: the
// content returned for the model, the event sink and the fake screen's input log. Each test builds
// a `Rig`, sets hooks or answers on it, and calls `run`, which blocks until the step's coroutine
// has ended, so results can be read straight afterwards. The step, the test and the hooks share
// `running`, and storing false in it is how a stop arrives. `texts` flattens an answer into lines
// and reduces images to their type and size. Logs build up over the calls made on one `Rig`.
struct Rig {
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  test::FakeClock clock;
  std::shared_ptr<test::FakeScreen> screen = std::make_shared<test::FakeScreen>();
  std::shared_ptr<computer_step::ScreenDesktop> desktop;
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  test::RecordingEventSink events;
  std::shared_ptr<test::PanelLog> panel_log = std::make_shared<test::PanelLog>();
  // The readiness answers in turn (the last repeats); every question is noted.
  std::vector<bool> loading{false};
  // One entry for each question, made of the action's name and the size of the picture sent with
  // it, such as "wait 640x400". Its length also picks the next answer from `loading`.
  std::vector<std::string> questions;
  std::shared_ptr<computer_step::ComputerStep> step;

  Rig() {
    // Expected sizes come from this monitor: the model's picture is 1280 by 800, eight times as
    // large each way, and the readiness question gets half of that, 640 by 400.
    screen->monitor = platform::ScreenRect{0, 0, 160, 100};
    desktop = std::make_shared<computer_step::ScreenDesktop>(screen, std::nullopt, nullptr, nullptr,
                                                             clock);
    EXPECT_TRUE(desktop->open().has_value());
    computer_step::SequenceParts parts;
    parts.runtime = &runtime;
    parts.desktop = desktop;
    parts.running = running;
    // The closure keeps a pointer to this `Rig`, so a `Rig` has to stay where it was built for as
    // long as its step may run.
    parts.readiness = [this](std::string action, std::string shot) -> boost::asio::awaitable<bool> {
      auto header = core::Image::probe(*core::base64_decode(shot));
      // The question is noted before the answer is picked, so the size is at least 1 below. With
      // `loading` {true, false} the first question reads index 0, and the second and later ones
      // read index 1. `loading` must not be empty.
      questions.push_back(action + " " + std::to_string(header->width) + "x" +
                          std::to_string(header->height));
      co_return loading[std::min(questions.size() - 1, loading.size() - 1)];
    };
    step = computer_step::make_screen_step(std::move(parts));
  }

  // `last` tells the step whether this is the reply's last computer call, which decides whether a
  // screenshot comes with a successful answer. The input has to be valid JSON, since the parse
  // result is dereferenced unchecked. An exception in the step's coroutine comes out of this call.
  computer_step::ComputerStepResult run(const char* input, bool last = true) {
    api::ContentBlock::ToolUse call;
    call.id = "toolu_1";
    call.name = "computer";
    call.input = *core::parse_json(input);
    return rt::block_on(runtime, step->run(events, call, last));
  }

  // The screen's input events, without the pointer's moves.
  Lines input() const {
    Lines out;
    for (auto& e : screen->events())
      if (!e.starts_with("move")) out.push_back(e);
    return out;
  }
};

// An item that isn't text is read as an image. Only the header of the decoded picture is looked
// at, so the tests pin its format and size and never its pixels.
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
  // With the screenshot put off to a later call, no screenshot update goes out either.
  EXPECT_EQ(rig.events.count("agent-update"), 0u);

  // A still screen after a click: the note says so; the screenshot is 1280 by 800.
  auto last = rig.run(R"({"actions":[{"action":"key","text":"Return"},{"action":"left_click"}]})");
  EXPECT_EQ(texts(last),
            (Lines{"Ran 2 actions.\nNote: the screen looks the same as before the last action.",
                   "image image/jpeg 1280x800"}));
  EXPECT_EQ(last.actions, 2u);
  // The sink still holds the first call's event, hence three lines for two calls. Each action is
  // announced by itself, with a null text when it has none.
  EXPECT_EQ(rig.events.payloads("agent:action"),
            (Lines{R"({"action":"mouse_move","text":null})", R"({"action":"key","text":"Return"})",
                   R"({"action":"left_click","text":null})"}));
  auto updates = rig.events.payloads("agent-update");
  ASSERT_EQ(updates.size(), 1u);
  auto update = *core::parse_json(updates[0]);
  EXPECT_EQ(update["update_type"], "screenshot");
  EXPECT_EQ(update["message"], "Screenshot");
}

TEST(ComputerStep, AFailingStepEndsTheSequenceAndBringsAScreenshot) {
  Rig rig;
  // `last` is false here, yet the answer ends with a picture: a failure brings the screenshot
  // forward so the model can see where the sequence broke off.
  auto result = rig.run(
      R"({"actions":[{"action":"left_click"},{"action":"key","text":"cmd"},{"action":"right_click"}]})",
      false);
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(texts(result), (Lines{"Error on step 2 of 3: Input error: unknown key: . Later steps "
                                  "were not run.",
                                  "image image/jpeg 1280x800"}));
  EXPECT_EQ(rig.input(), (Lines{"down left", "up left"}));
  // The failing second step isn't counted, and the third never reaches the input log.
  EXPECT_EQ(result.actions, 1u);

  Rig broken;
  broken.screen->failures["capture"] = "no shm";
  auto failed_shot = broken.run(R"({"action":"mouse_move","coordinate":[1,1]})");
  // The move itself was done, so a missing picture doesn't make the call a failure. The error text
  // takes the image's place in the answer.
  EXPECT_FALSE(failed_shot.failed);
  EXPECT_EQ(texts(failed_shot), (Lines{"Error: screenshot failed: Screenshot error: Screenshot "
                                       "error: no shm"}));
}

TEST(ComputerStep, ScreenshotAndZoomStepsAreNotPerformed) {
  Rig rig;
  auto result = rig.run(
      R"({"actions":[{"action":"left_click"},{"action":"screenshot"},{"action":"zoom","region":[0,0,640,400]}]})");
  EXPECT_EQ(rig.input(), (Lines{"down left", "up left"}));
  // Steps that send no input still count as actions: one click, one screenshot and one zoom make
  // 3.
  EXPECT_EQ(result.actions, 3u);
  // The last zoom's region at native resolution (half of 160 by 100).
  EXPECT_EQ(texts(result), (Lines{"Ran 3 actions.", "image image/jpeg 80x50"}));
}

TEST(ComputerStep, WaitSettlesAndAsksWhetherTheScreenIsReady) {
  Rig rig;
  auto result = rig.run(R"({"action":"wait"})");
  EXPECT_EQ(rig.input(), Lines{});
  // The question names the action that was settled, and it is asked even though the screen never
  // changed.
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
  // The last answer repeats, so {true} reports loading forever and runs into the limit of four
  // questions. {true, false} is satisfied by the second.
  for (const Case& c : {Case{{false}, 1}, Case{{true, false}, 2}, Case{{true}, 4}}) {
    Rig rig;
    rig.loading = c.loading;
    // Each capture shifts the fill by 60, wrapping at 256, so two samples in a row never look
    // alike and settling has to run out its full time.
    rig.screen->on_capture = [&rig] {
      rig.screen->fill = static_cast<std::uint8_t>(rig.screen->fill + 60);
    };
    auto result = rig.run(R"({"action":"left_click"})");
    EXPECT_EQ(rig.questions.size(), c.questions);
    // The settle time below grows with this count: one question gives 810 ms, two give 2310 ms and
    // four give 810 + 3 × 1500 = 5310 ms, all on the fake clock.
    EXPECT_EQ(result.readiness_questions, c.questions);
    // The first attempt uses the last-step timing (its last sample starts before 800 ms), the
    // later ones the wait timing.
    EXPECT_EQ(result.settle, std::chrono::nanoseconds(810ms + (c.questions - 1) * 1500ms));
    // Running out of questions isn't an error: the picture is returned even if the last answer was
    // still "loading".
    EXPECT_EQ(texts(result).back(), "image image/jpeg 1280x800");
  }
}

TEST(ComputerStep, AStopBetweenStepsLeavesTheRestUndone) {
  Rig rig;
  // The first step's settling notices the stop (as a stop pressed meanwhile would).
  rig.screen->on_capture = [&rig] { rig.running->store(false); };
  auto result = rig.run(
      R"({"actions":[{"action":"hold_key","key":"shift"},{"action":"left_click"},{"action":"type","text":"x"}]})");
  // The click and the typing never happen, but the key held by the first step is still released at
  // the end of the call.
  EXPECT_EQ(rig.input(), (Lines{"mod shift down", "mod shift up"}));
  // `actions` counts the steps gone through, while the sentence in the answer gives the length of
  // the sequence. A stop isn't reported as a failure.
  EXPECT_EQ(result.actions, 1u);
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(texts(result), (Lines{"Ran 3 actions.", "image image/jpeg 1280x800"}));
}

// A chord and a button held across waits are let go however the call ends: stopped during a
// wait, stopped while the readiness question is out (the answer is not waited for), or the
// call's coroutine failing.
TEST(ComputerStep, WhatACallHoldsIsLetGoHoweverItEnds) {
  // The closing `left_mouse_up` is never reached in the three cases below, so the release seen in
  // the log comes from the step's own clean-up.
  const char* held = R"({"actions":[{"action":"hold_key","key":"shift"},)"
                     R"({"action":"left_mouse_down","coordinate":[5,5]},{"action":"wait"},)"
                     R"({"action":"wait"},{"action":"left_mouse_up"}]})";
  // Releases come in the reverse order of the presses: the button goes up while shift is still
  // down, as it would at the end of a normal shift-drag.
  const Lines released{"mod shift down", "down left", "up left", "mod shift up"};
  {
    SCOPED_TRACE("stop during the first wait's settling");
    Rig rig;
    int captures = 0;
    rig.screen->on_capture = [&] {
      // The fifth capture falls in the third step, the first wait, which is why `actions` is 3
      // below. Stopping there also keeps the readiness question from being asked.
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
    // `readiness` is fixed when a step is made, so a new step is built over the same desktop and
    // flag. `rig.run` and `rig.input` then work on it unchanged.
    computer_step::SequenceParts parts;
    parts.runtime = &rig.runtime;
    parts.desktop = rig.desktop;
    parts.running = rig.running;
    parts.readiness = [parts_running](std::string, std::string) -> boost::asio::awaitable<bool> {
      parts_running->store(false);
      // This sleeps in real time, not on the fake clock. The five-second bound below therefore
      // holds only if the stop cuts the pending answer short.
      auto long_answer = rt::sleep_real(30s);
      co_await std::move(long_answer);
      co_return true;
    };
    rig.step = computer_step::make_screen_step(std::move(parts));
    const auto started = std::chrono::steady_clock::now();
    auto result = rig.run(held);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(rig.input(), released);
    // A question counts once it has been asked, whether or not its answer arrived.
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
      // The `co_return` after the throw makes this lambda a coroutine, so the exception appears
      // when the answer is awaited. Without it the lambda would be a plain function that throws
      // before giving back an awaitable.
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
  // One step without an action spoils the whole call before anything is performed. The model gets
  // a single error text and no screenshot, though this is the reply's last call.
  auto result = rig.run(R"({"actions":[{"text":"x"}]})");
  EXPECT_EQ(texts(result), (Lines{"Error: invalid computer call: every step needs an action"}));
  EXPECT_FALSE(result.failed);
  auto updates = rig.events.payloads("agent-update");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ((*core::parse_json(updates[0]))["message"],
            "Failed to parse action: every step needs an action");
  EXPECT_EQ(rig.input(), Lines{});
}

TEST(ComputerStep, TheMainPanelLetsClicksThroughForTheSequence) {
  Rig rig;
  panels::PanelSet set;
  // The panel covers the entire monitor, so any click of the sequence would land on it if it
  // didn't let clicks through.
  set.main = std::make_shared<test::FakePanel>("main", rig.panel_log, true,
                                               platform::ScreenRect{0, 0, 160, 100}, 7);
  rig.desktop->set_panels(set);
  // Captures go into the panel's own log, which makes their order relative to the panel's calls
  // visible.
  rig.screen->on_capture = [&rig] { rig.panel_log->add("capture"); };
  auto result = rig.run(R"({"action":"key","text":"ctrl+z"})", false);
  // Frames mask the panel instead of hiding it; only the model's screenshot hides it.
  EXPECT_EQ(rig.panel_log->take(), (Lines{"main passthrough on", "capture", "capture", "capture",
                                          "main passthrough off"}));
  rig.run(R"({"action":"mouse_move","coordinate":[0,0]})");
  auto lines = rig.panel_log->take();
  // The slice below steps back four entries from the end, which needs at least four. Only the tail
  // is compared, leaving open how many captures settling took before it.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(Lines(lines.end() - 4, lines.end()),
            (Lines{"main passthrough off", "main hide", "capture", "main show"}));
}

}  // namespace
