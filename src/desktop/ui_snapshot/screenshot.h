// Every screenshot the element tools hand the model is one kind of image: a JPEG at most 1280
// pixels wide at quality 60, as standard padded Base64 text.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/image.h"

namespace ui_snapshot {

inline constexpr int kScreenshotMaxWidth = 1280;
inline constexpr int kScreenshotQuality = 60;

// A decoded image as Base64 JPEG: narrowed to 1280 pixels (linear filter, aspect kept) when it
// is wider, never enlarged; any alpha channel dropped.
core::Result<std::string> encode_screenshot(const core::Image& image);

// Base64 image text of any common format brought into line: a JPEG at most 1280 pixels wide is
// passed through untouched (only its header is read); anything else, including an image of
// another format that a caller might label as JPEG, is decoded and re-encoded.
core::Result<std::string> downscale_screenshot(std::string_view base64);

}  // namespace ui_snapshot
