/*
 * Checks the arithmetic that turns saved settings and a list of screens into a window frame, with
 * no window or file involved. A screen is known by a key made of its name and size, and the
 * settings hold an anchor per key. frame_for() picks the screen, starts from its anchor or default
 * corner and fits the wanted size there; the other tests cover the key text, placement arguments
 * and the choice of a screen by overlap.
 */
#include <gtest/gtest.h>

#include "floating_bar/prefs.h"

namespace floating_bar {
namespace {

// A screen whose visible frame leaves `top` units for a panel along its top edge.
Display screen(std::string name, Rect frame, double top = 0) {
  // Raising y and lowering the height by the same amount leaves the bottom edge in place: for the
  // laptop, 33 + 949 = 982.
  return {display_key(name, frame.width, frame.height),
          frame,
          {frame.x, frame.y + top, frame.width, frame.height - top}};
}

const Display kLaptop = screen("Built-in", {0, 0, 1512, 982}, 33);
// A primary monitor away from the origin, as X11 arranges two outputs side by side.
const Display kRight = screen("DELL U2720Q", {1280, 0, 1920, 1080}, 30);
const Display kLeft = screen("Acer", {0, 0, 1280, 1024});

// Anchors are relative to their screen's frame, the expected rectangle is not; width and height
// are the wanted size, which may differ from the anchor's.
struct FrameCase {
  std::string name;
  Prefs prefs;
  std::vector<Display> displays;
  double width, height;
  Placement placement;
  std::optional<Rect> expected;
};

// A resized window keeps the edges on the side where the anchor's centre lies. The laptop's
// visible centre is 1512 / 2 = 756, 33 + 949 / 2 = 507.5; an anchor at 20,900 of 300x56 has its
// centre at 170,928, so left and bottom stay: y = 956 - 520 = 436.
TEST(FloatingBarPlacement, FrameForEachCase) {
  const std::vector<FrameCase> cases = {
      {"no screens: no frame", {}, {}, 300, 56, Placement::bar, std::nullopt},
      {"default corner: 10 in from the visible frame's top right",
       {},
       {kLaptop},
       300,
       56,
       Placement::bar,
       Rect{1512 - 10 - 300, 33 + 10, 300, 56}},
      {"default corner holds for a window the visible frame less 10 each way",
       {},
       {kLaptop},
       1502,
       939,
       Placement::anchored,
       Rect{0, 43, 1502, 939}},
      {"default corner on a primary monitor away from 0,0",
       {},
       {kRight},
       300,
       56,
       Placement::bar,
       Rect{1280 + 1920 - 10 - 300, 40, 300, 56}},
      {"anchor relative to its screen's frame",
       {.display = kRight.key, .anchors = {{kRight.key, {100, 200, 300, 56}}}},
       {kLeft, kRight},
       300,
       56,
       Placement::bar,
       Rect{1380, 200, 300, 56}},
      {"a lower-left bar keeps its lower-left corner when it expands",
       {.anchors = {{kLaptop.key, {20, 900, 300, 56}}}},
       {kLaptop},
       400,
       520,
       Placement::anchored,
       Rect{20, 956 - 520, 400, 520}},
      {"a lower-right bar keeps its lower-right corner",
       {.anchors = {{kLaptop.key, {1200, 900, 300, 56}}}},
       {kLaptop},
       400,
       520,
       Placement::anchored,
       Rect{1500 - 400, 956 - 520, 400, 520}},
      {"a centre exactly on the centre lines aligns left and top edges",
       {.anchors = {{kLaptop.key, {756 - 150, 507.5 - 28, 300, 56}}}},
       {kLaptop},
       400,
       100,
       Placement::anchored,
       Rect{606, 479.5, 400, 100}},
      {"wider and taller than the visible frame: its left and top edges",
       {},
       {kLaptop},
       2000,
       1200,
       Placement::anchored,
       Rect{0, 33, 2000, 1200}},
      {"centered ignores the anchors",
       {.anchors = {{kLaptop.key, {20, 900, 300, 56}}}},
       {kLaptop},
       400,
       520,
       Placement::centered,
       Rect{556, 33 + (949 - 520) / 2.0, 400, 520}},
      {"a saved screen that is gone: the first screen with its own anchor",
       {.display = "Gone@1x1", .anchors = {{kLeft.key, {5, 6, 300, 56}}}},
       {kLeft, kRight},
       300,
       56,
       Placement::bar,
       Rect{5, 6, 300, 56}},
      {"a saved screen that is gone, no anchor: the first screen's default corner",
       {.display = "Gone@1x1"},
       {kLeft, kRight},
       300,
       56,
       Placement::bar,
       Rect{1280 - 310, 10, 300, 56}},
      {"two screens with one key: the first is the target",
       {.display = kLeft.key},
       {kLeft, screen("Acer", {1280, 0, 1280, 1024})},
       300,
       56,
       Placement::bar,
       Rect{970, 10, 300, 56}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.prefs.frame_for(c.displays, c.width, c.height, c.placement), c.expected) << c.name;
  }
}

// Anchors are looked up by this text, so a size must print the same way each time: 1512 without
// decimals, 1440.5 with just the one it needs.
TEST(FloatingBarPlacement, DisplayKeysUseTheShortestNumbers) {
  EXPECT_EQ(display_key("Built-in Retina Display", 1512, 982), "Built-in Retina Display@1512x982");
  EXPECT_EQ(display_key("DUMMY1", 1440.5, 900), "DUMMY1@1440.5x900");
}

// A placement is a bare name or an object with that name as its single key and null as its value;
// an unknown name, another value or a second key gives none.
TEST(FloatingBarPlacement, PlacementArguments) {
  EXPECT_EQ(read_placement("bar"), Placement::bar);
  EXPECT_EQ(read_placement(core::Json::parse(R"({"anchored": null})")), Placement::anchored);
  EXPECT_EQ(read_placement("centered"), Placement::centered);
  EXPECT_EQ(read_placement("floating"), std::nullopt);
  EXPECT_EQ(read_placement(core::Json::parse(R"({"bar": 1})")), std::nullopt);
  EXPECT_EQ(read_placement(core::Json::parse(R"({"bar": null, "centered": null})")), std::nullopt);
}

// The two screens share a key, so the results are compared by address; the pointer leads into the
// caller's vector and holds as long as that is unchanged.
TEST(FloatingBarPlacement, LargestOverlapPicksTheScreenAndTheLaterOnATie) {
  std::vector<Display> two = {kLeft, screen("Acer", {1280, 0, 1280, 1024})};
  EXPECT_EQ(largest_overlap(two, {1200, 10, 300, 56}), &two[1]);  // 80 left, 220 right
  EXPECT_EQ(largest_overlap(two, {1130, 10, 300, 56}), &two[1]);  // 150 each way: the later
  EXPECT_EQ(largest_overlap(two, {1000, 10, 300, 56}), &two[0]);
  EXPECT_EQ(largest_overlap(two, {-400, 10, 300, 56}), nullptr);
}

}  // namespace
}  // namespace floating_bar
