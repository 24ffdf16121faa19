/*
 * Feeds generated noise JPEGs, as Base64 text, to shrink_jpeg and decodes what comes back to learn
 * its size, format and quality. Quality is read from the first quantisation entry: 55 gives 14 and
 * 45 gives 18. The limits that force later passes are taken from the lengths of earlier results,
 * so no encoded length is written into the tests.
 */
#include "image_view/shrink.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/codec.h"
#include "desktop/image_view/images.h"

namespace {

using image_view_test::decode_base64;
using image_view_test::first_quantiser;
using image_view_test::quantiser_for;

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

std::string noise_jpeg(int width, int height) {
  return core::base64_encode(image_view_test::noise(width, height).to_jpeg(95).value());
}

// Each pass is tried only when the one before came out too long: walking the limit down to just
// under each pass's length shows every pass's size and quality in turn.
TEST(ShrinkJpeg, StepsDownInSizeAndQualityUntilItFits) {
  const std::string shot = noise_jpeg(1000, 625);
  struct Pass {
    int width, height, quality;
  };
  // The longer side falls to three quarters, rounded down (450, 337, 252), and the height follows
  // the 1000:625 shape, also rounded down: 252 × 0.625 = 157.5 gives 157. Quality falls by 10 to a
  // floor of 30.
  const std::vector<Pass> passes = {{800, 500, 55}, {600, 375, 45}, {450, 281, 35},
                                    {337, 210, 30}, {252, 157, 30}, {189, 118, 30}};
  std::size_t limit = kNoLimit;
  for (const Pass& pass : passes) {
    auto shrunk = image_view::shrink_jpeg(shot, 800, 55, limit);
    ASSERT_TRUE(shrunk) << pass.width;
    EXPECT_LE(shrunk->size(), limit);
    auto image = decode_base64(*shrunk);
    EXPECT_EQ(image.format, core::ImageFormat::jpeg);
    EXPECT_EQ(image.width, pass.width);
    EXPECT_EQ(image.height, pass.height);
    EXPECT_EQ(first_quantiser(image.bytes), quantiser_for(pass.quality)) << pass.width;
    // The limit counts Base64 characters, not JPEG bytes; one less than this result's length rules
    // this pass out on the next call.
    limit = shrunk->size() - 1;
  }
  // The limit is now one below the sixth pass's length, and no seventh follows.
  EXPECT_FALSE(image_view::shrink_jpeg(shot, 800, 55, limit));
  EXPECT_FALSE(image_view::shrink_jpeg(shot, 800, 55, 0));
}

TEST(ShrinkJpeg, AnImageAlreadySmallEnoughIsOnlyReencoded) {
  const std::string small = noise_jpeg(300, 200);
  auto shrunk = image_view::shrink_jpeg(small, 800, 55, kNoLimit);
  ASSERT_TRUE(shrunk);
  auto image = decode_base64(*shrunk);
  EXPECT_EQ(image.width, 300);
  EXPECT_EQ(image.height, 200);
  EXPECT_EQ(first_quantiser(image.bytes), quantiser_for(55));
}

TEST(ShrinkJpeg, ASideBelow241GetsOneAttempt) {
  const std::string shot = noise_jpeg(1000, 625);
  auto once = image_view::shrink_jpeg(shot, 240, 55, kNoLimit);
  ASSERT_TRUE(once);
  EXPECT_EQ(decode_base64(*once).width, 240);
  // A second pass (180 pixels at quality 45) would fit under this limit; there is none.
  EXPECT_FALSE(image_view::shrink_jpeg(shot, 240, 55, once->size() - 1));
}

TEST(ShrinkJpeg, InputThatIsNoImageGivesNothing) {
  for (const std::string& input :
       {std::string("not base64!"), core::base64_encode(std::string("plain words")), std::string()})
    EXPECT_FALSE(image_view::shrink_jpeg(input, 800, 55, kNoLimit)) << input;
}

}  // namespace
