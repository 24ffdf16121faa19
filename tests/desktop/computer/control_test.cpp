// The computer control against a recorded screen: the model space mapped onto monitors of other
// sizes and origins, every action's input, chords on the user's layout, typing and pasting, and
// screenshots of the whole monitor and of regions.
#include <gtest/gtest.h>

#include "computer/control.h"
#include "computer/screenshot_jpeg.h"
#include "core/codec.h"
#include "core/image.h"
#include "support/fake_clock.h"
#include "support/fake_screen.h"

namespace {

using computer::ComputerAction;
using computer::ComputerControl;
using computer::ComputerError;
using Events = std::vector<std::string>;

// Performs computer actions on a recorded screen and compares the events, error texts or pictures
// they give with expected ones. Rig pairs the fake screen with a fake clock; its run reads the
// JSON, opens a control, clears the recording and then performs the action, so the list holds what
// that action sent. Tests that need a paste callback, held keys or a picture open the control
// themselves and query the screen afterwards. Where a test sets no monitor, the screen is 1440x900
// at 0,0, so model coordinates, which span 1280x800, grow by 1.125 on both axes.
struct Rig {
  std::shared_ptr<test::FakeScreen> screen = std::make_shared<test::FakeScreen>();
  test::FakeClock clock;

  ComputerControl control() {
    auto opened = ComputerControl::open(screen, clock);
    EXPECT_TRUE(opened.has_value());
    return *opened;
  }
  // The events of one action; its result's error display, if any, comes last.
  Events run(const core::Json& input) {
    // Reading has to succeed even for an action name that does not exist: the name is turned down
    // later by perform_action, and its error then ends the list.
    auto action = ComputerAction::read(input);
    EXPECT_TRUE(action.has_value()) << input.dump();
    auto c = control();
    screen->clear();
    auto done = c.perform_action(*action);
    // Taken whether or not the action succeeded, so a failing row also shows what was sent before
    // the failure and what was released after it.
    Events out = screen->events();
    if (!done) out.push_back(done.error().display());
    return out;
  }
};

// Reads the size from the image header and checks the format on the way, so a test that asks for a
// size also proves that the picture is a JPEG.
std::pair<int, int> jpeg_size(const std::string& base64) {
  auto bytes = core::base64_decode(base64);
  EXPECT_TRUE(bytes.has_value());
  auto header = core::Image::probe(*bytes);
  EXPECT_TRUE(header.has_value());
  EXPECT_EQ(header->format, core::ImageFormat::jpeg);
  return {header->width, header->height};
}

// A point is scaled by monitor size over 1280x800, cut to a whole number, and then moved by the
// monitor's origin.
TEST(ComputerControlMapping, ModelPointsOnMonitorsOfOtherSizesAndOrigins) {
  struct Case {
    platform::ScreenRect monitor;
    computer::Point model;
    std::pair<int, int> screen;
  };
  for (const Case& c : {
           // 640 * 1440 / 1280 = 720. In the next rows 1279 gives 1438.875 and becomes 1438, while
           // -10 gives -11.25 and becomes -11: the fraction is dropped towards zero, where
           // rounding down would give -12. With the monitor at x = 1280 the same 640 lands on 1280
           // + 720 = 2000.
           Case{{0, 0, 1440, 900}, {640, 400}, {720, 450}},
           Case{{0, 0, 1440, 900}, {1279, 799}, {1438, 898}},
           Case{{0, 0, 1440, 900}, {-10, -1}, {-11, -1}},
           Case{{0, 0, 2560, 1600}, {640, 400}, {1280, 800}},
           Case{{1280, 0, 1440, 900}, {640, 400}, {2000, 450}},
           Case{{-1920, 200, 1920, 1200}, {0, 0}, {-1920, 200}},
       }) {
    Rig rig;
    rig.screen->monitor = c.monitor;
    auto control = rig.control();
    // The control reports the monitor's own width, not the 1280 of the model space.
    EXPECT_EQ(control.width(), static_cast<std::uint32_t>(c.monitor.width));
    EXPECT_EQ(control.map_point(c.model), c.screen) << c.model.first << "," << c.model.second;
  }
  Rig rig;
  // A rectangle without size stands for a screen that has no monitor, and opening the control is
  // already refused then.
  rig.screen->monitor = platform::ScreenRect{};
  auto none = ComputerControl::open(rig.screen, rig.clock);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().display(), "Screenshot error: No monitor found");
}

// The order matters as much as the events: the pointer moves first, modifiers go down in the order
// given, the clicks follow, and the modifiers come up in reverse.
TEST(ComputerControlActions, PointerAndWheel) {
  struct Case {
    const char* input;
    Events events;
  };
  // Missing parts are not errors. A click without a coordinate happens where the pointer is, a
  // move without one and a drag without a start send nothing, and modifiers such as fn and hyper
  // are dropped while the click goes on. Scrolling defaults to 3 downwards; down and right are
  // positive, up and left negative, and an unknown direction counts as right. An amount of 0 stays
  // 0 and does not become the default.
  for (const Case& c : {
           Case{R"({"action":"left_click","coordinate":[640,400]})",
                {"move 720,450", "down left", "up left"}},
           Case{R"({"action":"right_click"})", {"down right", "up right"}},
           Case{R"({"action":"middle_click","coordinate":[0,0]})",
                {"move 0,0", "down middle", "up middle"}},
           Case{R"({"action":"triple_click"})",
                {"down left", "up left", "down left", "up left", "down left", "up left"}},
           Case{R"({"action":"double_click","coordinate":[10,10],"text":"Shift + cmd"})",
                {"move 11,11", "mod shift down", "mod control down", "down left", "up left",
                 "down left", "up left", "mod control up", "mod shift up"}},
           Case{R"({"action":"left_click","text":"fn+hyper"})", {"down left", "up left"}},
           Case{R"({"action":"mouse_move","coordinate":[1280,800]})", {"move 1440,900"}},
           Case{R"({"action":"mouse_move"})", {}},
           Case{R"({"action":"left_mouse_down","coordinate":[2,2]})", {"move 2,2", "down left"}},
           Case{R"({"action":"left_mouse_up"})", {"up left"}},
           Case{R"({"action":"left_click_drag","start_coordinate":[0,0],"coordinate":[640,400]})",
                {"move 0,0", "down left", "move 720,450", "up left"}},
           Case{R"({"action":"left_click_drag","coordinate":[640,400]})", {}},
           Case{R"({"action":"scroll"})", {"scroll v 3"}},
           Case{R"({"action":"scroll","scroll_direction":"up","scroll_amount":5})",
                {"scroll v -5"}},
           Case{R"({"action":"scroll","scroll_direction":"left"})", {"scroll h -3"}},
           Case{R"({"action":"scroll","scroll_direction":"right"})", {"scroll h 3"}},
           Case{R"({"action":"scroll","scroll_direction":"sideways","coordinate":[0,800]})",
                {"move 0,900", "scroll h 3"}},
           // Huge amounts are capped; the smallest integer is negated without overflow.
           Case{R"({"action":"scroll","scroll_amount":2147483647})", {"scroll v 50"}},
           Case{R"({"action":"scroll","scroll_direction":"up","scroll_amount":-2147483648})",
                {"scroll v 50"}},
           Case{R"({"action":"scroll","scroll_amount":0})", {}},
           Case{R"({"action":"Left_click"})", {"Unknown action: Left_click"}},
       }) {
    Rig rig;
    EXPECT_EQ(rig.run(*core::parse_json(c.input)), c.events) << c.input;
  }
}

// An action that fails midway must not leave a button or a modifier down, since later input from
// the user would then be changed by it.
TEST(ComputerControlActions, FailuresEndTheActionAndReleaseWhatWasPressed) {
  struct Case {
    const char* input;
    const char* operation;
    // How many calls of the operation succeed before the failure. With 1, the first modifier press
    // works and the second fails.
    int after;
    Events events;
  };
  // The injected failure hits one call and the operation works again after it: in the second row
  // ctrl fails to go down, yet the release of shift that follows is recorded. A failed first move
  // ends the click before any button is pressed, and a failed first release in the double click
  // means that the second click is not started.
  for (const Case& c : {
           Case{R"({"action":"left_click","coordinate":[1,1]})", "move", 0, {"Input error: boom"}},
           Case{R"({"action":"left_click","text":"shift+ctrl"})",
                "modifier",
                1,
                {"mod shift down", "mod shift up", "Input error: boom"}},
           // The failed release is tried again, so the button is not left down.
           Case{R"({"action":"double_click","text":"alt"})",
                "button",
                1,
                {"mod alt down", "down left", "up left", "mod alt up", "Input error: boom"}},
           Case{R"({"action":"left_click_drag","start_coordinate":[0,0],"coordinate":[9,9]})",
                "move",
                1,
                {"move 0,0", "down left", "up left", "Input error: boom"}},
       }) {
    Rig rig;
    // Both settings are made before the run, which opens its own control on this same screen.
    rig.screen->failures[c.operation] = "boom";
    rig.screen->fail_after[c.operation] = c.after;
    EXPECT_EQ(rig.run(*core::parse_json(c.input)), c.events) << c.input;
  }
}

// On AZERTY the key that types a sits where q is on a US keyboard.
platform::KeyLayout french() {
  // The layout is small on purpose of the cases below: a and q, and z and w, have changed places
  // compared with a US keyboard, t and v are where they were, and characters such as 1 and é are
  // missing. The key codes here are the numbers that appear in events such as "press ctrl+key24".
  platform::KeyLayout layout;
  layout.add(0, U'a', 24, 0);
  layout.add(0, U'q', 38, 0);
  layout.add(0, U'z', 25, 0);
  layout.add(0, U'w', 52, 0);
  layout.add(0, U't', 28, 0);
  layout.add(0, U'v', 55, 0);
  return layout;
}

// A character is looked up in the layout and shows as "key" with its code; a named key such as Tab
// or F5 has a fixed code and shows as "code".
TEST(ComputerControlKeys, ChordsOnTheCurrentLayout) {
  struct Case {
    const char* chord;
    Events events;
  };
  // Names match in either case, and cmd is pressed as ctrl. When a chord names two plain keys the
  // last one wins, so ctrl+a+q presses q alone, on key 38. Spaces round the plus stay part of the
  // key, hence the unknown key " t", and a chord of modifiers alone fails with an empty name.
  // Names must match whole: Tabs is not taken for Tab.
  for (const Case& c : {
           Case{"ctrl+a", {"press ctrl+key24"}},
           Case{"cmd+z", {"press ctrl+key25"}},
           Case{"CMD+SHIFT+T", {"press ctrl+shift+key28"}},
           Case{"alt+Tab", {"press alt+code48"}},
           Case{"Return", {"press code36"}},
           Case{"f5", {"press code96"}},
           Case{"ctrl+a+q", {"press ctrl+key38"}},
           Case{"cmd + t", {"Input error: unknown key:  t"}},
           Case{"cmd", {"Input error: unknown key: "}},
           Case{"ctrl+é", {"Input error: unknown key: é"}},
           Case{"ctrl+nosuchkey", {"Input error: unknown key: nosuchkey"}},
           Case{"Ctrl+Tabs", {"Input error: unknown key: tabs"}},
           // A character no group of the layout has is pressed where the US layout has it.
           Case{"ctrl+1", {"press ctrl+key10"}},
       }) {
    Rig rig;
    rig.screen->current_layout = french();
    core::Json input{{"action", "key"}, {"text", c.chord}};
    EXPECT_EQ(rig.run(input), c.events) << c.chord;
  }
  // Without a layout to read, the US key positions stand in.
  Rig rig;
  // The same chord gives key 24 on the French layout above; 38 is where a US keyboard has a.
  EXPECT_EQ(rig.run(core::Json{{"action", "key"}, {"text", "ctrl+a"}}), Events{"press ctrl+key38"});
  // A key action without text is accepted and does nothing.
  EXPECT_EQ(rig.run(core::Json{{"action", "key"}}), Events{});
}

// One control is used for the whole test because it is the control that remembers which modifiers
// it holds.
TEST(ComputerControlKeys, HeldKeysAreReleasedAtTheEndOfTheCall) {
  Rig rig;
  auto control = rig.control();
  for (const char* name : {"SHIFT", "option"}) {
    ComputerAction hold;
    hold.action = "hold_key";
    hold.key = name;
    ASSERT_TRUE(control.perform_action(hold).has_value()) << name;
  }
  // A click ignores fn, but holding it is an error, and the message keeps the name as it was
  // written. The refusal leaves the two keys already held as they are.
  ComputerAction fn;
  fn.action = "hold_key";
  fn.key = "Fn";
  auto refused = control.perform_action(fn);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "Input error: unknown modifier key: Fn");
  control.release_held_keys();
  // The second call finds nothing held. The expected list would show repeated releases if the
  // first call had not forgotten the keys.
  control.release_held_keys();
  EXPECT_EQ(rig.screen->events(),
            (Events{"mod shift down", "mod alt down", "mod alt up", "mod shift up"}));
}

// The limit is 20 characters: a text up to that length is typed, and one of 21 goes to the paste
// callback.
TEST(ComputerControlKeys, TypesShortTextsAndPastesLongerOnes) {
  struct Case {
    std::string text;
    std::vector<std::string> pasted;
    Events events;
  };
  const std::string twenty(20, 'x');
  // Counted in bytes this text would be twice over the limit and would be pasted; it is typed, so
  // characters are what counts.
  const std::string accented = "éééééééééééééééééééé";  // 20 characters, 40 bytes
  for (const Case& c : {
           Case{twenty, {}, {"type \"" + twenty + "\""}},
           Case{accented, {}, {"type \"" + accented + "\""}},
           Case{twenty + "y", {twenty + "y"}, {"press ctrl+key55"}},
       }) {
    Rig rig;
    rig.screen->current_layout = french();
    auto control = rig.control();
    std::vector<std::string> pasted;
    // Stands in for the clipboard: it notes the text and asks the control to press the paste
    // chord. That chord goes through the layout like a key action's, so v comes out as key 55.
    control.set_paste([&pasted](std::string_view text, const computer::PostChord& post,
                                const computer::TypeInstead&) {
      pasted.emplace_back(text);
      return post("ctrl+v");
    });
    ComputerAction type;
    type.action = "type";
    type.text = c.text;
    ASSERT_TRUE(control.perform_action(type).has_value()) << c.text;
    EXPECT_EQ(pasted, c.pasted) << c.text;
    EXPECT_EQ(rig.screen->events(), c.events) << c.text;
  }
}

TEST(ComputerControlKeys, TypingFailuresAreReported) {
  Rig rig;
  // The screen's own message reaches the model behind the "Input error: " prefix.
  rig.screen->failures["type"] = "nothing is focused";
  EXPECT_EQ(rig.run(core::Json{{"action", "type"}, {"text", "abc"}}),
            Events{"Input error: nothing is focused"});
}

// Keys the focus cannot take to an app are neither typed, pasted nor pressed anywhere.
TEST(ComputerControlKeys, KeysThatWouldStayInOurWindowAreRefused) {
  const std::string refused = "Input error: " + std::string(platform::kFocusIsOurs);
  // One input for each way keys can go out: 3 characters are typed, 30 are over the limit and
  // would be pasted, and Return is pressed as a chord.
  for (const core::Json& input : {core::Json{{"action", "type"}, {"text", "abc"}},
                                  core::Json{{"action", "type"}, {"text", std::string(30, 'x')}},
                                  core::Json{{"action", "key"}, {"text", "Return"}}}) {
    Rig rig;
    rig.screen->failures["focus"] = std::string(platform::kFocusIsOurs);
    bool pasted = false;
    auto control = rig.control();
    control.set_paste(
        [&pasted](std::string_view, const computer::PostChord& post, const computer::TypeInstead&) {
          pasted = true;
          return post("ctrl+v");
        });
    auto action = ComputerAction::read(input);
    ASSERT_TRUE(action.has_value());
    auto done = control.perform_action(*action);
    ASSERT_FALSE(done.has_value()) << input.dump();
    EXPECT_EQ(done.error().display(), refused);
    EXPECT_EQ(rig.screen->events(), Events{}) << input.dump();
    // The refusal comes before the paste callback is called, so a clipboard behind it would not
    // have been touched either.
    EXPECT_FALSE(pasted);
  }
  // Holding a modifier types nothing, and clicks are not keys.
  Rig rig;
  rig.screen->failures["focus"] = std::string(platform::kFocusIsOurs);
  EXPECT_EQ(rig.run(core::Json{{"action", "left_click"}, {"coordinate", {0, 0}}}),
            (Events{"move 0,0", "down left", "up left"}));
}

// The fake clock records the sleep, and comparing the whole list shows that there was exactly one.
TEST(ComputerControlKeys, WaitSleepsOneSecondOnTheClock) {
  Rig rig;
  EXPECT_EQ(rig.run(core::Json{{"action", "wait"}}), Events{});
  EXPECT_EQ(rig.clock.sleeps(), std::vector<core::Clock::Duration>{std::chrono::seconds(1)});
}

// A whole monitor is scaled to 1280x800 whatever its shape, even up from 1024x768, while a
// region's picture has the size of the captured area.
TEST(ComputerControlScreenshots, WholeMonitorAndRegions) {
  struct Case {
    platform::ScreenRect monitor;
    core::Json input;
    platform::ScreenRect captured;
    std::pair<int, int> size;
  };
  for (const Case& c : {
           Case{{0, 0, 1440, 900}, {{"action", "screenshot"}}, {0, 0, 1440, 900}, {1280, 800}},
           Case{{1280, 0, 1024, 768}, {{"action", "zoom"}}, {1280, 0, 1024, 768}, {1280, 800}},
           Case{{0, 0, 2560, 1600},
                {{"action", "zoom"}, {"region", {0, 0, 640, 400}}},
                {0, 0, 1280, 800},
                {1280, 800}},
           // Corners in reverse order give the same area.
           Case{{0, 0, 1440, 900},
                {{"action", "zoom"}, {"region", {640, 400, 0, 0}}},
                {0, 0, 720, 450},
                {720, 450}},
           // What lies off the monitor is cut away; the origin is the monitor's.
           Case{{1280, 100, 1440, 900},
                {{"action", "zoom"}, {"region", {1200, -50, 1500, 100}}},
                {2630, 100, 90, 112},
                {90, 112}},
       }) {
    Rig rig;
    rig.screen->monitor = c.monitor;
    auto control = rig.control();
    auto action = ComputerAction::read(c.input);
    auto shot = control.perform_action(*action);
    ASSERT_TRUE(shot.has_value()) << c.input.dump() << ": " << shot.error().display();
    // Success alone is not enough: actions that take no picture succeed too, with an empty result.
    ASSERT_TRUE(shot->has_value());
    EXPECT_EQ(rig.screen->captures(), std::vector<platform::ScreenRect>{c.captured})
        << c.input.dump();
    EXPECT_EQ(jpeg_size(**shot), c.size) << c.input.dump();
  }
}

TEST(ComputerControlScreenshots, EmptyRegionsAndFailedCapturesAreScreenshotErrors) {
  struct Case {
    computer::Region region;
    const char* failing;
    const char* error;
  };
  // The first region has no width. The next two lie wholly off the screen, so cutting them to
  // 0..1280 and 0..800 leaves both edges on the same value.
  for (const Case& c : {
           Case{{10, 10, 10, 500}, "", "Screenshot error: the region has no area on the screen"},
           Case{{1300, 0, 1400, 100}, "", "Screenshot error: the region has no area on the screen"},
           Case{{-50, -50, -1, -1}, "", "Screenshot error: the region has no area on the screen"},
           Case{{0, 0, 10, 10}, "capture", "Screenshot error: no shm"},
           Case{{0, 0, 10, 10}, "monitor", "Screenshot error: no shm"},
       }) {
    Rig rig;
    auto control = rig.control();
    // Set after the control is open, because opening needs the monitor. That the "monitor" row
    // fails here shows that a region asks for the monitor again at each capture. An empty name
    // means that nothing is made to fail.
    if (*c.failing) rig.screen->failures[c.failing] = "no shm";
    auto shot = control.take_screenshot_region(c.region);
    ASSERT_FALSE(shot.has_value());
    EXPECT_EQ(shot.error().display(), c.error);
  }
}

// A whole-screen capture and a region's give the same two failures in their own case:
// capitalised for the screen, lower case for a region.
TEST(ComputerControlScreenshots, NoMonitorAndAShortImageAreWordedPerCapture) {
  struct Case {
    bool region;
    bool short_rows;  // else the monitor is gone
    const char* error;
  };
  for (const Case& c : {
           Case{false, false, "Screenshot error: No monitor found"},
           Case{true, false, "Screenshot error: no monitor found"},
           Case{false, true, "Screenshot error: Failed to create image"},
           Case{true, true, "Screenshot error: failed to create image"},
       }) {
    Rig rig;
    // Opened while the monitor is still there; without one, open would fail by itself and neither
    // capture would be reached.
    auto control = rig.control();
    if (c.short_rows)
      rig.screen->short_rows = true;
    else
      rig.screen->monitor = platform::ScreenRect{};
    auto shot =
        c.region ? control.take_screenshot_region({0, 0, 100, 100}) : control.take_screenshot();
    ASSERT_FALSE(shot.has_value()) << c.error;
    EXPECT_EQ(shot.error().display(), c.error);
  }
}

// Going from 4 columns to 2 takes columns 0 and 2 as they are, so red is 10 and 12; averaging
// neighbours would give values in between.
TEST(ComputerControlScreenshots, PixelsAreSampledNearestWithoutBlending) {
  platform::WindowPixels pixels;
  pixels.width = 4;
  pixels.height = 2;
  // Four pixels take 16 bytes, and the other 4 are padding, so the second row starts at byte 20
  // and not at 16.
  pixels.stride = 20;
  pixels.bgra.assign(40, 0);
  for (int x = 0; x < 4; ++x) {
    pixels.bgra[x * 4 + 0] = static_cast<std::uint8_t>(x);       // blue
    pixels.bgra[x * 4 + 2] = static_cast<std::uint8_t>(10 + x);  // red
    pixels.bgra[20 + x * 4 + 1] = 200;                           // second row green
  }
  // The source is blue, green, red, x and the result red, green, blue: the second pixel has red 12
  // and blue 2, hence 12, 0, 2.
  EXPECT_EQ(computer::nearest_rgb(pixels, 2, 2),
            (std::vector<std::uint8_t>{10, 0, 0, 12, 0, 2, 0, 200, 0, 0, 200, 0}));
}

// The one-pass encoder reads blue-green-red-x where it lies: its JPEG decodes to the same pixels as
// the nearest picture in RGB encoded by libvips, on a picture whose three channels differ
// everywhere (a swapped channel or a sample off by a row or a column would show).
TEST(ComputerControlScreenshots, TheJpegHoldsTheNearestPixelsInTheirColours) {
  platform::WindowPixels pixels;
  pixels.width = 301;
  pixels.height = 203;
  // The 12 extra bytes make a reader that takes width * 4 as the row length drift by three pixels
  // with every row.
  pixels.stride = 301 * 4 + 12;
  pixels.bgra.assign(pixels.stride * 203, 0);
  for (int y = 0; y < 203; ++y) {
    for (int x = 0; x < 301; ++x) {
      std::uint8_t* p = pixels.bgra.data() + static_cast<std::size_t>(y) * pixels.stride + x * 4;
      p[0] = static_cast<std::uint8_t>(x * 7);        // blue
      p[1] = static_cast<std::uint8_t>((x + y) * 3);  // green
      p[2] = static_cast<std::uint8_t>(y * 11);       // red
      p[3] = 0xEE;                                    // the x byte, never read
    }
  }
  // One size below the source, one equal to it and one above it, so that skipping, copying and
  // repeating pixels are all covered.
  for (auto [width, height] : {std::pair(120, 80), std::pair(301, 203), std::pair(640, 401)}) {
    auto shot = computer::nearest_jpeg_base64(
        platform::PixelView{pixels.width, pixels.height, pixels.stride, pixels.bgra.data()}, width,
        height, 60);
    ASSERT_TRUE(shot.has_value()) << shot.error().display();
    // Both pictures use quality 60, since another quality would change the decoded pixels.
    auto expected =
        computer::encode_jpeg(computer::nearest_rgb(pixels, width, height), width, height, 60, 0);
    ASSERT_TRUE(expected.has_value());
    // Two encoders may write different JPEG bytes for the same picture, so the decoded pixels are
    // compared, through PNG because it loses nothing.
    auto png = [](const std::string& base64) {
      return core::Image::decode(*core::base64_decode(base64))->to_png().value();
    };
    EXPECT_EQ(jpeg_size(*shot), std::pair(width, height));
    // Compared inside EXPECT_TRUE so that a mismatch reports the size; EXPECT_EQ would print both
    // PNGs in full.
    EXPECT_TRUE(png(*shot) == png(*expected)) << width << "x" << height;
  }
}

}  // namespace
