// Small samples of the screen for telling whether it still changes, and the reduced copy of a
// screenshot the readiness question sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace computer {

inline constexpr int kFrameColumns = 96;
inline constexpr int kFrameRows = 60;

// 96 by 60 grey samples of the middle 84 % of the screen, row by row.
using Frame = std::vector<std::uint8_t>;

// Samples a capture; the samples that fall inside one of `masked` (the program's own panels, in
// root pixels; `origin` is where the capture starts) are zero, so a panel that changes does not
// keep the screen from settling.
Frame sample_frame(const platform::WindowPixels& pixels, const platform::ScreenRect& origin,
                   std::span<const platform::ScreenRect> masked = {});

// The main monitor sampled as a frame; nothing when it cannot be captured.
std::optional<Frame> capture_frame(platform::Screen& screen,
                                   std::span<const platform::ScreenRect> masked = {});

// Same length, and either empty or fewer than 3 samples differing by more than 24.
bool frames_alike(const Frame& a, const Frame& b);

// A Base64 JPEG resized to exactly `width` by `height` (bilinear), JPEG quality 60; nothing when
// the text is not Base64 of a JPEG image or encoding fails.
std::optional<std::string> downscale_jpeg_base64(std::string_view base64, int width, int height);

}  // namespace computer
