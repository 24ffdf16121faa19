/*
 * Decodes the image once, then repeats fit, encode and measure until the Base64 text is short
 * enough or the side has become too small. The quality and the side fall together after each pass
 * that is too long.
 */
#include "image_view/shrink.h"

#include <algorithm>

#include "core/codec.h"
#include "core/image.h"
#include "image_view/fit.h"

namespace image_view {

std::optional<std::string> shrink_jpeg(std::string_view base64, std::uint32_t longest_side,
                                       int quality, std::size_t max_length) {
  auto bytes = core::base64_decode(base64);
  if (!bytes) return std::nullopt;
  auto decoded = core::Image::decode(*bytes);
  if (!decoded) return std::nullopt;
  core::Image image = std::move(*decoded);
  // 64 bits keep `side * 3` below from wrapping for large 32-bit sides.
  std::uint64_t side = longest_side;
  for (;;) {
    // Each pass shrinks the image the previous pass left, not the original.
    const int limit = static_cast<int>(std::min<std::uint64_t>(side, 1u << 30));
    auto [width, height] = fit_within(image.width(), image.height(), std::max(limit, 1));
    if (width != image.width() || height != image.height()) {
      auto scaled = image.resized(width, height, core::ResizeKernel::linear);
      if (!scaled) return std::nullopt;
      image = std::move(*scaled);
    }
    auto rgb = image.to_rgb8();
    if (!rgb) return std::nullopt;
    auto jpeg = rgb->to_jpeg(std::clamp(quality, 1, 100));
    if (!jpeg) return std::nullopt;
    std::string text = core::base64_encode(*jpeg);
    if (text.size() <= max_length) return text;
    // Tested after the encode, so one pass below 241 still runs: from 1000 the sides are 750, 562,
    // 421, 315 and 236, then it gives up.
    if (side < 241) return std::nullopt;
    quality = std::max(quality - 10, 30);
    side = side * 3 / 4;
  }
}

}  // namespace image_view
