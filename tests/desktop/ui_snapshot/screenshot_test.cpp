/*
 * Turns screenshots into base64 JPEG text at most 1280 pixels wide and packs tool output into
 * content blocks. One path starts from raw pixels, the other from an image that is already encoded
 * and may be passed on untouched. The tests decode the result again and read its header, so they
 * check the real bytes and not just the label.
 */
#include "ui_snapshot/screenshot.h"

#include <gtest/gtest.h>

#include "core/codec.h"
#include "core/image.h"
#include "ui_tools/tool_output.h"

namespace {

// The multiplier makes the bytes vary and wrap at 256, so the picture is not flat but is the same
// on each run.
core::Image image(int width, int height, int bands) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * bands);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint8_t>(i * 7);
  return core::Image::from_pixels(pixels, width, height, bands).value();
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  return core::base64_encode(bytes);
}

// The first value of the first quantisation table: libjpeg scales the standard luminance table
// (first value 16) by 200 - 2q percent for a quality q of 50 or more, so quality 60 gives 13.
int first_quantisation_value(const std::vector<std::uint8_t>& jpeg) {
  // Starts after the two-byte start marker. FF DB opens a quantisation table; two length bytes and
  // one byte for precision and table number follow, which puts the first value five bytes after
  // the FF.
  for (std::size_t i = 2; i + 5 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB) return jpeg[i + 5];
  // No table value is negative, so a missing table fails the comparison with 13.
  return -1;
}

core::ImageHeader header_of(const std::string& text) {
  return core::Image::probe(core::base64_decode(text).value()).value();
}

// The height follows the width: 1920 by 1080 is scaled by 1280/1920, which gives 720. Images of
// 1280 pixels or less keep their size but still become quality 60 JPEGs.
TEST(EncodeScreenshot, NarrowsWideImagesToAQuality60Jpeg) {
  struct Case {
    int width, height, bands, out_width, out_height;
  } cases[] = {
      {2560, 1600, 3, 1280, 800},
      {1920, 1080, 4, 1280, 720},  // alpha dropped
      {1280, 700, 3, 1280, 700},
      {640, 480, 1, 640, 480},  // never enlarged
  };
  for (const auto& c : cases) {
    auto text = ui_snapshot::encode_screenshot(image(c.width, c.height, c.bands)).value();
    auto bytes = core::base64_decode(text).value();
    auto header = core::Image::probe(bytes).value();
    EXPECT_EQ(header.format, core::ImageFormat::jpeg) << c.width;
    EXPECT_EQ(header.width, c.out_width) << c.width;
    EXPECT_EQ(header.height, c.out_height) << c.width;
    EXPECT_EQ(first_quantisation_value(bytes), 13) << c.width;
  }
}

TEST(DownscaleScreenshot, PassesOnlySmallJpegsThrough) {
  // The input has quality 90, so encoding it again would show up as different text. Equality
  // proves that it was passed through.
  auto small_jpeg = base64(image(1024, 640, 3).to_jpeg(90).value());
  EXPECT_EQ(ui_snapshot::downscale_screenshot(small_jpeg).value(), small_jpeg);

  // A PNG would otherwise travel labelled "image/jpeg": it is re-encoded, keeping its size.
  auto small_png = base64(image(1024, 640, 4).to_png().value());
  auto converted = ui_snapshot::downscale_screenshot(small_png).value();
  EXPECT_NE(converted, small_png);
  EXPECT_EQ(header_of(converted).format, core::ImageFormat::jpeg);
  EXPECT_EQ(header_of(converted).width, 1024);

  // Too wide and not a JPEG: 1200 lines scaled by 1280/1920 give 800.
  auto wide_png = base64(image(1920, 1200, 3).to_png().value());
  auto narrowed = header_of(ui_snapshot::downscale_screenshot(wide_png).value());
  EXPECT_EQ(narrowed.format, core::ImageFormat::jpeg);
  EXPECT_EQ(narrowed.width, 1280);
  EXPECT_EQ(narrowed.height, 800);

  // Two separate failures: text that is not base64 at all, then valid base64 whose bytes are not
  // an image.
  EXPECT_FALSE(ui_snapshot::downscale_screenshot("not base64!"));
  EXPECT_FALSE(
      ui_snapshot::downscale_screenshot(core::base64_encode(std::string_view("plain text"))));
}

TEST(UiToolOutput, IntoContent) {
  auto text_only = ui_tools::UiToolOutput{"App: Notes", std::nullopt}.into_content();
  ASSERT_EQ(text_only.size(), 1u);
  EXPECT_EQ(text_only[0].get_if<api::ToolResultContent::Text>()->text, "App: Notes");

  // The text block comes first, and the image data goes into its block exactly as given.
  auto with_shot = ui_tools::UiToolOutput{"t", "QUJD"}.into_content();
  ASSERT_EQ(with_shot.size(), 2u);
  EXPECT_EQ(with_shot[1], (api::ToolResultContent{api::ToolResultContent::Image{
                              api::ImageSource{"base64", "image/jpeg", "QUJD"}}}));
}

}  // namespace
