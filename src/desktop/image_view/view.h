// The image viewer tool: opens an image file, optionally cuts out a region given as fractions of
// the image, scales it for the model and encodes it as JPEG.
#pragma once

#include <expected>
#include <string>

#include "computer/desktop.h"
#include "core/json.h"

namespace image_view {

// The longest side of an image sent to the model, and the quality it is encoded with.
inline constexpr int kMaxSide = 1568;
inline constexpr int kJpegQuality = 85;

// The tool input {"path": ..., "crop": {"x", "y", "width", "height"}} → a description and the
// Base64 JPEG, or the error text for the model. Blocking: reads files.
std::expected<computer::ViewedImage, std::string> view(const core::Json& input);

// An attached image as the viewer shows it without a crop: the Base64 JPEG alone.
std::expected<std::string, std::string> read_image(const std::string& path);

}  // namespace image_view
