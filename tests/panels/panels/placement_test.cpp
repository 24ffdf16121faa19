// Where the voice and dictation panels go on the main screen, the border's log text, the screen
// read once, and the help view's plain capture with its sound.
#include "panels/placement.h"

#include <gtest/gtest.h>

#include "core/codec.h"
#include "core/image.h"
#include "panels/panel.h"
#include "support/fake_clock.h"
#include "support/fake_panel.h"
#include "support/fake_screen.h"

namespace {

using Lines = std::vector<std::string>;

// The x values follow from a width of 300 points, centred: (1512 - 300) / 2 * 2.0 = 1212. Voice is
// centred in height the same way, (982 - 300) / 2 * 2.0 = 682; the top of dictation lies 116
// points above the bottom edge, (982 - 116) * 2.0 = 1732.
TEST(PanelPlacement, VoiceAndDictationOnTheMainScreenInRootPixels) {
  struct Case {
    const char* name;
    panels::ScreenInfo screen;
    panels::PixelPoint voice;
    panels::PixelPoint dictation;
    const char* border;
  };
  const Case table[] = {
      {"retina laptop",
       {1512, 982, 2.0, 0, 0},
       {1212, 682},
       {1212, 1732},
       "Border panel sized to 1512x982"},
      // 1.5 x 585 = 877.5 and 1.5 x 328 = 492: the fraction is dropped.
      {"scale 1.5",
       {1470, 956, 1.5, 0, 0},
       {877, 492},
       {877, 1260},
       "Border panel sized to 1470x956"},
      {"fallback",
       panels::kFallbackScreen,
       {1140, 600},
       {1140, 1568},
       "Border panel sized to 1440x900"},
      // A primary monitor right of and below another: its origin is added.
      {"primary away from 0,0",
       {1280, 800, 1.0, 1920, 200},
       {1920 + 490, 200 + 250},
       {1920 + 490, 200 + 684},
       "Border panel sized to 1280x800"},
      {"fractional points",
       {1366.5, 768, 1.0, 0, 0},
       {533, 234},
       {533, 652},
       "Border panel sized to 1366.5x768"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(panels::voice_position(c.screen), c.voice);
    EXPECT_EQ(panels::dictation_position(c.screen), c.dictation);
    // The border text stays in points: 1512x982, not the 3024x1964 pixels of scale 2.
    EXPECT_EQ(panels::border_size_text(c.screen), c.border);
  }
}

TEST(PanelPlacement, TheScreenIsReadOnceAndFallsBackWhenUnreadable) {
  int reads = 0;
  panels::ScreenInfo current{1280, 800, 1.0, 0, 0};
  // current is captured by reference, so a second read would return the changed screen and raise
  // the count.
  panels::ScreenOnce once([&] {
    ++reads;
    return std::optional(current);
  });
  EXPECT_EQ(once.get(), (panels::ScreenInfo{1280, 800, 1.0, 0, 0}));
  current = {1920, 1080, 1.0, 0, 0};  // a later change of monitors is not seen
  EXPECT_EQ(once.get(), (panels::ScreenInfo{1280, 800, 1.0, 0, 0}));
  EXPECT_EQ(reads, 1);

  // An empty result is not passed on: get() gives 1440x900 at scale 2, the size in the fallback
  // row above.
  panels::ScreenOnce unreadable([] { return std::optional<panels::ScreenInfo>(); });
  EXPECT_EQ(unreadable.get(), (panels::ScreenInfo{1440, 900, 2.0, 0, 0}));
}

// Records what was done to which panel; `made` lists the panels start-up made.
class FakeHost final : public panels::PanelHost {
 public:
  Lines log;
  std::vector<std::string> made;
  // Same screen as the retina laptop row, so the positions expected below are the ones worked out
  // there.
  panels::ScreenInfo info{1512, 982, 2.0, 0, 0};

  bool exists(std::string_view label) override { return is_made(label); }
  // move and resize log without asking whether the panel was made, so placing a missing panel
  // would show up in the log; show and hide are silent for one.
  void move(std::string_view label, panels::PixelPoint p) override {
    log.push_back(std::string(label) + " move " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  void resize(std::string_view label, double w, double h) override {
    log.push_back(std::string(label) + " size " + core::format_number(w) + "x" +
                  core::format_number(h));
  }
  void show(std::string_view label) override {
    if (is_made(label)) log.push_back(std::string(label) + " show");
  }
  void hide(std::string_view label) override {
    if (is_made(label)) log.push_back(std::string(label) + " hide");
  }
  void present(std::string_view, std::optional<std::uint32_t>) override {}
  bool visible(std::string_view) override { return false; }
  panels::ScreenInfo screen() override { return info; }

 private:
  bool is_made(std::string_view label) const {
    return std::find(made.begin(), made.end(), label) != made.end();
  }
};

// Dictation is given its size before it is moved and shown, while voice is just moved and shown.
// With no panels made, not even a move may be logged.
TEST(PanelPlacement, ShowingPlacesOnlyPanelsThatExist) {
  FakeHost host;
  host.made = {"voice", "dictation"};
  panels::show_voice_window(host);
  panels::show_voice_window(host);  // a second show leaves it in the same place
  panels::show_dictation_window(host);
  EXPECT_EQ(host.log,
            (Lines{"voice move 1212,682", "voice show", "voice move 1212,682", "voice show",
                   "dictation size 300x52", "dictation move 1212,1732", "dictation show"}));

  FakeHost none;
  panels::show_voice_window(none);
  panels::show_dictation_window(none);
  EXPECT_EQ(none.log, Lines{});
}

TEST(HelpCapture, APlainCaptureThenTheSoundOnlyWhenItWorked) {
  // The capture and the flash write to one log, so its order proves that the flash follows the
  // capture.
  auto log = std::make_shared<test::PanelLog>();
  auto screen = std::make_shared<test::FakeScreen>();
  screen->monitor = platform::ScreenRect{0, 0, 320, 200};
  screen->on_capture = [log] { log->add("capture"); };
  test::FakeClock clock;
  auto flash = [log] { log->add("screen flash"); };

  auto shot = panels::capture_screen_for_help(screen, clock, flash);
  ASSERT_TRUE(shot.has_value());
  auto header = core::Image::probe(*core::base64_decode(*shot));
  EXPECT_EQ(std::pair(header->width, header->height), std::pair(1280, 800));
  // take() also empties the log, so the next check sees new lines alone.
  EXPECT_EQ(log->take(), (Lines{"capture", "screen flash"}));

  screen->failures["capture"] = "BadMatch";
  shot = panels::capture_screen_for_help(screen, clock, flash);
  ASSERT_FALSE(shot.has_value());
  EXPECT_EQ(shot.error(), "Screenshot error: BadMatch");
  EXPECT_EQ(log->take(), Lines{"capture"});  // tried, and no sound

  // The capture failure is still set, yet the error is the missing monitor: that check comes
  // first, and the empty log shows that no capture was tried.
  screen->monitor = platform::ScreenRect{};
  shot = panels::capture_screen_for_help(screen, clock, flash);
  EXPECT_EQ(shot.error(), "Screenshot error: No monitor found");
  EXPECT_EQ(log->take(), Lines{});
}

}  // namespace
