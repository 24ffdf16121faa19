/*
 * Brings screenshots to one size and encoding for the model. Base64 input is decoded and its
 * header probed first, so a JPEG that is narrow enough skips the full decode and a second lossy
 * encoding. Everything else is decoded and goes through the same encoder as images already in
 * memory.
 */
#include "ui_snapshot/screenshot.h"

#include <cmath>

#include "core/codec.h"

namespace ui_snapshot {
namespace {
constexpr std::size_t kJpegReserve = 200000;
}  // namespace

core::Result<std::string> encode_screenshot(const core::Image& image) {
  core::Result<core::Image> sized = image;
  if (image.width() > kScreenshotMaxWidth) {
    // 2560 by 1440 becomes 1280 by 720. A very wide, flat image could round to height 0, so at
    // least one row is kept.
    int height = static_cast<int>(
        std::lround(static_cast<double>(image.height()) * kScreenshotMaxWidth / image.width()));
    sized = image.resized(kScreenshotMaxWidth, std::max(height, 1), core::ResizeKernel::linear);
  }
  if (!sized) return std::unexpected(sized.error());
  auto rgb = sized->to_rgb8();
  if (!rgb) return std::unexpected(rgb.error());
  auto jpeg = rgb->to_jpeg(kScreenshotQuality, kJpegReserve);
  if (!jpeg) return std::unexpected(jpeg.error());
  return core::base64_encode(*jpeg);
}

core::Result<std::string> downscale_screenshot(std::string_view base64) {
  auto bytes = core::base64_decode(base64);
  if (!bytes) return std::unexpected(bytes.error());
  auto header = core::Image::probe(*bytes);
  if (!header) return std::unexpected(header.error());
  // The result is sent as "image/jpeg", so only a JPEG may pass through unchanged.
  if (header->width <= kScreenshotMaxWidth && header->format == core::ImageFormat::jpeg)
    return std::string(base64);
  auto image = core::Image::decode(*bytes);
  if (!image) return std::unexpected(image.error());
  return encode_screenshot(*image);
}

}  // namespace ui_snapshot
