// Brings a Base64 JPEG under a length limit by shrinking it and lowering its quality in steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace image_view {

// Each pass fits the image into `longest_side` pixels (triangle filter), encodes it at `quality`
// and returns the Base64 text once it has at most `max_length` characters; otherwise the quality
// drops by 10 (not below 30) and the side to three quarters, until the side falls below 241.
// Nothing when the input cannot be decoded or no pass fits.
std::optional<std::string> shrink_jpeg(std::string_view base64, std::uint32_t longest_side,
                                       int quality, std::size_t max_length);

}  // namespace image_view
