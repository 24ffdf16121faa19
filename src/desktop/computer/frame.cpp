/*
 * Reduces a screen capture to a small grid of grey values and compares two such grids, so that a
 * caller can tell whether the picture changed. `capture_frame` checks the capture and hands it to
 * `sample_frame`, which relies on those checks; `frames_alike` compares two results. Separately,
 * `downscale_jpeg_base64` makes a reduced JPEG. No state is kept between calls.
 */
#include "computer/frame.h"

#include <algorithm>
#include <cstdlib>

#include "core/codec.h"
#include "core/image.h"

namespace computer {

namespace {

// The right and bottom edges are outside: x 10 with width 5 covers 10 to 14. The sums are made in
// 64 bits so an edge cannot overflow.
bool inside(const platform::ScreenRect& r, std::int64_t x, std::int64_t y) {
  return x >= r.x && y >= r.y && x < static_cast<std::int64_t>(r.x) + r.width &&
         y < static_cast<std::int64_t>(r.y) + r.height;
}

}  // namespace

// Needs positive dimensions and a buffer of at least stride times height bytes, since the reads
// below are not bounds-checked.
Frame sample_frame(const platform::WindowPixels& pixels, const platform::ScreenRect& origin,
                   std::span<const platform::ScreenRect> masked) {
  const double w = static_cast<double>(pixels.width);
  const double h = static_cast<double>(pixels.height);
  std::array<std::int64_t, kFrameColumns> xs{};
  // Each column is sampled at its centre: 1000 pixels wide, column 0 gives 80 + 4.375, so x 84,
  // and column 95 gives x 915.
  for (int c = 0; c < kFrameColumns; ++c)
    xs[c] = std::min<std::int64_t>(pixels.width - 1,
                                   static_cast<std::int64_t>(0.08 * w + 0.84 * w * (c + 0.5) / 96));
  Frame frame(static_cast<std::size_t>(kFrameColumns) * kFrameRows);
  std::size_t i = 0;
  for (int r = 0; r < kFrameRows; ++r) {
    const std::int64_t y = std::min<std::int64_t>(
        pixels.height - 1, static_cast<std::int64_t>(0.08 * h + 0.84 * h * (r + 0.5) / 60));
    const std::uint8_t* row = pixels.bgra.data() + static_cast<std::size_t>(y) * pixels.stride;
    for (int c = 0; c < kFrameColumns; ++c, ++i) {
      const std::int64_t x = xs[c];
      bool hidden = false;
      for (const auto& rect : masked)
        hidden = hidden || inside(rect, origin.x + x, origin.y + y);
      // The sample keeps the zero it was created with, and `i` still advances, so later samples
      // stay in their places.
      if (hidden) continue;
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
      frame[i] = static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3);
    }
  }
  return frame;
}

std::optional<Frame> capture_frame(platform::Screen& screen,
                                   std::span<const platform::ScreenRect> masked) {
  auto monitor = screen.main_monitor();
  if (!monitor || monitor->width <= 0 || monitor->height <= 0) return std::nullopt;
  auto pixels = screen.capture(*monitor);
  if (!pixels || pixels->width <= 0 || pixels->height <= 0 ||
      pixels->bgra.size() < pixels->stride * static_cast<std::size_t>(pixels->height))
    return std::nullopt;
  return sample_frame(*pixels, *monitor, masked);
}

bool frames_alike(const Frame& a, const Frame& b) {
  if (a.size() != b.size()) return false;
  int differing = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A difference of exactly 24 is ignored; the third larger one settles the answer without
    // reading the rest.
    if (std::abs(int(a[i]) - int(b[i])) > 24 && ++differing >= 3) return false;
  }
  return true;
}

std::optional<std::string> downscale_jpeg_base64(std::string_view base64, int width, int height) {
  auto bytes = core::base64_decode(base64);
  if (!bytes) return std::nullopt;
  // Checking the header first turns other image formats away before their pixels are decoded.
  auto header = core::Image::probe(*bytes);
  if (!header || header->format != core::ImageFormat::jpeg) return std::nullopt;
  auto image = core::Image::decode(*bytes);
  if (!image) return std::nullopt;
  auto resized = image->resized(width, height, core::ResizeKernel::linear);
  if (!resized) return std::nullopt;
  auto rgb = resized->to_rgb8();
  if (!rgb) return std::nullopt;
  auto jpeg = rgb->to_jpeg(60, 60000);
  if (!jpeg) return std::nullopt;
  return core::base64_encode(*jpeg);
}

}  // namespace computer
