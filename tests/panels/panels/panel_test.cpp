// Captures without the program's panels: which panels are hidden and shown again, the pause
// after hiding, and failures that leave the panels as they were.
#include <gtest/gtest.h>

#include "core/codec.h"
#include "core/image.h"
#include "panels/panel.h"
#include "support/fake_clock.h"
#include "support/fake_panel.h"
#include "support/fake_screen.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

struct Rig {
  // One log for the panels and the capture, so the order of hiding, capturing and showing can be
  // read from it.
  std::shared_ptr<test::PanelLog> log = std::make_shared<test::PanelLog>();
  std::shared_ptr<test::FakeScreen> screen = std::make_shared<test::FakeScreen>();
  test::FakeClock clock;
  panels::PanelSet set;

  // The flags say which panels start out visible. The capture hook holds this, so a Rig has to
  // stay where it was built.
  Rig(bool main, bool voice, bool border) {
    screen->monitor = platform::ScreenRect{0, 0, 320, 200};
    // The number needs more than 32 bits; the lookup test below expects its low 32 bits,
    // 0x23456789.
    set.main = std::make_shared<test::FakePanel>(
        "main", log, main, platform::ScreenRect{10, 10, 50, 20}, 0x1'2345'6789);
    set.voice = std::make_shared<test::FakePanel>("voice", log, voice,
                                                  platform::ScreenRect{100, 50, 30, 30});
    set.border = std::make_shared<test::FakePanel>("border", log, border,
                                                   platform::ScreenRect{0, 0, 320, 200});
    // Each capture notes itself in the panels' log, to show what was hidden at that moment.
    screen->on_capture = [this] { log->add("capture"); };
  }
};

// Panels are hidden in the order border, voice, main and shown in that same order, not reversed.
// One pause of 30 ms follows the hiding however many panels were hidden, and with none visible
// there is no pause.
TEST(PanelCaptures, HideWhatIsVisibleCaptureAndShowAgain) {
  struct Case {
    const char* name;
    bool main, voice, border;
    Lines lines;
    std::vector<core::Clock::Duration> sleeps;
  };
  for (const Case& c : {
           Case{"border only",
                false,
                false,
                true,
                {"border hide", "capture", "border show"},
                {30ms}},
           Case{"all three",
                true,
                true,
                true,
                {"border hide", "voice hide", "main hide", "capture", "border show", "voice show",
                 "main show"},
                {30ms}},
           Case{"none visible", false, false, false, {"capture"}, {}},
       }) {
    Rig rig(c.main, c.voice, c.border);
    auto shot = panels::take_screenshot_excluding_impl(rig.set, rig.screen, rig.clock);
    ASSERT_TRUE(shot.has_value()) << c.name;
    auto header = core::Image::probe(*core::base64_decode(*shot));
    // The 320x200 monitor comes out enlarged four times each way.
    EXPECT_EQ(std::pair(header->width, header->height), std::pair(1280, 800)) << c.name;
    EXPECT_EQ(rig.log->take(), c.lines) << c.name;
    EXPECT_EQ(rig.clock.sleeps(), c.sleeps) << c.name;
  }
  // Unset panels are skipped.
  Rig rig(false, false, false);
  // The region is given in the scale of that 1280x800 picture: 640x400 is half of it each way, and
  // half of 320x200 is 160x100, which is not enlarged.
  auto shot =
      panels::take_screenshot_region_excluding_app({}, rig.screen, rig.clock, {0, 0, 640, 400});
  ASSERT_TRUE(shot.has_value());
  auto header = core::Image::probe(*core::base64_decode(*shot));
  EXPECT_EQ(std::pair(header->width, header->height), std::pair(160, 100));
}

TEST(PanelCaptures, FailuresLeaveThePanelsAsTheyWere) {
  {
    Rig rig(true, false, true);
    // An empty rectangle stands for no monitor. This is found before the panels are touched, so
    // nothing is logged.
    rig.screen->monitor = platform::ScreenRect{};
    auto shot = panels::take_screenshot_excluding_impl(rig.set, rig.screen, rig.clock);
    ASSERT_FALSE(shot.has_value());
    EXPECT_EQ(shot.error(), "Screenshot error: No monitor found");
    EXPECT_EQ(rig.log->take(), Lines{});
  }
  {
    Rig rig(true, false, true);
    // The attempt is still logged, then fails; the panels that were hidden come back, and voice,
    // which was not visible, is neither hidden nor shown.
    rig.screen->failures["capture"] = "BadMatch";
    auto shot = panels::take_screenshot_region_excluding_app(rig.set, rig.screen, rig.clock,
                                                             {0, 0, 100, 100});
    ASSERT_FALSE(shot.has_value());
    EXPECT_EQ(shot.error(), "Screenshot error: BadMatch");
    EXPECT_EQ(rig.log->take(),
              (Lines{"border hide", "main hide", "capture", "border show", "main show"}));
  }
  {
    Rig rig(true, false, false);
    // The region is rejected after main was hidden but before a capture, so the log has the hide
    // and the show alone.
    auto shot =
        panels::take_screenshot_region_excluding_app(rig.set, rig.screen, rig.clock, {5, 5, 5, 90});
    ASSERT_FALSE(shot.has_value());
    EXPECT_EQ(shot.error(), "Screenshot error: the region has no area on the screen");
    EXPECT_EQ(rig.log->take(), (Lines{"main hide", "main show"}));
  }
}

TEST(PanelCaptures, MainPanelWindowPassthroughAndMasks) {
  Rig shown(true, true, true);
  EXPECT_EQ(panels::visible_main_panel_window_number(shown.set), 0x2345'6789u);
  // The border covers the whole monitor and is left out; main and voice give a mask each while
  // visible.
  EXPECT_EQ(panels::settle_masks(shown.set),
            (std::vector<platform::ScreenRect>{{10, 10, 50, 20}, {100, 50, 30, 30}}));
  panels::begin_main_panel_passthrough(shown.set);
  panels::end_main_panel_passthrough(shown.set);
  EXPECT_EQ(shown.log->take(), (Lines{"main passthrough on", "main passthrough off"}));

  Rig hidden(false, false, true);
  EXPECT_EQ(panels::visible_main_panel_window_number(hidden.set), std::nullopt);
  EXPECT_TRUE(panels::settle_masks(hidden.set).empty());
  EXPECT_EQ(panels::visible_main_panel_window_number({}), std::nullopt);
  // A set without a main panel is accepted; with no log to look at, the test is that the call
  // returns.
  panels::begin_main_panel_passthrough({});
}

}  // namespace
