/*
 * Builds images from computed pixels, sends them through PNG or JPEG encoding, probing, decoding,
 * resizing and band conversion, and checks sizes, formats and band counts. Pixel values are not
 * compared, so these tests would not notice a change in colour or resampling quality.
 */
#include "core/image.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Rows follow one another and the bands of a pixel lie side by side. Pixel x=1, y=2 has 1 + 4 + 40
// = 45 in band 1; sums above 255 wrap, so 257 becomes 1. Widening to size_t first keeps the index
// arithmetic out of int.
std::vector<std::uint8_t> gradient(int width, int height, int bands) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * bands);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int b = 0; b < bands; ++b)
        pixels[(static_cast<std::size_t>(y) * width + x) * bands + b] =
            static_cast<std::uint8_t>((x + 2 * y + 40 * b) & 0xff);
  return pixels;
}

// The pixel vector dies when this returns, so callers rely on the Image not pointing into it.
core::Image make(int width, int height, int bands) {
  auto pixels = gradient(width, height, bands);
  return core::Image::from_pixels(pixels, width, height, bands).value();
}

TEST(Image, ProbeReadsFormatAndSizeFromTheHeader) {
  auto png = make(300, 200, 4).to_png().value();
  auto header = core::Image::probe(png).value();
  EXPECT_EQ(header.width, 300);
  EXPECT_EQ(header.height, 200);
  EXPECT_EQ(header.format, core::ImageFormat::png);

  auto jpeg = make(64, 32, 3).to_jpeg(80).value();
  auto jpeg_header = core::Image::probe(jpeg).value();
  EXPECT_EQ(jpeg_header.format, core::ImageFormat::jpeg);
  EXPECT_EQ(jpeg_header.width, 64);

  std::vector<std::uint8_t> junk{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  EXPECT_FALSE(core::Image::probe(junk));
  EXPECT_FALSE(core::Image::decode(junk));
}

TEST(Image, DecodedImageOutlivesItsBytes) {
  std::optional<core::Image> image;
  {
    auto png = make(40, 30, 3).to_png().value();
    image = core::Image::decode(png).value();
    // Zeroing the bytes before they are freed makes a decoder that still reads them later give
    // itself away, even if the freed memory would have stayed intact.
    std::fill(png.begin(), png.end(), 0);
  }
  auto again = core::Image::decode(image->to_png().value()).value();
  EXPECT_EQ(again.width(), 40);
  EXPECT_EQ(again.height(), 30);
}

TEST(Image, ResizesToExactlyTheAskedSize) {
  struct Case {
    int from_w, from_h, to_w, to_h;
    core::ResizeKernel kernel;
  } cases[] = {
      {2560, 1600, 1280, 800, core::ResizeKernel::linear},
      {1512, 982, 1280, 800, core::ResizeKernel::nearest},
      {1920, 1080, 1280, 720, core::ResizeKernel::lanczos3},
      {1000, 1000, 1280, 800, core::ResizeKernel::nearest},  // enlarging, aspect ignored
  };
  // The size is taken literally: fitting 1512x982 into 1280x800 with its aspect kept would give a
  // width of about 1232, but 1280 is expected.
  for (const auto& c : cases) {
    auto resized = make(c.from_w, c.from_h, 3).resized(c.to_w, c.to_h, c.kernel).value();
    EXPECT_EQ(resized.width(), c.to_w) << c.from_w;
    EXPECT_EQ(resized.height(), c.to_h) << c.from_w;
  }
}

TEST(Image, RgbDropsAlphaAndGreyGainsBands) {
  EXPECT_EQ(make(10, 10, 4).to_rgb8().value().bands(), 3);
  EXPECT_EQ(make(10, 10, 1).to_rgb8().value().bands(), 3);
  // A 2x2 image with 3 bands needs 12 bytes; 5 are refused.
  EXPECT_FALSE(core::Image::from_pixels(std::vector<std::uint8_t>(5), 2, 2, 3));
}

}  // namespace
