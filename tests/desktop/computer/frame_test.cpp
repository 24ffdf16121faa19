// Screen samples for settling: the comparison rule, masked panels, failed captures, and the
// reduced copy of a screenshot.
#include <gtest/gtest.h>

#include "computer/control.h"
#include "computer/frame.h"
#include "core/codec.h"
#include "core/image.h"
#include "support/fake_screen.h"

namespace {

using computer::Frame;

// Checks the small grey samples that tell whether the screen has stopped changing. A captured
// frame has 5760 one-byte samples from the middle of the monitor, with the given panels blacked
// out, and two frames are compared sample by sample with room for slight noise. The last test
// covers the reduced copy of a screenshot, which is made from a JPEG and refused for other input.
TEST(Frames, AlikeWhenFewerThanThreeSamplesDifferByMoreThan24) {
  struct Case {
    std::vector<std::pair<std::size_t, int>> changes;  // index, new value (from 100)
    bool alike;
  };
  for (const Case& c : {
           // 100 to 125 is a difference of 25 and counts, 100 to 124 is 24 and does not. So two
           // changed samples are still alike, a third one tips it, and four small changes do
           // nothing.
           Case{{}, true},
           Case{{{0, 125}, {7, 75}}, true},
           Case{{{0, 125}, {7, 75}, {5759, 200}}, false},
           Case{{{0, 124}, {1, 76}, {2, 124}, {3, 124}}, true},
       }) {
    Frame a(5760, 100), b = a;
    for (auto [i, v] : c.changes)
      b[i] = static_cast<std::uint8_t>(v);
    EXPECT_EQ(computer::frames_alike(a, b), c.alike);
  }
  // Frames of different lengths are not alike, whatever they hold.
  EXPECT_FALSE(computer::frames_alike(Frame(5760), Frame(5759)));
  EXPECT_TRUE(computer::frames_alike(Frame(), Frame()));
}

TEST(Frames, SampleTheMiddleAndMaskPanels) {
  test::FakeScreen screen;
  screen.monitor = platform::ScreenRect{1000, 0, 960, 600};
  // White in the outer 8 % (never sampled), black where a panel sits, grey 90 elsewhere.
  const platform::ScreenRect panel{1400, 250, 100, 100};
  screen.paint = [&](std::int32_t x, std::int32_t y) -> std::uint8_t {
    // The painter gets desktop coordinates, so the monitor's origin of 1000 is taken off first.
    const std::int32_t lx = x - 1000;
    if (lx < 76 || lx >= 884 || y < 48 || y >= 552) return 255;
    if (x >= panel.x && x < panel.x + panel.width && y >= panel.y && y < panel.y + panel.height)
      return 0;
    return 90;
  };
  auto plain = computer::capture_frame(screen);
  ASSERT_TRUE(plain.has_value());
  ASSERT_EQ(plain->size(), 5760u);
  EXPECT_EQ(std::count(plain->begin(), plain->end(), 255), 0);
  const auto dark = std::count(plain->begin(), plain->end(), 0);
  EXPECT_GT(dark, 50);
  const std::vector<platform::ScreenRect> masks{panel};
  auto masked = computer::capture_frame(screen, masks);
  ASSERT_TRUE(masked.has_value());
  // The panel is black already, so an unchanged count shows that the mask blackened no sample
  // outside it.
  EXPECT_EQ(std::count(masked->begin(), masked->end(), 0), dark);
  // The panel changes colour: unmasked frames differ, masked ones stay alike.
  screen.paint = [old = screen.paint](std::int32_t x, std::int32_t y) -> std::uint8_t {
    // The earlier painter is held as a copy; calling screen.paint here would call this function
    // again without end.
    std::uint8_t v = old(x, y);
    return v == 0 ? 200 : v;
  };
  EXPECT_FALSE(computer::frames_alike(*plain, *computer::capture_frame(screen)));
  EXPECT_TRUE(computer::frames_alike(*masked, *computer::capture_frame(screen, masks)));

  screen.failures["capture"] = "gone";
  EXPECT_FALSE(computer::capture_frame(screen).has_value());
}

TEST(Frames, DownscaleOnlyJpegs) {
  std::vector<std::uint8_t> rgb(1280 * 800 * 3, 70);
  auto jpeg = computer::encode_jpeg(rgb, 1280, 800, 60, 0);
  ASSERT_TRUE(jpeg.has_value());
  auto small = computer::downscale_jpeg_base64(*jpeg, 640, 400);
  ASSERT_TRUE(small.has_value());
  auto header = core::Image::probe(*core::base64_decode(*small));
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->format, core::ImageFormat::jpeg);
  EXPECT_EQ(std::pair(header->width, header->height), std::pair(640, 400));

  // A valid picture of the right size, refused for its format alone.
  auto png = core::Image::from_pixels(rgb, 1280, 800, 3)->to_png();
  EXPECT_FALSE(computer::downscale_jpeg_base64(core::base64_encode(*png), 640, 400).has_value());
  EXPECT_FALSE(computer::downscale_jpeg_base64("not base64!", 640, 400).has_value());
}

}  // namespace
